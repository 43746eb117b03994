#ifndef QUORREL_IMAGEIO_FORMATS_DECODE_FAILURE_H_
#define QUORREL_IMAGEIO_FORMATS_DECODE_FAILURE_H_

// Why the latest decode on this thread failed, in words for the user
// ("TIFF: 12-bit floating-point samples are not supported"). Decoders that
// return false record the reason first, so that the caller can name what a
// file holds that could not be read instead of only that it failed.

#include <string>

namespace quorrel {

// Records `reason` as the latest failure on this thread and returns false,
// so that a decoder can write `return DecodeFailure("...")`.
bool DecodeFailure(std::string reason);

// Records `reason` only when no reason is recorded yet, and returns false:
// the general reason of a step whose parts may have named a closer one.
bool DecodeFailureUnlessNamed(std::string reason);

// The latest recorded reason, emptied by the call; empty when none. A
// decoder empties it when it starts, so that a reason always belongs to the
// decode that failed.
std::string TakeDecodeFailure();

}  // namespace quorrel

#endif  // QUORREL_IMAGEIO_FORMATS_DECODE_FAILURE_H_
