#ifndef QUORREL_BENCH_NOISE_PICTURE_H_
#define QUORREL_BENCH_NOISE_PICTURE_H_

// The picture the cipher and hidden-data benchmarks share: 24-bit noise of
// a photograph's size, kept in memory whatever the machine's memory size
// suggests, made once per program.

#include <cstdint>
#include <random>

#include "core/image_buffer.h"

namespace quorrel {

inline ImageBuffer& NoisePicture(int32_t width, int32_t height) {
  static ImageBuffer picture;
  static const bool filled = [width, height] {
    picture.SetFileThreshold(UINT64_MAX);
    picture.AllocateImage(width, height, px24RGB);
    picture.MoveToLocation(locInMemory);
    std::mt19937 random(1);
    for (int32_t r = 0; r < height; ++r) {
      uint8_t* row = picture.Scanline(r);
      for (int32_t i = 0; i < picture.RowStride(); ++i) row[i] = static_cast<uint8_t>(random());
    }
    return true;
  }();
  (void)filled;
  return picture;
}

}  // namespace quorrel

#endif  // QUORREL_BENCH_NOISE_PICTURE_H_
