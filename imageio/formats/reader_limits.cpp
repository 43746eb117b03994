/*
 * Keeps the pixel budget: a process-wide limit held in an atomic, and a per-thread account.
 * FilePixelAccount opens the account for one file, and ChargePixels adds each delivered picture to
 * it. PixelCountAllowed and ClaimedPixelsAllowed test sizes against what RemainingPixels reports,
 * and on refusal they record a reason through ReadFailure. ReadFailure keeps only the thread's
 * first reason until ClearReadFailure empties it.
 */
#include <atomic>
#include <cstdint>
#include <string>

#include "imageio/formats/readers.h"

namespace quorrel {
namespace {

std::atomic<int64_t> max_readable_pixels{kDefaultPixelBudget};

// The file being loaded on this thread.
thread_local bool account_open = false;
// Pixels charged so far to the open account; it never exceeds the limit, because charging
// saturates.
thread_local int64_t account_used = 0;

// The first failure reason of this thread; empty while none is recorded.
thread_local std::string failure_reason;

// Whole megapixels, rounded up so that a size just over the limit does not
// read as equal to it; below one megapixel the pixels themselves.
std::string Megapixels(int64_t pixels) {
  // 999,999 pixels reads as "999999 pixels", and 1,000,001 pixels as "2 megapixels".
  if (pixels < kPixelsPerMegapixel) return std::to_string(pixels) + " pixels";
  const int64_t whole = pixels / kPixelsPerMegapixel + (pixels % kPixelsPerMegapixel != 0 ? 1 : 0);
  return std::to_string(whole) + (whole == 1 ? " megapixel" : " megapixels");
}

std::string LimitText() {
  return "the limit of " + Megapixels(MaxReadablePixels()) + " per file";
}

}  // namespace

int64_t MaxReadablePixels() { return max_readable_pixels.load(std::memory_order_relaxed); }

void SetMaxReadablePixels(int64_t pixels) {
  // A negative setting is stored as 0, and then every picture is refused.
  max_readable_pixels.store(pixels < 0 ? 0 : pixels, std::memory_order_relaxed);
}

// Saves the thread's account and starts an empty one. The destructor restores the saved one, so
// accounts nest.
FilePixelAccount::FilePixelAccount() : saved_used_(account_used), saved_open_(account_open) {
  account_open = true;
  account_used = 0;
}

FilePixelAccount::~FilePixelAccount() {
  account_open = saved_open_;
  account_used = saved_used_;
}

void ChargePixels(int64_t width, int64_t height) {
  if (!account_open || width <= 0 || height <= 0) return;
  // Example: with a limit of 256e6, 200e6 used and an 8000 x 8000 picture, 200e6 > 256e6 - 64e6,
  // so the used count becomes the limit. The first two tests keep width * height from overflowing.
  const int64_t limit = MaxReadablePixels();
  // Saturates at the limit: nothing more fits once it is reached.
  account_used = (width > limit || height > limit / width || account_used > limit - width * height)
                     ? limit
                     : account_used + width * height;
}

int64_t RemainingPixels() {
  const int64_t limit = MaxReadablePixels();
  // Outside an account the whole limit is available to each picture.
  if (!account_open) return limit;
  return account_used >= limit ? 0 : limit - account_used;
}

bool PixelCountAllowed(int64_t width, int64_t height) {
  if (width <= 0 || height <= 0) return false;
  const int64_t limit = RemainingPixels();
  // width * height <= limit without overflow.
  if (width <= limit && height <= limit / width) return true;
  // The reason mentions earlier pictures only when this file has already charged some.
  const bool earlier = account_open && account_used > 0;
  return ReadFailure("a picture of " + std::to_string(width) + " x " + std::to_string(height) +
                     " pixels" + (earlier ? " after the pictures before it" : "") +
                     " goes beyond " + LimitText());
}

bool ClaimedPixelsAllowed(int64_t pixels, const std::string& what) {
  // A negative count means the caller's product overflowed, and it is always refused.
  if (pixels >= 0 && pixels <= RemainingPixels()) return true;
  return ReadFailure("the file claims " +
                     (pixels < 0 ? std::string("more than 2^63 pixels") : Megapixels(pixels)) +
                     " (" + what + "), beyond " + LimitText());
}

const std::string& ReadFailureReason() { return failure_reason; }

void ClearReadFailure() { failure_reason.clear(); }

bool ReadFailure(const std::string& reason) {
  // Later failures are usually consequences of the first, so they do not overwrite it.
  if (failure_reason.empty()) failure_reason = reason;
  return false;
}

}  // namespace quorrel
