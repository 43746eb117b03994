#ifndef QUORREL_IMAGEIO_MULTI_IMAGE_IO_H_
#define QUORREL_IMAGEIO_MULTI_IMAGE_IO_H_

#include <functional>
#include <span>
#include <string>

namespace quorrel {

struct FormatDescriptor;

class ThumbnailList;
class PageReader;

// Loads files into the thumbnail list it is attached to: one item per page,
// frame or image. The parameter records live in the list's items, so they
// follow every insertion and deletion.
class MultiImageIO {
 public:
  explicit MultiImageIO(ThumbnailList* list) : list_(list) {}

  // Inserts one item per picture of the file at the insertion point (the
  // list's current item, or the end when none is current). Sets the abort
  // flag when it fails. A name that its extension routes to a multi-page
  // loader (TIFF, GIF, icon, DCX, DICOM) and that cannot be opened throws
  // IoError; the single-image path never throws.
  void AddFramesFromFile(const std::string& name);

  bool Aborted() const { return aborted_; }
  // Why the last load stopped or failed, in the words of the decoder or its
  // library, with the picture's number in a file of several ("picture 3 of
  // 5: TIFF: ..."); empty after a load that went through or when no reason
  // is known.
  const std::string& FailureReason() const { return failure_reason_; }
  void SetAborted(bool aborted) { aborted_ = aborted; }
  // Items of the last AddFramesFromFile that hold the reader's placeholder
  // because their picture could not be decoded.
  int PlaceholderCount() const { return placeholders_; }
  const std::string& FileName() const { return file_name_; }
  ThumbnailList* List() const { return list_; }

  std::function<void(int percentage)> on_progress;
  std::function<void()> on_finish_work;

 private:
  int InsertionPoint() const;
  // Loads the file the way its format's descriptor says.
  void Load(const FormatDescriptor& format);
  // The one page loop of the formats of several pictures; the frames of an
  // animated GIF go through a compositor on the way to their items.
  void LoadPages(const FormatDescriptor& format);
  void LoadSingleImage();
  void LoadAviFrames();
  void LoadVideo();
  void Progress(int k, int n);
  // Aborts the load with the decoder's reason for picture k of n.
  void Fail(int k, int n);
  void FinishWork();

  ThumbnailList* list_;
  bool aborted_ = false;
  int placeholders_ = 0;
  std::string file_name_;
  std::string failure_reason_;
};

}  // namespace quorrel

#endif  // QUORREL_IMAGEIO_MULTI_IMAGE_IO_H_
