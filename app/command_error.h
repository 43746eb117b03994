#ifndef QUORREL_APP_COMMAND_ERROR_H_
#define QUORREL_APP_COMMAND_ERROR_H_

#include <stdexcept>

namespace quorrel {

// A command that refuses to run as asked and has changed nothing (no usable
// key, a key that the picture's encryption record rejects). The message is
// meant for the user as it is; the window shows it, quorrel-cli prints it.
class CommandRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace quorrel

#endif  // QUORREL_APP_COMMAND_ERROR_H_
