#ifndef QUORREL_APP_UI_BITMAP_CONVERSION_H_
#define QUORREL_APP_UI_BITMAP_CONVERSION_H_

#include <QImage>

#include "core/image_buffer.h"
#include "core/platform_bitmap.h"

namespace quorrel {

// The toolkit's image of a device bitmap: pf1bit -> Mono and pf8bit ->
// Indexed8 with their colour tables, pf24bit -> BGR888, 32-bit -> RGB32,
// other formats through 24 bits. A null image for an empty bitmap.
QImage ToQImage(const PlatformBitmap& bitmap);

// The device bitmap of a toolkit image: Mono -> pf1bit, Indexed8 and
// Grayscale8 -> pf8bit with their tables, every other format -> pf24bit
// (alpha dropped). An empty bitmap for a null image.
PlatformBitmap FromQImage(const QImage& image);

// The picture of an image buffer as the toolkit draws it: px1g (1 is
// white), px8p with its palette, px8g, px24RGB, px32RGB, other formats
// through a 24-bit copy. A null image for an empty buffer.
QImage BufferToQImage(ImageBuffer& buffer);

}  // namespace quorrel

#endif  // QUORREL_APP_UI_BITMAP_CONVERSION_H_
