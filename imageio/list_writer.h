#ifndef QUORREL_IMAGEIO_LIST_WRITER_H_
#define QUORREL_IMAGEIO_LIST_WRITER_H_

#include <functional>
#include <string>
#include <vector>

namespace quorrel {

class AtomicFileGroup;
class ThumbnailList;

// Writes item `index`'s picture to `path` with a copy of the item's own
// parameter record, in the format the extension selects (see ImageIO). The
// item's record is left as it was. Returns false, having written nothing,
// for an index out of range or an extension without a writer. Throws
// IoError when the file cannot be created or written; an old file of that
// name then stays untouched. A non-empty `format_name` chooses the writer
// by its extension instead of the path's; with a group the file appears
// only when the group commits.
bool SaveItemAs(ThumbnailList& list, int index, const std::string& path,
                const std::string& format_name = {}, AtomicFileGroup* group = nullptr);

// One item and the file it goes to.
struct ItemFile {
  int index = 0;
  std::string path;
};

// Writes each item to its file, all or nothing: every file is written
// completely under a temporary name first and they are put in place only
// when all succeeded. Returns false, having written nothing, when no writer
// serves the format or an index is out of range, or when `go_on` (called
// with the number of files written so far, after each) answers false: a
// cancelled save leaves nothing either. Throws IoError naming the file that
// failed and the reason; none of the new files then remains and the old
// files of those names are as they were.
bool SaveItemsAs(ThumbnailList& list, const std::vector<ItemFile>& files,
                 const std::string& format_name = {},
                 const std::function<bool(int written)>& go_on = nullptr);

// Writes the selected items (in the order of the selection record), or all
// items when `selected_only` is false, as the pages of one TIFF file, each
// page with its item's own record, whose image index becomes the page
// number. Reports through the list's multi-image I/O object: its abort flag
// (cleared at the start, set on failure) and its progress events,
// trunc(k * (100 / c)) after page k of c, then 100 and the finish event.
// The pages go into a temporary file that replaces `path` only when all are
// written; on failure the abort flag is set, the old file stays untouched
// and IoError names the file and the reason. With no page to write no file
// is created and an existing one is left alone.
void WriteTiffPages(ThumbnailList& list, const std::string& path, bool selected_only);

}  // namespace quorrel

#endif  // QUORREL_IMAGEIO_LIST_WRITER_H_
