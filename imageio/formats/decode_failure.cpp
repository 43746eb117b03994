/*
 * Keeps one failure reason per thread: DecodeFailure overwrites it, DecodeFailureUnlessNamed fills
 * it only when empty, and TakeDecodeFailure returns and clears it.
 */
#include "imageio/formats/decode_failure.h"

#include <utility>

namespace quorrel {
namespace {

thread_local std::string latest_failure;

}  // namespace

bool DecodeFailure(std::string reason) {
  latest_failure = std::move(reason);
  return false;
}

bool DecodeFailureUnlessNamed(std::string reason) {
  if (latest_failure.empty()) latest_failure = std::move(reason);
  return false;
}

std::string TakeDecodeFailure() { return std::exchange(latest_failure, {}); }

}  // namespace quorrel
