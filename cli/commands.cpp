#include "cli/commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "app/command_error.h"
#include "app/path_naming.h"
#include "app/session.h"
#include "cli/cli_error.h"
#include "cli/display_text.h"
#include "cli/progress.h"
#include "core/image_processor.h"
#include "core/key_derivation.h"
#include "core/pixel_format.h"
#include "core/protected_hidden_data.h"
#include "core/strong_cipher.h"
#include "files/output_target.h"
#include "imageio/detect.h"
#include "imageio/format_table.h"
#include "imageio/image_io.h"
#include "imageio/io_error.h"
#include "imageio/multi_image_io.h"
#include "imageio/write_loss.h"
#include "keys/key_file.h"

namespace quorrel::cli {

namespace {

using Json = nlohmann::ordered_json;

// Paths need not be UTF-8; JSON output replaces what is not.
std::string DumpJson(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Names the reason when `path` cannot be read as a file, before any loader
// sees it: the loaders' single-image path keeps a placeholder instead.
// A pipe is opened without waiting for a writer. Pictures cannot come from
// one (the loaders read a file again from its start), so it is refused
// unless `pipe_allowed`.
void CheckReadable(const std::string& path, bool pipe_allowed = false) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw FileError(path, std::strerror(errno));
  struct stat info {};
  const bool known = fstat(fd, &info) == 0;
  close(fd);
  if (known && S_ISDIR(info.st_mode)) throw FileError(path, "is a folder, not a file");
  if (!pipe_allowed && known && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))) {
    throw FileError(path, "is a pipe, not a file");
  }
}

std::string ReadWholeFile(const std::string& path) {
  CheckReadable(path, /*pipe_allowed=*/true);
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw FileError(path, "read error");
  return bytes;
}

std::string FormatNameOf(int file_type) {
  const FileFormatInfo* format = FindFormatByType(file_type);
  return format != nullptr ? format->full_name : "unknown";
}

// The pictures of one file in the input list.
struct LoadedFile {
  std::string path;
  int file_type = 0;
  int first_item = 0;
  int item_count = 0;
  // What the file's pictures have beyond 8-bit colour, which no written
  // picture keeps (the working picture is 8-bit colour without alpha).
  bool wide_samples = false;
  bool alpha = false;
};

// "picture N: " for one picture of a file with several, else nothing.
std::string PictureLabel(const LoadedFile& file, int index) {
  if (file.item_count <= 1) return std::string();
  return "picture " + std::to_string(index) + ": ";
}

constexpr char kAllowLossyHint[] = "; --allow-lossy writes it anyway";

// One picture as the commands report it.
struct PictureReport {
  std::string path;
  int index = 0;
  HiddenLayout layout = hlNone;
  std::optional<HiddenPayload> payload;
  std::string text;  // a hidden text's bytes, all of them
  int capacity = 0;  // classic layout
  int64_t protected_capacity = 0;
  std::string extracted_path;  // where reveal --extract wrote a hidden file
  std::string extracted_shown;  // that path as messages show it: the name escaped
};

constexpr char kEncryptedCarrierWarning[] =
    "the picture is encrypted, so decrypting it will destroy the hidden text (hide before "
    "encrypting)";

constexpr char kNoKeyWarning[] =
    "quorrel-cli: warning: no key given, so the hidden text is not encrypted and anyone can "
    "read it\n";

// Why a hidden file's name cannot name a file in the extraction folder;
// empty when it can. A name must stay inside the folder.
std::string RefusedNameReason(const std::string& name) {
  if (name.empty()) return "is empty";
  if (name.find('/') != std::string::npos) return "contains \"/\"";
  if (name.find("..") != std::string::npos) return "contains \"..\"";
  if (name.find('\0') != std::string::npos) return "contains a zero byte";
  return std::string();
}

// Writes `bytes` to `path`, never through a symbolic link and, without
// `force`, never over an existing file. Errors name the file as `shown`.
void WriteExtractedFile(const std::string& path, const std::string& shown,
                        const std::string& bytes, bool force) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (force ? O_TRUNC : O_EXCL);
  const int fd = open(path.c_str(), flags, 0666);
  if (fd < 0) {
    if (errno == EEXIST)
      throw FileError(shown, "exists already; it was not written over (--force writes over it)");
    throw FileError(shown, std::strerror(errno));
  }
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      close(fd);
      throw FileError(shown, std::strerror(error));
    }
    done += static_cast<size_t>(written);
  }
  if (close(fd) != 0) throw FileError(shown, std::strerror(errno));
}

