// quorrel-cli: the session engine from a shell.

#include <malloc.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cctype>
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

// Prefix of every error line and name of the program in the usage text.
constexpr char kProgramName[] = "quorrel-cli";
constexpr char kVersionText[] = "quorrel-cli 1.1";

// Prints only the message; each caller picks the exit code.
void ReportError(const std::string& message) {
  std::cerr << kProgramName << ": " << message << "\n";
}

// The options shared by every command that reads pictures.
CLI::App* AddPictureCommand(CLI::App& app, CommandLine& command_line, const std::string& name,
                            const std::string& description) {
  // Every picture command binds the same CommandLine fields, which works because exactly one
  // subcommand is parsed (see require_subcommand).
  CLI::App* command = app.add_subcommand(name, description);
  command->add_option("FILE", command_line.files,
                      "Image files; every page or frame is a picture of its own")
      ->required()
      ->type_name("");
  command->add_flag("-q,--quiet", command_line.quiet, "No progress bar on standard error");
  // CLI::PositiveNumber turns 0 or a negative count into a parse error, so it fails with the usage
  // text before any file is opened.
  command
      ->add_option("--max-megapixels", command_line.max_megapixels,
                   "Most pixels one file may deliver, all its pages and frames together, in "
                   "millions (default 256: under 1 GiB of pictures per file). A file that "
                   "claims more is refused before it is decoded")
      ->type_name("N")
      ->check(CLI::PositiveNumber);
  // The callback runs only for the subcommand that was parsed, and sets the name RunCommand
  // dispatches on; `name` is captured by copy because the reference argument does not outlive
  // BuildCommands.
  command->callback([&command_line, name] { command_line.command = name; });
  return command;
}

void AddOutput(CLI::App* command, CommandLine& command_line) {
  // Required here, so encrypt, decrypt, hide, wipe and convert fail at parse time without it.
  command
      ->add_option("-o,--output", command_line.output,
                   "Output file. Extension exactly .tif: one multi-page TIFF file; otherwise "
                   "one picture goes to OUT, several to FOLDER/k_NAME (all or none). The format "
                   "follows the extension or --format. A device, FIFO or /dev/stdout is "
                   "written to, never replaced")
      ->required()
      ->type_name("OUT");
  command
      ->add_option("--format", command_line.format,
                   "Format of OUT (png, bmp, tif, ...) in place of its extension, for outputs "
                   "without one such as /dev/stdout; tif gives one multi-page TIFF file")
      ->type_name("EXT")
      ->transform([](std::string value) {
        // "PNG", "png" and ".png" name the same format.
        for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // "PNG" becomes ".png" and ".Tif" becomes ".tif"; an empty value stays empty, so no format
        // is forced.
        return value.empty() || value[0] == '.' ? value : "." + value;
      });
}

void AddKey(CLI::App* command, CommandLine& command_line) {
  CLI::Option* file = command->add_option(
      "-K,--key-file", command_line.key.key_file,
      "Key file: its first line is the key (without either key option a terminal prompts "
      "for the key without echo)");
  file->type_name("KEYFILE");
  CLI::Option* from_stdin = command->add_flag(
      "--key-stdin", command_line.key.key_stdin, "The key is the first line of standard input");
  // Giving both key options is a parse error, reported with the usage text.
  file->excludes(from_stdin);
}

void AddClassic(CLI::App* command, CommandLine& command_line) {
  command->add_flag("--classic", command_line.classic,
                    "The classic cipher of older files instead of the strong one (AES-256-XTS "
                    "under an Argon2id key). Classic encryption leaves shapes visible and "
                    "cannot tell a wrong key");
}

void AddAllowLossy(CLI::App* command, CommandLine& command_line) {
  command->add_flag("--allow-lossy", command_line.allow_lossy,
                    "Write even when the output loses pixel bytes: an encrypted picture or one "
                    "with hidden text as JPEG, GIF, PBM, PGM, WBMP, PostScript or PDF, or an "
                    "output over its input file whose 16-bit samples or alpha it drops");
}

