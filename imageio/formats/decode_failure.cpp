#include "imageio/formats/decode_failure.h"

namespace quorrel {
namespace {

// Per thread, so that decoders running side by side keep their own reasons.
thread_local std::string last_reason;

}  // namespace

void ClearDecodeFailure() { last_reason.clear(); }

void SetDecodeFailure(std::string reason) {
  if (last_reason.empty()) last_reason = std::move(reason);
}

const std::string& DecodeFailure() { return last_reason; }

}  // namespace quorrel
