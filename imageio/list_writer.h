#ifndef QUORREL_IMAGEIO_LIST_WRITER_H_
#define QUORREL_IMAGEIO_LIST_WRITER_H_

#include <string>

namespace quorrel {

class ThumbnailList;

// Writes item `index`'s picture to `path` with a copy of the item's own
// parameter record, in the format the extension selects (see ImageIO). The
// item's record is left as it was. Returns false, having written nothing,
// for an index out of range or an extension without a writer. Throws
// IoError when the file cannot be created or written; an old file of that
// name then stays untouched.
bool SaveItemAs(ThumbnailList& list, int index, const std::string& path);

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