void BuildCommands(CLI::App& app, CommandLine& command_line) {
  // --version (like --help) ends parsing with a ParseError whose exit code is 0, handled in main.
  app.set_version_flag("--version", kVersionText);
  // Exactly one subcommand: none, or a second one, is a parse error.
  app.require_subcommand(1);

  CLI::App* info = AddPictureCommand(
      app, command_line, "info",
      "File type and format of each file; size, pixel format, alpha plane, hidden text "
      "length and encryption (strong, classic or unknown, from the picture's record) of each "
      "picture");
  info->add_flag("--json", command_line.json, "JSON output");

  // Built without AddPictureCommand, so detect takes neither --quiet nor --max-megapixels.
  CLI::App* detect = app.add_subcommand("detect", "File type number, a TAB and the path, per file");
  detect->add_option("FILE", command_line.files, "Files to test")->required()->type_name("");
  detect->callback([&command_line] { command_line.command = "detect"; });

  CLI::App* keygen = app.add_subcommand(
      "keygen", "A new random key of 16 characters, printed or written as a key file");
  // Optional here, unlike AddOutput, so keygen may run with `output` left empty.
  keygen->add_option("-o,--output", command_line.output, "Key file to write")
      ->type_name("KEYFILE");
  keygen->callback([&command_line] { command_line.command = "keygen"; });

  CLI::App* encrypt = AddPictureCommand(
      app, command_line, "encrypt",
      "Encrypt every picture under the key (not empty), strong unless --classic. PNG and TIFF "
      "keep a record that lets decrypt tell a wrong key; write to a lossless format");
  AddKey(encrypt, command_line);
  AddOutput(encrypt, command_line);
  AddClassic(encrypt, command_line);
  AddAllowLossy(encrypt, command_line);

  CLI::App* decrypt = AddPictureCommand(
      app, command_line, "decrypt",
      "Decrypt every picture under the key. A wrong key is refused (exit 1, nothing written): "
      "by the record of a PNG or TIFF picture, otherwise when neither cipher gives a picture");
  AddKey(decrypt, command_line);
  AddOutput(decrypt, command_line);
  AddClassic(decrypt, command_line);
  decrypt->add_flag("--force", command_line.force,
                    "Decrypt a picture without a record even when the key seems wrong");
  AddAllowLossy(decrypt, command_line);

  CLI::App* hide = AddPictureCommand(
      app, command_line, "hide",
      "Hide a text or a file in the low bits of every picture: sealed with the key and spread "
      "over the picture when a key is given, else in the classic layout that anyone can read");
  CLI::Option* text = hide->add_option(
      "-t,--text", command_line.text,
      "The text to hide. Other users see it in the process list and the shell keeps it in its "
      "history: prefer --text-file, --text-stdin or the prompt");
  CLI::Option* text_file =
      hide->add_option("--text-file", command_line.text_file, "File whose bytes are the text")
          ->type_name("FILE");
  CLI::Option* text_stdin =
      hide->add_flag("--text-stdin", command_line.text_stdin, "The text is all of standard input");
  CLI::Option* hidden_file = hide->add_option("--file", command_line.hide_file,
                                              "Hide this file, its name and its bytes (needs a "
                                              "key); reveal --extract writes it back")
                                 ->type_name("PATH");
  // These three lines exclude each of the six pairs of the four text sources, so at most one
  // source can be given.
  text->excludes(text_file)->excludes(text_stdin)->excludes(hidden_file);
  text_file->excludes(text_stdin)->excludes(hidden_file);
  text_stdin->excludes(hidden_file);
  AddKey(hide, command_line);
  AddOutput(hide, command_line);
  AddAllowLossy(hide, command_line);

  // wipe takes no key options: it removes hidden text without a key.
  CLI::App* wipe =
      AddPictureCommand(app, command_line, "wipe", "Remove the hidden text of every picture");
  AddOutput(wipe, command_line);
  AddAllowLossy(wipe, command_line);

  CLI::App* reveal = AddPictureCommand(
      app, command_line, "reveal",
      "The hidden text of every picture (one picture: the bare text; several: FILE[INDEX]: "
      "TEXT per line). With a key the sealed text is looked for first; the classic layout is "
      "always read");
  reveal->add_flag("--json", command_line.json, "JSON output with the text and its bytes in hex");
  AddKey(reveal, command_line);
  reveal
      ->add_option("--extract", command_line.extract_dir,
                   "Write hidden files into this folder under their hidden names")
      ->type_name("DIR");
  reveal->add_flag("--force", command_line.force,
                   "With --extract: write over files that exist already");

  CLI::App* capacity = AddPictureCommand(
      app, command_line, "capacity",
      "Bytes of hidden text every picture can hold in the classic layout (one picture: the bare "
      "number; several: FILE[INDEX]: N per line)");
  capacity->add_flag("--json", command_line.json,
                     "JSON output, with the room of the sealed layout as protected_capacity");

  CLI::App* convert = AddPictureCommand(app, command_line, "convert",
                                        "Read and write the pictures without changing them");
  AddOutput(convert, command_line);
  AddAllowLossy(convert, command_line);
}

