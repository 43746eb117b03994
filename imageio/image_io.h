#ifndef QUORREL_IMAGEIO_IMAGE_IO_H_
#define QUORREL_IMAGEIO_IMAGE_IO_H_

#include <functional>
#include <string>
#include <string_view>

#include "core/image_buffer.h"
#include "imageio/file_type.h"
#include "imageio/formats/writers.h"
#include "imageio/io_params.h"
#include "imageio/path_extension.h"

namespace quorrel {

class AtomicFileGroup;

// One row of the extension table: the writer a file name's extension
// selects and the file type recorded after the write.
struct WriterEntry {
  std::string_view extension;  // lower case, with the dot
  WriterFunction write;
  FileType file_type;
};

// The row for the file name's extension, or for another extension that a
// writable format of the format table lists, the row of that format's file
// type; nullptr when no writer serves it.
const WriterEntry* FindWriter(std::string_view file_name);

// The single-image I/O component: a parameter record, an attached picture
// that it does not own, the abort flag and the progress events.
class ImageIO {
 public:
  using ProgressEvent = std::function<void(ImageIO& sender, int percentage)>;
  using NotifyEvent = std::function<void(ImageIO& sender)>;

  // Starts with the single-image defaults (300 dots per inch).
  ImageIO();

  IOParams& Params() { return params_; }
  const IOParams& Params() const { return params_; }
  void SetParams(const IOParams& params) { params_ = params; }

  void AttachPicture(ImageBuffer* picture) { picture_ = picture; }
  void DetachPicture() { picture_ = nullptr; }
  ImageBuffer* AttachedPicture() const { return picture_; }

  bool Aborting() const { return aborting_; }
  void SetAborting(bool aborting) { aborting_ = aborting; }

  // Writes the attached picture with this component's record in the format
  // the name's extension selects. An empty name does nothing. An extension
  // without a writer, or no attached picture, writes nothing and leaves the
  // abort flag set. The file appears only complete: it is written under a
  // temporary name beside it and renamed over any old file at the end. When
  // anything fails the old file stays untouched, the abort flag is set and
  // IoError names the file and the reason. After a write the record names
  // the file and its type.
  void WriteImageFile(const std::string& name);
  // The same, with the writer chosen by `format_name`'s extension instead
  // of `name`'s when `format_name` is not empty (a device such as
  // /dev/stdout has none), and, with a group, the finished file joins the
  // group and appears only when the group commits.
  void WriteImageFile(const std::string& name, const std::string& format_name,
                      AtomicFileGroup* group);

  ProgressEvent on_progress;
  NotifyEvent on_finish_work;

 private:
  IOParams params_;
  ImageBuffer* picture_ = nullptr;
  bool aborting_ = false;
};

}  // namespace quorrel

#endif  // QUORREL_IMAGEIO_IMAGE_IO_H_
