#include "imageio/list_writer.h"

#include <cmath>
#include <exception>
#include <memory>

#include "imageio/atomic_file.h"
#include "imageio/formats/tiff_writer.h"
#include "imageio/image_io.h"
#include "imageio/io_error.h"
#include "imageio/multi_image_io.h"
#include "imageio/thumbnail_list.h"

namespace quorrel {
namespace {

constexpr char kCannotEncodePage[] = "the picture cannot be stored as a TIFF page";

void FinishWork(MultiImageIO& io) {
  if (io.on_progress) io.on_progress(100);
  if (io.on_finish_work) io.on_finish_work();
}

}  // namespace

bool SaveItemAs(ThumbnailList& list, int index, const std::string& path,
                const std::string& format_name, AtomicFileGroup* group) {
  if (index < 0 || index >= list.ItemCount()) return false;
  ThumbnailItem& item = list.Item(index);
  // The writers work on a copy of the record, so the item's stays as it was;
  // the picture itself is lent, not copied.
  ImageIO writer;
  writer.SetParams(item.params);
  writer.AttachPicture(&item.picture);
  try {
    writer.WriteImageFile(path, format_name, group);
  } catch (...) {
    writer.DetachPicture();
    throw;
  }
  writer.DetachPicture();
  return !writer.Aborting();
}

bool SaveItemsAs(ThumbnailList& list, const std::vector<ItemFile>& files,
                 const std::string& format_name, const std::function<bool(int written)>& go_on) {
  for (const ItemFile& file : files) {
    if (file.index < 0 || file.index >= list.ItemCount()) return false;
    if (FindWriter(format_name.empty() ? file.path : format_name) == nullptr) return false;
  }
  AtomicFileGroup group;
  int written = 0;
  for (const ItemFile& file : files) {
    if (!SaveItemAs(list, file.index, file.path, format_name, &group)) return false;
    // Left without a commit, the group removes what it wrote.
    if (go_on && !go_on(++written)) return false;
  }
  group.Commit();
  return true;
}

void WriteTiffPages(ThumbnailList& list, const std::string& path, bool selected_only) {
  MultiImageIO& io = list.MultiImage();
  io.SetAborted(false);
  const int count = selected_only ? list.SelectionCount() : list.ItemCount();
  if (count == 0) {
    // Nothing to write: an existing file of that name is left as it is.
    FinishWork(io);
    return;
  }
  std::unique_ptr<AtomicFile> created;
  try {
    created = std::make_unique<AtomicFile>(path);  // throws before anything is written
  } catch (...) {
    io.SetAborted(true);
    throw;
  }
  AtomicFile& file = *created;
  ByteStream& out = file.stream();
  std::string reason = kCannotEncodePage;
  try {
    for (int k = 0; k < count && !io.Aborted(); ++k) {
      ThumbnailItem& item = list.Item(selected_only ? list.SelectionEntry(k) : k);
      item.params.image_index = k;
      // Pages after the first are linked into the chain read back from the
      // file written so far. The writer converts a bilevel picture itself,
      // so the item's picture serves as the page without a copy.
      if (!out.Seek(0) || WriteTiffImage(out, k > 0, item.picture, item.params) == 0)
        io.SetAborted(true);
      if (io.on_progress) io.on_progress(static_cast<int>(std::trunc(k * (100.0 / count))));
    }
    if (io.Aborted()) {
      reason = file.FailureReason(kCannotEncodePage);
    } else {
      file.Commit();
    }
  } catch (const IoError& error) {
    io.SetAborted(true);
    reason = error.reason();
  } catch (const std::exception& error) {
    io.SetAborted(true);
    reason = error.what();
  }
  if (io.Aborted()) file.Discard();
  FinishWork(io);
  if (io.Aborted()) throw IoError(path, reason);
}

}  // namespace quorrel
