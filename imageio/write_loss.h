#ifndef QUORREL_IMAGEIO_WRITE_LOSS_H_
#define QUORREL_IMAGEIO_WRITE_LOSS_H_

#include <optional>
#include <string>
#include <string_view>

namespace quorrel {

// What writing a 24-bit colour picture to a file of this name would lose.
struct WriteLoss {
  std::string format;  // the format's name, as the user knows it
  std::string reason;  // what is lost, e.g. "it keeps at most 256 colours"
};

// Nothing when the format the name's extension selects gives every pixel
// byte back as it was written (or when no writer serves the extension);
// otherwise the format and why it does not. Encrypted pictures and hidden
// text live in exact pixel bytes, so a lossy format destroys both.
std::optional<WriteLoss> LossOfWriting(std::string_view file_name);

// Whether the format the name's extension selects stores a picture's
// encryption record (PNG and TIFF do).
bool KeepsEncryptionRecord(std::string_view file_name);

}  // namespace quorrel

#endif  // QUORREL_IMAGEIO_WRITE_LOSS_H_
