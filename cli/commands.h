#ifndef QUORREL_CLI_COMMANDS_H_
#define QUORREL_CLI_COMMANDS_H_

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/key_input.h"

namespace quorrel::cli {

// A parsed command line.
struct CommandLine {
  std::string command;  // info, detect, keygen, encrypt, ...
  std::vector<std::string> files;
  std::string output;  // -o/--output
  std::string format;  // --format: ".png", ".tif", ... (empty: OUT's extension)
  KeySource key;
  std::optional<std::string> text;  // hide -t/--text
  std::string text_file;            // hide --text-file
  bool text_stdin = false;          // hide --text-stdin
  std::string hide_file;            // hide --file
  std::string extract_dir;          // reveal --extract
  bool json = false;
  bool quiet = false;
  // --max-megapixels: the pixels one file may deliver, all its pages and
  // frames together, in millions; the engine's default when not given.
  std::optional<double> max_megapixels;
  bool classic = false;      // encrypt/decrypt --classic: the classic cipher
  // decrypt --force: decrypt even when the key seems wrong; reveal --force:
  // --extract writes over existing files.
  bool force = false;
  bool allow_lossy = false;  // --allow-lossy: write even what loses pixel bytes
};

// Runs the command, writing its results to `out`. Throws FileError,
// UsageError, or the engine's IoError and KeyFileError.
void RunCommand(const CommandLine& command_line, std::ostream& out);

}  // namespace quorrel::cli

#endif  // QUORREL_CLI_COMMANDS_H_
