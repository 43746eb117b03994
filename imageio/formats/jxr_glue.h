#ifndef QUORREL_IMAGEIO_FORMATS_JXR_GLUE_H_
#define QUORREL_IMAGEIO_FORMATS_JXR_GLUE_H_

// jxrlib's glue interface, for the HD Photo reader and writer. Include it
// last: jxrlib's headers declare global U8, U16 and friends, and min and max
// macros, which are taken back here.

#ifndef __ANSI__
#define __ANSI__
#endif
extern "C" {
#include <JXRGlue.h>
}
#undef min
#undef max

#endif  // QUORREL_IMAGEIO_FORMATS_JXR_GLUE_H_
