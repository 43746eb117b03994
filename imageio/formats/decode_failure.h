#ifndef QUORREL_IMAGEIO_FORMATS_DECODE_FAILURE_H_
#define QUORREL_IMAGEIO_FORMATS_DECODE_FAILURE_H_

// Why the last decoder on this thread gave up, in words the user can act on:
// "BMP: bitfield masks overlap". A decoder records the reason where it finds
// the damage; the loaders read it after a failure so that their message
// names the cause and not only the file.

#include <string>

namespace quorrel {

// Forgets the reason of an earlier decode; each public decoder entry calls it
// first.
void ClearDecodeFailure();
// Records `reason` unless one is already recorded since the last clear: the
// first reason found is the most specific (an inner decoder's, before the
// outer one gives up too).
void SetDecodeFailure(std::string reason);
// The recorded reason; empty when none was recorded.
const std::string& DecodeFailure();

// Records `reason` and returns false, for `return DecodeFails("...")`.
inline bool DecodeFails(std::string reason) {
  SetDecodeFailure(std::move(reason));
  return false;
}

}  // namespace quorrel

#endif  // QUORREL_IMAGEIO_FORMATS_DECODE_FAILURE_H_
