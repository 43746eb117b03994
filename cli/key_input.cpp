#include "cli/key_input.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "cli/cli_error.h"
#include "keys/key_file.h"
#include "keys/key_text.h"

namespace quorrel::cli {

namespace {

// The terminal settings to put back when the prompt is interrupted.
struct termios saved_terminal;
volatile sig_atomic_t terminal_saved = 0;

void RestoreTerminalAndExit(int signal_number) {
  if (terminal_saved) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_terminal);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// Turns echo off on standard input for its lifetime.
class EchoOff {
 public:
  EchoOff() {
    if (tcgetattr(STDIN_FILENO, &saved_terminal) != 0) return;
    terminal_saved = 1;
    previous_int_ = std::signal(SIGINT, RestoreTerminalAndExit);
    previous_term_ = std::signal(SIGTERM, RestoreTerminalAndExit);
    struct termios quiet = saved_terminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  ~EchoOff() {
    if (!terminal_saved) return;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_terminal);
    terminal_saved = 0;
    std::signal(SIGINT, previous_int_);
    std::signal(SIGTERM, previous_term_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  void (*previous_int_)(int) = SIG_DFL;
  void (*previous_term_)(int) = SIG_DFL;
};

// The prompt goes to the terminal itself, not to standard error, so that
// a script that captures standard error sees nothing on success.
void WritePrompt(const char* text) {
  const int tty = open("/dev/tty", O_WRONLY | O_CLOEXEC);
  const int fd = tty >= 0 ? tty : STDERR_FILENO;
  const ssize_t written = write(fd, text, std::strlen(text));
  (void)written;
  if (tty >= 0) close(tty);
}

// Read from the descriptor rather than through std::cin, whose buffer
// would keep a copy of the key that cannot be wiped.
std::string KeyFromStandardInput() {
  std::optional<std::string> line;
  try {
    line = ReadKeyLine(STDIN_FILENO);
  } catch (const KeyFileError& error) {
    throw FileError(error.path(), error.reason());
  }
  if (!line) throw FileError("standard input", "no key line");
  // A short key lies in the string object itself, which a move copies:
  // the text left behind is wiped.
  std::string key = std::move(*line);
  WipeKeyText(*line);
  return key;
}

}  // namespace

std::string ObtainKey(const KeySource& source) {
  if (!source.key_file.empty()) {
    try {
      return ReadKeyFile(source.key_file);
    } catch (const KeyFileError& error) {
      throw FileError(error.path(), error.reason());
    }
  }
  if (source.key_stdin) return KeyFromStandardInput();
  if (isatty(STDIN_FILENO) != 1) {
    throw UsageError(
        "no key given: use -K/--key-file FILE or --key-stdin (standard input is not a terminal)");
  }
  // Echo goes off before the prompt shows, so that nothing typed after
  // the prompt can appear on the screen.
  EchoOff echo_off;
  WritePrompt("Key: ");
  return KeyFromStandardInput();
}

std::string KeySourceName(const KeySource& source) {
  if (!source.key_file.empty()) return source.key_file;
  if (source.key_stdin) return "standard input";
  return "the key typed at the prompt";
}

std::string ObtainOptionalKey(const KeySource& source) {
  if (!source.key_file.empty() || source.key_stdin) return ObtainKey(source);
  if (isatty(STDIN_FILENO) != 1) return std::string();
  return PromptWithoutEcho("Key (empty for none: then anyone can read the hidden text): ");
}

std::string PromptWithoutEcho(const char* prompt) {
  EchoOff echo_off;
  WritePrompt(prompt);
  // The same unbuffered line reading as the key's, so that nothing of the
  // input stays behind in a stream buffer.
  std::optional<std::string> line;
  try {
    line = ReadKeyLine(STDIN_FILENO);
  } catch (const KeyFileError& error) {
    throw FileError(error.path(), error.reason());
  }
  if (!line) return std::string();
  std::string text = std::move(*line);
  WipeKeyText(*line);
  return text;
}

}  // namespace quorrel::cli
