#ifndef QUORREL_IMAGEIO_IO_ERROR_H_
#define QUORREL_IMAGEIO_IO_ERROR_H_

#include <stdexcept>

#include "files/io_error.h"

namespace quorrel {

// Why a writer could not store a picture (a size the format cannot hold, a
// codec library's complaint, a stream that took fewer bytes than asked):
// the reason alone. The caller, which knows the file, turns it into an
// IoError naming the file.
class WriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace quorrel

#endif  // QUORREL_IMAGEIO_IO_ERROR_H_
