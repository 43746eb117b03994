/*
 * Turns CIE L*a*b* values into sRGB bytes. The constructor builds everything Convert needs once: a
 * single matrix, which is the Bradford adaptation from the file's reference white to D65 followed
 * by XYZ to linear sRGB, and a table of 16385 sRGB-encoded bytes. Convert then undoes the L*a*b*
 * curve, scales by the white, applies that matrix, clips each channel to 0..1 and rounds it to the
 * nearest table step. FromChromaticity falls back to the default D50 white whenever (x, y) cannot
 * describe a white.
 */
#include "imageio/formats/cielab_colour.h"

#include <algorithm>
#include <cmath>

namespace quorrel {
namespace {

using Matrix = std::array<double, 9>;
using Vector = std::array<double, 3>;

// Fine enough that the darkest levels, where the curve is steepest, land
// within a fifth of a level of the exact value.
constexpr int kEncodeSteps = 16384;

// Matrices are row-major: element (r, c) sits at index 3r + c.
Matrix Multiply(const Matrix& m, const Matrix& n) {
  Matrix product{};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      for (int k = 0; k < 3; ++k) product[3 * r + c] += m[3 * r + k] * n[3 * k + c];
    }
  }
  return product;
}

Vector Apply(const Matrix& m, const Vector& v) {
  return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
          m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

// The inverse is the adjugate, the transposed cofactors, divided by the determinant.
Matrix Inverse(const Matrix& m) {
  const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                     m[2] * (m[3] * m[7] - m[4] * m[6]);
  return {(m[4] * m[8] - m[5] * m[7]) / det, (m[2] * m[7] - m[1] * m[8]) / det,
          (m[1] * m[5] - m[2] * m[4]) / det, (m[5] * m[6] - m[3] * m[8]) / det,
          (m[0] * m[8] - m[2] * m[6]) / det, (m[2] * m[3] - m[0] * m[5]) / det,
          (m[3] * m[7] - m[4] * m[6]) / det, (m[1] * m[6] - m[0] * m[7]) / det,
          (m[0] * m[4] - m[1] * m[3]) / det};
}

// Bradford cone response and sRGB's primaries with its D65 white.
constexpr Matrix kBradford = {0.8951, 0.2664, -0.1614, -0.7502, 1.7135,
                              0.0367, 0.0389, -0.0685, 1.0296};
constexpr Matrix kXyzToLinearSrgb = {3.2404542, -1.5371385, -0.4985314, -0.9692660, 1.8760108,
                                     0.0415560, 0.0556434,  -0.2040259, 1.0572252};
constexpr Vector kD65 = {0.95047, 1.0, 1.08883};

// Applied right to left: XYZ under `from` goes into cone space, each cone response is scaled by
// the ratio of the two whites, then the result is taken back to XYZ.
Matrix BradfordAdaptation(const Vector& from, const Vector& to) {
  const Vector cone_from = Apply(kBradford, from);
  const Vector cone_to = Apply(kBradford, to);
  const Matrix scale = {cone_to[0] / cone_from[0], 0, 0, 0, cone_to[1] / cone_from[1], 0,
                        0, 0, cone_to[2] / cone_from[2]};
  return Multiply(Inverse(kBradford), Multiply(scale, kBradford));
}

double InverseLabCurve(double t) {
  constexpr double kDelta = 6.0 / 29.0;
  // Both branches meet at t = 6/29, where each gives 216/24389, so the curve has no jump.
  return t > kDelta ? t * t * t : 3 * kDelta * kDelta * (t - 4.0 / 29.0);
}

}  // namespace

LabToSrgb::LabToSrgb(double white_x, double white_y, double white_z)
    : white_{white_x, white_y, white_z},
      to_linear_srgb_(Multiply(kXyzToLinearSrgb, BradfordAdaptation(white_, kD65))),
      encode_(kEncodeSteps + 1) {
  for (int i = 0; i <= kEncodeSteps; ++i) {
    const double linear = static_cast<double>(i) / kEncodeSteps;
    // A linear level of 0.5 encodes to about 0.7354, which becomes byte 188.
    const double encoded =
        linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
    encode_[static_cast<size_t>(i)] = static_cast<uint8_t>(std::lround(encoded * 255));
  }
}

LabToSrgb LabToSrgb::FromChromaticity(double x, double y) {
  // Negated comparisons also reject NaN, since y > 0.01 is false for NaN.
  if (!(y > 0.01) || !(x > 0) || x + y >= 1 || !std::isfinite(x) || !std::isfinite(y)) {
    return LabToSrgb();
  }
  // For example D65's (0.3127, 0.3290) gives X about 0.9505 and Z about 1.0891.
  return LabToSrgb(x / y, 1.0, (1 - x - y) / y);
}

void LabToSrgb::Convert(double lightness, double a, double b, uint8_t* bgr) const {
  // For example L* = 50 gives fy = 66/116, about 0.569, whose cube, about 0.184, is the Y relative
  // to the white.
  const double fy = (lightness + 16) / 116;
  const Vector xyz = {white_[0] * InverseLabCurve(fy + a / 500), white_[1] * InverseLabCurve(fy),
                      white_[2] * InverseLabCurve(fy - b / 200)};
  const Vector rgb = Apply(to_linear_srgb_, xyz);
  for (int c = 0; c < 3; ++c) {
    const double linear = rgb[static_cast<size_t>(c)];
    // Every comparison with NaN is false, so NaN becomes 0; the clip keeps the table index within
    // 0..16384.
    const double level = linear > 0 ? std::min(linear, 1.0) : 0.0;  // NaN too
    // Channel 0 is red, so it is written to bgr[2].
    bgr[2 - c] = encode_[static_cast<size_t>(std::lround(level * kEncodeSteps))];
  }
}

}  // namespace quorrel