class CommandRunner {
 public:
  CommandRunner(const CommandLine& command_line, std::ostream& out)
      : command_line_(command_line),
        out_(out),
        progress_(!command_line.quiet && ProgressLine::StderrIsTerminal()) {
    // Nothing can be undone from the command line; the pictures come out
    // the same without the snapshots.
    session_.SetUndoSnapshots(false);
    if (command_line.max_megapixels) {
      const double pixels = std::round(*command_line.max_megapixels * 1e6);
      session_.SetPixelBudget(pixels >= 9.2e18 ? INT64_MAX : static_cast<int64_t>(pixels));
    }
    session_.WorkingView().SetOnProgress(
        [this](ImageProcessor*, int percent) { progress_.Update(percent); });
    session_.InputList().MultiImage().on_progress = [this](int percent) {
      progress_.Update(percent);
    };
    session_.SetOnProgressChanged([this] {
      if (session_.ProgressBar().visible) progress_.Update(session_.ProgressBar().position);
    });
  }

  void Run();

 private:
  // --- Commands ---------------------------------------------------------------
  void Info();
  void Detect();
  void Keygen();
  void Reveal();
  void Capacity();
  // Every picture through `operation` into the output list, then saved.
  void Transform(const std::function<void(const LoadedFile&, int)>& operation);

  // --- Steps ------------------------------------------------------------------
  LoadedFile Load(const std::string& path);
  // Takes picture `item` of the input list into the working view as
  // selecting it does, moving rather than copying its picture.
  void Take(int item);
  void AddWorkingPictureToOutput();
  // Calls visit(index) for every picture of the file in page order,
  // each taken into the working view first. The input item goes as soon as
  // its picture is in the view.
  void ForEachPicture(const LoadedFile& file, const std::function<void(int)>& visit);
  void SaveOutputs();
  void CheckOutputWriter() const;
  void CheckStreamOutput(int picture_count) const;
  std::string HideText() const;
  // Refuses before anything is written: an output in a format that loses
  // the exact pixel bytes of encrypted or text-carrying pictures, and an
  // output over an input file whose 16-bit samples or alpha would go.
  void CheckOutputKeepsBytes() const;
  // The output's name as far as its format goes: the path, or a name with
  // the --format extension for a device.
  std::string FormatPath() const;
  void CheckNotOverwritingRicherInput(const LoadedFile& file) const;
  void Encrypt(const LoadedFile& file, int index);
  void Decrypt(const LoadedFile& file, int index);
  // A warning on standard error that does not stop the command.
  void Warn(const std::string& path, const std::string& message);
  HiddenPayload PayloadToHide(bool have_key) const;
  void HideInEveryPicture();
  // Writes the hidden files of `reports` into the extraction folder, after
  // checking every name and target first.
  void ExtractFiles(std::vector<PictureReport>& reports) const;
  // Every picture of every file, taken in turn, gathered before anything is
  // printed so that an error leaves stdout empty.
  std::vector<PictureReport> GatherReports(bool with_capacity);

  const CommandLine& command_line_;
  std::ostream& out_;
  ProgressLine progress_;
  Session session_;
};

