#include <atomic>
#include <cstdint>

#include "imageio/formats/readers.h"

namespace quorrel {
namespace {

std::atomic<int64_t> max_readable_pixels{int64_t{1} << 30};

}  // namespace

int64_t MaxReadablePixels() { return max_readable_pixels.load(std::memory_order_relaxed); }

void SetMaxReadablePixels(int64_t pixels) {
  max_readable_pixels.store(pixels < 0 ? 0 : pixels, std::memory_order_relaxed);
}

bool PixelCountAllowed(int64_t width, int64_t height) {
  if (width <= 0 || height <= 0) return false;
  const int64_t limit = MaxReadablePixels();
  // width * height <= limit without overflow.
  return width <= limit && height <= limit / width;
}

}  // namespace quorrel
