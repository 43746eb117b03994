#include "cli/commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>

#include "app/path_naming.h"
#include "app/session.h"
#include "cli/cli_error.h"
#include "cli/display_text.h"
#include "cli/progress.h"
#include "core/image_processor.h"
#include "core/pixel_format.h"
#include "files/output_target.h"
#include "imageio/detect.h"
#include "imageio/format_table.h"
#include "imageio/image_io.h"
#include "imageio/io_error.h"
#include "imageio/multi_image_io.h"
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
};

// One picture as the commands report it.
struct PictureReport {
  std::string path;
  int index = 0;
  std::string text;
  int capacity = 0;
};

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
    session_.SetKeyText(ObtainKey(command_line_.key));
    const bool encrypt = command == "encrypt";
    return Transform([this, encrypt](const LoadedFile&, int) {
      if (encrypt) {
        session_.EncryptImage();
      } else {
        session_.DecryptImage();
      }
    });
  }
  if (command == "hide") {
    const std::string text = HideText();
    CheckOutputWriter();
    return Transform([this, &text](const LoadedFile& file, int index) {
      const int capacity = session_.WorkingView().Processor()->HiddenDataCapacity();
      if (capacity < 0 || text.size() > static_cast<size_t>(capacity)) {
        // Writing on would cut the text off without a word.
        throw FileError(file.path, "picture " + std::to_string(index) +
                                       " can hold " + std::to_string(capacity < 0 ? 0 : capacity) +
                                       " bytes of hidden text; the text has " +
                                       std::to_string(text.size()));
      }
      session_.SetHiddenText(text);
      session_.AddHiddenText();
    });
  }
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
  return file;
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
  const bool multi_page = command_line_.format.empty() ? IsMultiPageTiffPath(output)
                                                       : command_line_.format == ".tif";
  if (picture_count < 2 || multi_page) return;
  throw FileError(output, "is a device or pipe and takes one file, not " +
                              std::to_string(picture_count) +
                              " pictures (--format tif writes them as the pages of one TIFF file)");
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
  progress_.Begin("writing " + FileNameOf(command_line_.output));
  if (!session_.SaveImagesAs(command_line_.output, command_line_.format)) {
    throw FileError(command_line_.output, "no image format is written for this extension");
  }
  progress_.Finish();
}

void CommandRunner::Transform(const std::function<void(const LoadedFile&, int)>& operation) {
  for (const std::string& path : command_line_.files) {
    const LoadedFile file = Load(path);
    ForEachPicture(file, [&](int index) {
      operation(file, index);
      AddWorkingPictureToOutput();
    });
  }
  SaveOutputs();
}

std::string CommandRunner::HideText() const {
  std::string text =
      command_line_.text ? *command_line_.text : ReadWholeFile(command_line_.text_file);
  if (text.empty()) throw UsageError("the text to hide is empty (wipe removes hidden text)");
  return text;
}

std::vector<PictureReport> CommandRunner::GatherReports(bool with_capacity) {
  std::vector<PictureReport> reports;
  for (const std::string& path : command_line_.files) {
    const LoadedFile file = Load(path);
    ForEachPicture(file, [&](int index) {
      PictureReport report;
      report.path = path;
      report.index = index;
      report.text = session_.HiddenText();
      if (with_capacity) report.capacity = session_.WorkingView().Processor()->HiddenDataCapacity();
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
    };
    std::vector<Loaded> loaded;
    for (int item = file.first_item; item < file.first_item + file.item_count; ++item) {
      const ImageBuffer& picture = session_.InputList().Item(item).picture;
      loaded.push_back({picture.Width(), picture.Height(), picture.PixelFormat(),
                        picture.HasAlphaPlane()});
    }
    ForEachPicture(file, [&](int index) {
      const Loaded& picture = loaded[static_cast<size_t>(index)];
      const std::string& hidden = session_.HiddenText();
      Json entry = {{"index", index},
                    {"width", picture.width},
                    {"height", picture.height},
                    {"pixel_format", PixelFormatName(picture.format)},
                    {"alpha", picture.alpha},
                    {"hidden_length", nullptr}};
      if (!hidden.empty()) entry["hidden_length"] = hidden.size();
      pictures.push_back(std::move(entry));
      plain += "  picture " + std::to_string(index) + ": " + std::to_string(picture.width) +
               " x " + std::to_string(picture.height) + ", " + PixelFormatName(picture.format) +
               (picture.alpha ? ", alpha" : ", no alpha") +
               (hidden.empty() ? ", no hidden text"
                               : ", hidden text of " + std::to_string(hidden.size()) + " bytes") +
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
  const std::vector<PictureReport> reports = GatherReports(false);
  if (command_line_.json) {
    Json result = Json::array();
    for (const PictureReport& report : reports) {
      result.push_back(Json{{"file", report.path},
                            {"index", report.index},
                            {"length", report.text.size()},
                            {"text", DisplayTextOf(report.text)},
                            {"hex", HexOf(report.text)}});
    }
    out_ << DumpJson(result);
    return;
  }
  for (const PictureReport& report : reports) {
    if (reports.size() > 1) out_ << report.path << "[" << report.index << "]: ";
    out_ << report.text << "\n";
  }
}

void CommandRunner::Capacity() {
  const std::vector<PictureReport> reports = GatherReports(true);
  if (command_line_.json) {
    Json result = Json::array();
    for (const PictureReport& report : reports) {
      result.push_back(
          Json{{"file", report.path}, {"index", report.index}, {"capacity", report.capacity}});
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