void CommandRunner::Run() {
  const std::string& command = command_line_.command;
  if (command == "info") return Info();
  if (command == "detect") return Detect();
  if (command == "keygen") return Keygen();
  if (command == "reveal") return Reveal();
  if (command == "capacity") return Capacity();
  if (command == "encrypt" || command == "decrypt") {
    CheckOutputWriter();
    const bool encrypt = command == "encrypt";
    // Every encrypted picture needs its exact bytes: refused before the key
    // is asked for or anything is read.
    if (encrypt) CheckOutputKeepsBytes();
    session_.SetKeyText(ObtainKey(command_line_.key));
    if (encrypt && !IsUsableEncryptionKey(session_.KeyText())) {
      throw FileError(KeySourceName(command_line_.key),
                      std::string(kEnterKeyMessage) +
                          (session_.KeyText().empty() ? " (the key is empty)"
                                                      : " (the key holds a zero byte)"));
    }
    session_.SetCipherModeSetting(command_line_.classic ? CipherMode::kClassic
                                                        : CipherMode::kStrong);
    // A record costs a pass over every pixel byte; only PNG and TIFF keep it.
    session_.SetMakeEncryptionRecords(KeepsEncryptionRecord(command_line_.output));
    // Argon2id runs on a second thread while the first picture loads.
    if (!command_line_.classic) session_.PrefetchKey();
    return Transform([this, encrypt](const LoadedFile& file, int index) {
      if (encrypt) {
        Encrypt(file, index);
      } else {
        Decrypt(file, index);
      }
    });
  }
  if (command == "hide") return HideInEveryPicture();
  if (command == "wipe") {
    CheckOutputWriter();
    return Transform([this](const LoadedFile&, int) { session_.RemoveHiddenText(); });
  }
  if (command == "convert") {
    CheckOutputWriter();
    return Transform([](const LoadedFile&, int) {});
  }
  throw UsageError("unknown command \"" + command + "\"");
}

LoadedFile CommandRunner::Load(const std::string& path) {
  CheckReadable(path);
  progress_.Begin("reading " + FileNameOf(path));
  LoadOutcome outcome;
  try {
    outcome = session_.AppendImageFile(path);
  } catch (const IoError& error) {
    throw FileError(error.path(), error.reason());
  }
  if (outcome.item_count == 0) {
    throw FileError(path, outcome.reason.empty()
                              ? "no picture could be read from it (not a readable image file, or "
                                "damaged)"
                              : "no picture could be read from it: " + outcome.reason);
  }
  if (outcome.aborted) {
    // A single picture that could not be decoded leaves a placeholder; a
    // file with several stops at its first damaged one. Either way the
    // file is not taken half.
    throw FileError(path, outcome.reason.empty()
                              ? "a picture in it could not be decoded (damaged or unsupported data)"
                              : "a picture in it could not be decoded: " + outcome.reason);
  }
  LoadedFile file;
  file.path = path;
  file.first_item = outcome.first_item;
  file.item_count = outcome.item_count;
  file.file_type = session_.InputList().Item(outcome.first_item).params.file_type;
  if (file.file_type == 0) file.file_type = DetectFileType(path, false);
  for (int item = file.first_item; item < file.first_item + file.item_count; ++item) {
    const ThumbnailItem& loaded = session_.InputList().Item(item);
    file.wide_samples = file.wide_samples || loaded.params.bits_per_sample > 8;
    file.alpha = file.alpha || loaded.picture.HasAlphaPlane();
  }
  return file;
}

void CommandRunner::Encrypt(const LoadedFile& file, int index) {
  try {
    session_.EncryptImage();
  } catch (const StrongCipherError& error) {
    throw FileError(file.path, PictureLabel(file, index) + error.what());
  }
}

void CommandRunner::Decrypt(const LoadedFile& file, int index) {
  DecryptOutcome outcome;
  try {
    outcome = session_.DecryptImage(command_line_.force);
  } catch (const CommandRefused& error) {
    throw FileError(file.path, PictureLabel(file, index) + error.what());
  } catch (const StrongCipherError& error) {
    throw FileError(file.path, PictureLabel(file, index) + error.what());
  }
  switch (outcome.result) {
    case DecryptResult::kDecrypted:
      break;
    case DecryptResult::kDecryptedButChanged:
      Warn(file.path, PictureLabel(file, index) + outcome.message);
      break;
    case DecryptResult::kKeySeemsWrong:
      throw FileError(file.path, PictureLabel(file, index) + outcome.message +
                                     " (decrypt --force decrypts it anyway)");
  }
}

void CommandRunner::Warn(const std::string& path, const std::string& message) {
  progress_.Finish();
  std::cerr << "quorrel-cli: " << path << ": warning: " << message << "\n";
}

void CommandRunner::Take(int item) {
  session_.InputList().Click(item);
  // The item goes right after, so its picture moves into the view rather
  // than being copied: no picture is ever held twice.
  session_.TakeCurrentInputItem();
}

void CommandRunner::AddWorkingPictureToOutput() {
  // The picture itself moves on (the view is done with it). Unlike Add in
  // the window, a 1 x 1 picture is added too: it was loaded from a file
  // and must not be dropped.
  session_.MoveWorkingPictureToOutput();
}