// "message", then the usage of the command given (or of the program).
int UsageFailure(CLI::App& app, const std::string& message) {
  // The message goes first, then the whole help text, and the usage exit code is returned.
  ReportError(message);
  std::cerr << app.help();
  return quorrel::cli::kExitUsageError;
}

}  // namespace

// Hardening and the allocator settings come first; parsing follows, then the checks between
// options that CLI11 cannot express, then the command itself.
int main(int argc, char** argv) {
  // Before any picture or key is in memory: a crash dumps none of them.
  quorrel::HardenProcess();
  // A picture passes through several full-size buffers in turn (decoded,
  // stored in the input list, shown, added to the output list). Served from
  // the heap and kept there when freed, a later buffer reuses the pages of
  // an earlier one instead of faulting fresh zeroed pages in.
  mallopt(M_MMAP_MAX, 0);
  // Freed memory at the top of the heap is returned to the system only once more than 1 GiB of it
  // is free, so buffers below that stay mapped for reuse.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);

  CLI::App app{"Keeps pictures private: encrypts them under a key text, hides text in them, "
               "reads and writes image files.",
               kProgramName};
  CommandLine command_line;
  BuildCommands(app, command_line);

  try {
    // Fills command_line through the bound references and the subcommand callbacks.
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // app.exit prints the help or version text and returns 0; any other parse error exits as a
    // usage failure.
    if (error.get_exit_code() == 0) return app.exit(error);  // --help, --version
    return UsageFailure(app, error.what());
  }

  // hide with no text source can only prompt, which needs a terminal on standard input; without
  // one it fails here, before any picture is read.
  if (command_line.command == "hide" && !command_line.text && command_line.text_file.empty() &&
      !command_line.text_stdin && command_line.hide_file.empty() && isatty(STDIN_FILENO) != 1) {
    return UsageFailure(app,
                        "hide needs -t/--text TEXT, --text-file FILE, --text-stdin or --file PATH "
                        "(or a terminal to type the text at)");
  }
  // Only one of the two could get standard input, so the combination is refused before anything
  // runs.
  if (command_line.text_stdin && command_line.key.key_stdin) {
    return UsageFailure(app, "--text-stdin and --key-stdin cannot both read standard input");
  }

  try {
    // Errors thrown while the command runs are sorted below by type into a usage failure or a file
    // failure.
    quorrel::cli::RunCommand(command_line, std::cout);
    std::cout.flush();
    return quorrel::cli::kExitSuccess;
  } catch (const quorrel::cli::UsageError& error) {
    // A usage problem found only while running still gets the help text and the usage exit code.
    return UsageFailure(app, error.what());
  } catch (const quorrel::cli::FileError& error) {
    // From here on, the message alone is printed, with no usage text, and the exit code is
    // kExitFileError.
    ReportError(error.what());
  } catch (const quorrel::IoError& error) {
    ReportError(error.what());
  } catch (const quorrel::KeyFileError& error) {
    ReportError(error.what());
  } catch (const std::bad_alloc&) {
    // Caught before std::exception, from which std::bad_alloc derives, so that running out of
    // memory gets this message instead of the library's.
    ReportError("not enough memory for the pictures");
  } catch (const std::exception& error) {
    ReportError(error.what());
  }
  // Every failure other than a usage error shares this exit code.
  return quorrel::cli::kExitFileError;
}
