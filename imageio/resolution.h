#ifndef QUORREL_IMAGEIO_RESOLUTION_H_
#define QUORREL_IMAGEIO_RESOLUTION_H_

#include <cmath>
#include <cstdint>

namespace quorrel {

// Dots per inch of a list item whose file states none (or less than 2).
inline constexpr int kDefaultDpi = 300;

inline constexpr double kCentimetresPerInch = 2.54;
inline constexpr double kMetresPerInch = 0.0254;

// Files state resolution per metre (PNG, BMP) or per centimetre (TIFF,
// JPEG); the records keep dots per inch. The products are written exactly
// so, since another order of the same arithmetic rounds some values (2500
// per metre: 63.5 dpi) the other way.
inline int DpiFromPixelsPerMetre(double per_metre) {
  return static_cast<int>(std::lround(per_metre * kMetresPerInch));
}
inline double DpiFromPixelsPerCentimetre(double per_centimetre) {
  return per_centimetre * kCentimetresPerInch;
}
inline int32_t PixelsPerMetreFromDpi(int dpi) {
  return static_cast<int32_t>(std::lround(dpi * 100 / kCentimetresPerInch));
}

}  // namespace quorrel

#endif  // QUORREL_IMAGEIO_RESOLUTION_H_