void CommandRunner::ForEachPicture(const LoadedFile& file,
                                   const std::function<void(int)>& visit) {
  for (int index = 0; index < file.item_count; ++index) {
    // Earlier pictures are gone, so this one is always the file's first.
    const int item = file.first_item;
    if (file.item_count > 1) {
      progress_.Begin(command_line_.command + " " + FileNameOf(file.path) + " #" +
                      std::to_string(index));
    } else {
      progress_.Begin(command_line_.command + " " + FileNameOf(file.path));
    }
    Take(item);
    session_.InputList().DeleteItem(item);
    visit(index);
  }
}

void CommandRunner::CheckOutputWriter() const {
  const std::string& format = command_line_.format;
  if (!format.empty()) {
    if (FindWriter(format) == nullptr) {
      throw UsageError("--format: no image format is written for \"" + format.substr(1) + "\"");
    }
    return;
  }
  if (FindWriter(command_line_.output) == nullptr) {
    std::string reason = "no image format is written for the extension \"" +
                         ExtensionOf(command_line_.output) + "\"";
    if (IsStreamOutput(command_line_.output)) reason += " (give one with --format)";
    throw FileError(command_line_.output, reason);
  }
}

// Whether the stream output at `target` is a terminal. A FIFO is never
// opened for this: its reader would take the open and close for the end of
// the file.
bool IsTerminal(const OutputTarget& target) {
  if (target.kind == OutputKind::kOwnDescriptor) return isatty(target.descriptor) == 1;
  struct stat info {};
  if (stat(target.path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) return false;
  const int fd = open(target.path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool terminal = isatty(fd) == 1;
  close(fd);
  return terminal;
}

// A device, FIFO or standard output takes one file: several pictures fit
// it only as the pages of one TIFF file, not as numbered files beside it.
// A terminal takes none: the bytes of a picture would only garble it.
void CommandRunner::CheckStreamOutput(int picture_count) const {
  const std::string& output = command_line_.output;
  OutputTarget target;
  try {
    target = ResolveOutputTarget(output);
  } catch (const IoError&) {
    return;  // the writer reports it with the reason
  }
  if (target.kind != OutputKind::kDevice && target.kind != OutputKind::kOwnDescriptor) return;
  if (IsTerminal(target)) {
    throw FileError(output, "is a terminal; pictures are not written to one (redirect it to a "
                            "file or a pipe)");
  }
  const bool multi_page = IsMultiPageTiffPath(output, command_line_.format);
  if (picture_count < 2 || multi_page) return;
  throw FileError(output, "is a device or pipe and takes one file, not " +
                              std::to_string(picture_count) +
                              " pictures (--format tif writes them as the pages of one TIFF file)");
}

std::string CommandRunner::FormatPath() const {
  // A device such as /dev/stdout has no extension: --format stands for it.
  return command_line_.format.empty() ? command_line_.output : "output" + command_line_.format;
}

void CommandRunner::CheckOutputKeepsBytes() const {
  if (command_line_.allow_lossy) return;
  if (IsMultiPageTiffPath(command_line_.output, command_line_.format)) return;
  const std::optional<WriteLoss> loss = LossOfWriting(FormatPath());
  if (!loss) return;
  throw FileError(command_line_.output,
                  "an encrypted picture or one with hidden text written as " + loss->format +
                      " loses its exact pixel bytes (" + loss->reason + ")" + kAllowLossyHint);
}

void CommandRunner::CheckNotOverwritingRicherInput(const LoadedFile& file) const {
  if (command_line_.allow_lossy || (!file.wide_samples && !file.alpha)) return;
  std::error_code error;
  if (!std::filesystem::equivalent(file.path, command_line_.output, error) || error) return;
  const std::string lost = file.wide_samples && file.alpha ? "its 16-bit samples and its alpha"
                           : file.wide_samples            ? "its 16-bit samples"
                                                          : "its alpha (transparency)";
  throw FileError(command_line_.output,
                  "writing over the input file would drop " + lost +
                      " (pictures are written with 8-bit colour and no alpha)" + kAllowLossyHint);
}

void CommandRunner::SaveOutputs() {
  ThumbnailList& output = session_.OutputList();
  output.ClearSelection();
  for (int i = 0; i < output.ItemCount(); ++i) {
    if (i == 0) {
      output.Click(i);
    } else {
      output.CtrlClick(i);
    }
  }
  CheckStreamOutput(output.ItemCount());
  if (!command_line_.allow_lossy) {
    if (const std::optional<WriteLoss> loss = session_.SaveWouldLose(FormatPath())) {
      throw FileError(command_line_.output,
                      "an encrypted picture or one with hidden text written as " + loss->format +
                          " loses its exact pixel bytes (" + loss->reason + ")" + kAllowLossyHint);
    }
  }
  progress_.Begin("writing " + FileNameOf(command_line_.output));
  if (!session_.SaveImagesAs(command_line_.output, command_line_.format)) {
    throw FileError(command_line_.output, "no image format is written for this extension");
  }
  progress_.Finish();
}

void CommandRunner::Transform(const std::function<void(const LoadedFile&, int)>& operation) {
  for (const std::string& path : command_line_.files) {
    const LoadedFile file = Load(path);
    CheckNotOverwritingRicherInput(file);
    ForEachPicture(file, [&](int index) {
      operation(file, index);
      AddWorkingPictureToOutput();
    });
  }
  SaveOutputs();
}

HiddenPayload CommandRunner::PayloadToHide(bool have_key) const {
  if (!command_line_.hide_file.empty()) {
    if (!have_key) {
      throw UsageError("hiding a file needs a key: give one with -K/--key-file or --key-stdin");
    }
    const std::string name = FileNameOf(command_line_.hide_file);
    if (name.empty() || name.size() > kHiddenFileNameMax) {
      throw FileError(command_line_.hide_file, "its name must have 1 to 255 bytes to be hidden");
    }
    return HiddenPayload{hkFile, name, ReadWholeFile(command_line_.hide_file)};
  }
  std::string text;
  if (command_line_.text) {
    text = *command_line_.text;
  } else if (!command_line_.text_file.empty()) {
    text = ReadWholeFile(command_line_.text_file);
  } else if (command_line_.text_stdin) {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    if (std::cin.bad()) throw FileError("standard input", "read error");
  } else {
    text = PromptWithoutEcho("Text to hide: ");
  }
  if (text.empty()) throw UsageError("the text to hide is empty (wipe removes hidden text)");
  return HiddenPayload{hkText, {}, std::move(text)};
}

void CommandRunner::HideInEveryPicture() {
  // Every picture will carry hidden data, which needs its exact bytes:
  // refused before the key or the text is asked for.
  CheckOutputWriter();
  CheckOutputKeepsBytes();
  const std::string key = ObtainOptionalKey(command_line_.key);
  // Argon2id runs while the text and the first picture load.
  if (!key.empty()) PrefetchMasterKey(key);
  const HiddenPayload payload = PayloadToHide(!key.empty());
  if (key.empty() && !command_line_.quiet) std::cerr << kNoKeyWarning;
  Transform([this, &payload, &key](const LoadedFile& file, int index) {
    // The window asks; here the text goes in, and what the window would
    // ask is said: the missing key above, an encrypted picture here.
    session_.SetAskHiddenText([this, &file, index](HiddenTextQuestion question) {
      if (question == hqEncryptedPicture && !command_line_.quiet) {
        Warn(file.path, PictureLabel(file, index) + kEncryptedCarrierWarning);
      }
      return true;
    });
    // The key is set only now: the picture's old hidden text is of no use
    // here, and Argon2id goes on running while the picture is taken in.
    session_.SetKeyText(key);
    try {
      if (payload.kind == hkFile) {
        session_.AddHiddenFile(payload.name, payload.bytes);
      } else {
        session_.SetHiddenText(payload.bytes);
        session_.AddHiddenText();
      }
    } catch (const HiddenTextTooLong& error) {
      // Writing on would cut the text off.
      throw FileError(file.path, "picture " + std::to_string(index) + " can hold " +
                                     std::to_string(error.Room()) + " bytes of hidden text; the " +
                                     (payload.kind == hkFile ? "file takes " : "text has ") +
                                     std::to_string(error.Length()));
    }
  });
}

void CommandRunner::ExtractFiles(std::vector<PictureReport>& reports) const {
  const std::string& folder = command_line_.extract_dir;
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0) throw FileError(folder, std::strerror(errno));
  if (!S_ISDIR(info.st_mode)) throw FileError(folder, "is not a folder");
  for (PictureReport& report : reports) {
    if (!report.payload || report.payload->kind != hkFile) continue;
    const std::string reason = RefusedNameReason(report.payload->name);
    if (!reason.empty()) {
      throw FileError(report.path, "picture " + std::to_string(report.index) +
                                       " holds a file whose name " + reason +
                                       ", so it could land outside " + folder +
                                       "; nothing was extracted");
    }
    // The name comes from the picture: shown escaped, it cannot send
    // commands to the terminal.
    const std::string prefix = folder.back() == '/' ? folder : folder + "/";
    report.extracted_path = prefix + report.payload->name;
    report.extracted_shown = prefix + EscapedNameOf(report.payload->name);
    struct stat existing {};
    if (!command_line_.force && lstat(report.extracted_path.c_str(), &existing) == 0) {
      throw FileError(report.extracted_shown,
                      "exists already; nothing was extracted (--force writes over it)");
    }
  }
  for (const PictureReport& report : reports) {
    if (report.extracted_path.empty()) continue;
    WriteExtractedFile(report.extracted_path, report.extracted_shown, report.payload->bytes,
                       command_line_.force);
  }
}

std::vector<PictureReport> CommandRunner::GatherReports(bool with_capacity) {
  std::vector<PictureReport> reports;
  for (const std::string& path : command_line_.files) {
    const LoadedFile file = Load(path);
    ForEachPicture(file, [&](int index) {
      PictureReport report;
      report.path = path;
      report.index = index;
      report.layout = session_.FoundLayout();
      report.payload = session_.FoundPayload();
      if (report.payload && report.payload->kind == hkText) report.text = report.payload->bytes;
      if (with_capacity) {
        report.capacity = session_.WorkingView().Processor()->HiddenDataCapacity();
        const ImageBuffer& picture = *session_.WorkingView().Buffer();
        report.protected_capacity =
            std::max<int64_t>(0, ProtectedTextCapacityFor(picture.Width(), picture.Height()));
      }
      reports.push_back(std::move(report));
    });
  }
  progress_.Finish();
  return reports;
}

void CommandRunner::Info() {
  Json files = Json::array();
  std::string plain;
  for (const std::string& path : command_line_.files) {
    const LoadedFile file = Load(path);
    Json pictures = Json::array();
    plain += path + ": file type " + std::to_string(file.file_type) + " (" +
             FormatNameOf(file.file_type) + "), " + std::to_string(file.item_count) +
             (file.item_count == 1 ? " picture\n" : " pictures\n");
    // Size, format and alpha plane as loaded: read before the picture is
    // taken into the working view, which brings it to 24 bits.
    struct Loaded {
      int width;
      int height;
      PixelFormatValue format;
      bool alpha;
      const char* encryption;  // from the picture's record; nullptr when unknown
    };
    std::vector<Loaded> loaded;
    for (int item = file.first_item; item < file.first_item + file.item_count; ++item) {
      const ThumbnailItem& stored = session_.InputList().Item(item);
      const ImageBuffer& picture = stored.picture;
      const char* encryption = nullptr;
      if (stored.params.encryption) {
        encryption = stored.params.encryption->mode == CipherMode::kStrong ? "strong" : "classic";
      }
      loaded.push_back({picture.Width(), picture.Height(), picture.PixelFormat(),
                        picture.HasAlphaPlane(), encryption});
    }
    ForEachPicture(file, [&](int index) {
      const Loaded& picture = loaded[static_cast<size_t>(index)];
      // A sealed text is not even known to be there without the key; only
      // the classic layout has a length anyone can read.
      const std::string hidden =
          session_.FoundLayout() == hlClassic ? session_.FoundPayload()->bytes : std::string();
      Json entry = {{"index", index},
                    {"width", picture.width},
                    {"height", picture.height},
                    {"pixel_format", PixelFormatName(picture.format)},
                    {"alpha", picture.alpha},
                    {"hidden_length", nullptr},
                    {"encryption", nullptr}};
      if (!hidden.empty()) entry["hidden_length"] = hidden.size();
      if (picture.encryption != nullptr) entry["encryption"] = picture.encryption;
      pictures.push_back(std::move(entry));
      plain += "  picture " + std::to_string(index) + ": " + std::to_string(picture.width) +
               " x " + std::to_string(picture.height) + ", " + PixelFormatName(picture.format) +
               (picture.alpha ? ", alpha" : ", no alpha") +
               (hidden.empty() ? ", no hidden text"
                               : ", hidden text of " + std::to_string(hidden.size()) + " bytes") +
               (picture.encryption != nullptr
                    ? std::string(", encrypted (") + picture.encryption + ")"
                    : std::string()) +
               "\n";
    });
    files.push_back(Json{{"file", path},
                         {"file_type", file.file_type},
                         {"format", FormatNameOf(file.file_type)},
                         {"pictures", std::move(pictures)}});
  }
  progress_.Finish();
  out_ << (command_line_.json ? DumpJson(files) : plain);
}

void CommandRunner::Detect() {
  std::string lines;
  for (const std::string& path : command_line_.files) {
    CheckReadable(path);
    lines += std::to_string(DetectFileType(path, false)) + "\t" + path + "\n";
  }
  out_ << lines;
}

void CommandRunner::Keygen() {
  session_.GenerateKey();
  if (command_line_.output.empty()) {
    out_ << session_.KeyText() << "\n";
    return;
  }
  try {
    session_.SaveKey(command_line_.output);
  } catch (const KeyFileError& error) {
    throw FileError(error.path(), error.reason());
  }
}

// One picture in all: the bare value; several: "FILE[INDEX]: value".
void CommandRunner::Reveal() {
  const std::string key = ObtainOptionalKey(command_line_.key);
  if (!key.empty()) PrefetchMasterKey(key);
  session_.SetKeyText(key);
  std::vector<PictureReport> reports = GatherReports(false);
  if (!command_line_.extract_dir.empty()) ExtractFiles(reports);
  if (command_line_.json) {
    Json result = Json::array();
    for (const PictureReport& report : reports) {
      const bool file = report.payload && report.payload->kind == hkFile;
      const std::string& bytes = file ? report.payload->bytes : report.text;
      Json entry{{"file", report.path},
                 {"index", report.index},
                 {"layout", report.layout == hlProtected ? Json("protected")
                            : report.layout == hlClassic ? Json("classic")
                                                         : Json(nullptr)},
                 {"kind", file ? "file" : "text"},
                 {"length", bytes.size()},
                 {"text", file ? std::string() : DisplayTextOf(report.text)},
                 {"hex", HexOf(bytes)}};
      if (file) {
        entry["name"] = DisplayTextOf(report.payload->name);
        entry["extracted"] =
            report.extracted_path.empty() ? Json(nullptr) : Json(report.extracted_path);
      }
      result.push_back(std::move(entry));
    }
    out_ << DumpJson(result);
    return;
  }
  for (const PictureReport& report : reports) {
    if (reports.size() > 1) out_ << report.path << "[" << report.index << "]: ";
    if (report.payload && report.payload->kind == hkFile) {
      // A hidden file's name is the picture's to choose: escaped, so that
      // it cannot move the cursor or rewrite the screen. Texts stay as
      // they are: printing them is what reveal is for.
      out_ << "file " << EscapedNameOf(report.payload->name) << ", "
           << report.payload->bytes.size() << " bytes"
           << (report.extracted_path.empty() ? " (reveal --extract DIR writes it)"
                                             : ", written to " + report.extracted_shown)
           << "\n";
    } else {
      out_ << report.text << "\n";
    }
  }
}

void CommandRunner::Capacity() {
  const std::vector<PictureReport> reports = GatherReports(true);
  if (command_line_.json) {
    Json result = Json::array();
    for (const PictureReport& report : reports) {
      result.push_back(Json{{"file", report.path},
                            {"index", report.index},
                            {"capacity", report.capacity},
                            {"protected_capacity", report.protected_capacity}});
    }
    out_ << DumpJson(result);
    return;
  }
  for (const PictureReport& report : reports) {
    if (reports.size() > 1) out_ << report.path << "[" << report.index << "]: ";
    out_ << report.capacity << "\n";
  }
}

}  // namespace

void RunCommand(const CommandLine& command_line, std::ostream& out) {
  CommandRunner runner(command_line, out);
  runner.Run();
}

}  // namespace quorrel::cli
