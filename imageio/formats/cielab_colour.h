#ifndef QUORREL_IMAGEIO_FORMATS_CIELAB_COLOUR_H_
#define QUORREL_IMAGEIO_FORMATS_CIELAB_COLOUR_H_

// CIE L*a*b* colours into sRGB bytes, as a colour-managed program shows
// them: L*a*b* relative to the file's reference white (D50 unless the file
// names another), adapted to sRGB's D65 white by the Bradford transform,
// then through sRGB's primaries and transfer curve. Colours outside sRGB are
// clipped channel by channel.

#include <array>
#include <cstdint>
#include <vector>

namespace quorrel {

class LabToSrgb {
 public:
  // The reference white as CIE XYZ with Y = 1; the default is the D50 white
  // of ICC profiles, which TIFF readers assume when no white point is given.
  LabToSrgb() : LabToSrgb(0.9642, 1.0, 0.8249) {}
  LabToSrgb(double white_x, double white_y, double white_z);
  // The reference white from its chromaticity (x, y), as a TIFF WhitePoint
  // tag gives it.
  static LabToSrgb FromChromaticity(double x, double y);

  // L* from 0 to 100, a* and b* as they are; `bgr` receives blue, green, red.
  void Convert(double lightness, double a, double b, uint8_t* bgr) const;

 private:
  std::array<double, 3> white_;
  std::array<double, 9> to_linear_srgb_;  // white-relative XYZ to linear sRGB
  std::vector<uint8_t> encode_;           // linear level in steps to sRGB byte
};

}  // namespace quorrel

#endif  // QUORREL_IMAGEIO_FORMATS_CIELAB_COLOUR_H_
