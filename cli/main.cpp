// quorrel-cli: the session engine from a shell.

#include <malloc.h>

#include <CLI/CLI.hpp>
#include <iostream>
#include <new>
#include <string>

#include "cli/cli_error.h"
#include "cli/commands.h"
#include "core/process_hardening.h"
#include "imageio/io_error.h"
#include "keys/key_file.h"

namespace {

using quorrel::cli::CommandLine;

constexpr char kProgramName[] = "quorrel-cli";
constexpr char kVersionText[] = "quorrel-cli 1.1";

void ReportError(const std::string& message) {
  std::cerr << kProgramName << ": " << message << "\n";
}

// The options shared by every command that reads pictures.
CLI::App* AddPictureCommand(CLI::App& app, CommandLine& command_line, const std::string& name,
                            const std::string& description) {
  CLI::App* command = app.add_subcommand(name, description);
  command->add_option("FILE", command_line.files,
                      "Image files; every page or frame is a picture of its own")
      ->required()
      ->type_name("");
  command->add_flag("-q,--quiet", command_line.quiet, "No progress bar on standard error");
  command->callback([&command_line, name] { command_line.command = name; });
  return command;
}

void AddOutput(CLI::App* command, CommandLine& command_line) {
  command
      ->add_option("-o,--output", command_line.output,
                   "Output file. Extension exactly .tif: one multi-page TIFF file; otherwise "
                   "one picture goes to OUT, several to FOLDER/k_NAME. The format follows the "
                   "extension")
      ->required()
      ->type_name("OUT");
}

void AddKey(CLI::App* command, CommandLine& command_line) {
  CLI::Option* file = command->add_option(
      "-K,--key-file", command_line.key.key_file,
      "Key file: its first line is the key (without either key option a terminal prompts "
      "for the key without echo)");
  file->type_name("KEYFILE");
  CLI::Option* from_stdin = command->add_flag(
      "--key-stdin", command_line.key.key_stdin, "The key is the first line of standard input");
  file->excludes(from_stdin);
}

void BuildCommands(CLI::App& app, CommandLine& command_line) {
  app.set_version_flag("--version", kVersionText);
  app.require_subcommand(1);

  CLI::App* info = AddPictureCommand(
      app, command_line, "info",
      "File type and format of each file; size, pixel format, alpha plane and hidden text "
      "length of each picture");
  info->add_flag("--json", command_line.json, "JSON output");

  CLI::App* detect = app.add_subcommand("detect", "File type number, a TAB and the path, per file");
  detect->add_option("FILE", command_line.files, "Files to test")->required()->type_name("");
  detect->callback([&command_line] { command_line.command = "detect"; });

  CLI::App* keygen = app.add_subcommand(
      "keygen", "A new random key of 16 characters, printed or written as a key file");
  keygen->add_option("-o,--output", command_line.output, "Key file to write")
      ->type_name("KEYFILE");
  keygen->callback([&command_line] { command_line.command = "keygen"; });

  CLI::App* encrypt = AddPictureCommand(app, command_line, "encrypt",
                                        "Encrypt every picture under the key");
  AddKey(encrypt, command_line);
  AddOutput(encrypt, command_line);

  CLI::App* decrypt = AddPictureCommand(app, command_line, "decrypt",
                                        "Decrypt every picture under the key");
  AddKey(decrypt, command_line);
  AddOutput(decrypt, command_line);

  CLI::App* hide = AddPictureCommand(app, command_line, "hide",
                                     "Hide a text in the low bits of every picture");
  CLI::Option* text = hide->add_option("-t,--text", command_line.text, "The text to hide");
  CLI::Option* text_file =
      hide->add_option("--text-file", command_line.text_file, "File whose bytes are the text")
          ->type_name("FILE");
  text->excludes(text_file);
  AddOutput(hide, command_line);

  CLI::App* wipe =
      AddPictureCommand(app, command_line, "wipe", "Remove the hidden text of every picture");
  AddOutput(wipe, command_line);

  CLI::App* reveal = AddPictureCommand(
      app, command_line, "reveal",
      "The hidden text of every picture (one picture: the bare text; several: FILE[INDEX]: "
      "TEXT per line)");
  reveal->add_flag("--json", command_line.json, "JSON output with the text and its bytes in hex");

  CLI::App* capacity = AddPictureCommand(
      app, command_line, "capacity",
      "Bytes of hidden text every picture can hold (one picture: the bare number; several: "
      "FILE[INDEX]: N per line)");
  capacity->add_flag("--json", command_line.json, "JSON output");

  CLI::App* convert = AddPictureCommand(app, command_line, "convert",
                                        "Read and write the pictures without changing them");
  AddOutput(convert, command_line);
}

// "message", then the usage of the command given (or of the program).
int UsageFailure(CLI::App& app, const std::string& message) {
  ReportError(message);
  std::cerr << app.help();
  return quorrel::cli::kExitUsageError;
}

}  // namespace

int main(int argc, char** argv) {
  quorrel::HardenProcess();
  // A picture passes through several full-size buffers in turn (decoded,
  // stored in the input list, shown, added to the output list). Served from
  // the heap and kept there when freed, a later buffer reuses the pages of
  // an earlier one instead of faulting fresh zeroed pages in.
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);

  CLI::App app{"Keeps pictures private: encrypts them under a key text, hides text in them, "
               "reads and writes image files.",
               kProgramName};
  CommandLine command_line;
  BuildCommands(app, command_line);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) return app.exit(error);  // --help, --version
    return UsageFailure(app, error.what());
  }

  if (command_line.command == "hide" && !command_line.text && command_line.text_file.empty()) {
    return UsageFailure(app, "hide needs -t/--text TEXT or --text-file FILE");
  }

  try {
    quorrel::cli::RunCommand(command_line, std::cout);
    std::cout.flush();
    return quorrel::cli::kExitSuccess;
  } catch (const quorrel::cli::UsageError& error) {
    return UsageFailure(app, error.what());
  } catch (const quorrel::cli::FileError& error) {
    ReportError(error.what());
  } catch (const quorrel::IoError& error) {
    ReportError(error.what());
  } catch (const quorrel::KeyFileError& error) {
    ReportError(error.what());
  } catch (const std::bad_alloc&) {
    ReportError("not enough memory for the pictures");
  } catch (const std::exception& error) {
    ReportError(error.what());
  }
  return quorrel::cli::kExitFileError;
}
