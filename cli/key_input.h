#ifndef QUORREL_CLI_KEY_INPUT_H_
#define QUORREL_CLI_KEY_INPUT_H_

#include <string>

namespace quorrel::cli {

// Where the key text comes from. The key itself is never an argument: it
// would show in the process list and in the shell's history.
struct KeySource {
  std::string key_file;    // -K/--key-file: the file's first line
  bool key_stdin = false;  // --key-stdin: the first line of standard input
};

// The key text: from the key file, from standard input, or, with neither
// and a terminal on standard input, typed at a prompt without echo.
// Throws FileError when the file or standard input holds no key line, and
// UsageError when no source is given and standard input is no terminal.
std::string ObtainKey(const KeySource& source);

// Where the key came from, as messages name it: the key file, "standard
// input" or "the key typed at the prompt".
std::string KeySourceName(const KeySource& source);

// For commands that work without a key too (hide, reveal): the key as
// ObtainKey gives it; with no source, typed at a prompt when standard input
// is a terminal (an empty line is no key), else no key. An empty result is
// no key.
std::string ObtainOptionalKey(const KeySource& source);

// A line typed at `prompt` without echo (standard input must be a
// terminal), without its line break; empty when input ends first.
std::string PromptWithoutEcho(const char* prompt);

}  // namespace quorrel::cli

#endif  // QUORREL_CLI_KEY_INPUT_H_
