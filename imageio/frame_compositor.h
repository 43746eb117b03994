#ifndef QUORREL_IMAGEIO_FRAME_COMPOSITOR_H_
#define QUORREL_IMAGEIO_FRAME_COMPOSITOR_H_

#include "core/image_buffer.h"
#include "imageio/io_params.h"

namespace quorrel {

// The compositing hook of the list loader's page loop: draws the frames of
// an animated GIF in turn on the file's logical screen, so that every item
// shows the whole screen as it looks after its frame. Frames are drawn
// with their offsets and transparency; a frame whose disposal method is 2
// gives its rectangle back to the background before the next is drawn.
class FrameCompositor {
 public:
  // What became of a frame handed to Compose.
  enum class Outcome {
    kAsRead,        // the only frame and it covers the screen: kept as read
    kOnScreen,      // the frame now holds the screen as drawn so far
    kClaimRefused,  // first frame: the file's frames on its screen go
                    // beyond the pixel budget (reason recorded)
    kFailed,        // the screen could not be had
  };

  // Frame k of the file's `count` frames, read into `frame` with its record
  // `params`. On kOnScreen `frame` is replaced by the screen in the frame's
  // own pixel format (24-bit when that conversion fails) with its alpha
  // plane; the screen itself stays 24-bit so that later frames lose
  // nothing. The record's offsets and disposal are set to those of a frame
  // that covers the screen.
  Outcome Compose(int k, int count, ImageBuffer& frame, IOParams& params);

 private:
  bool Draw(ImageBuffer& frame, IOParams& params, int width, int height);
  void Dispose(ColorTriple background);
  bool Enlarge(int width, int height, ColorTriple background);

  struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
  };

  ImageBuffer screen_;
  bool empty_ = true;
  Rect previous_;
  int previous_disposal_ = -1;
};

}  // namespace quorrel

#endif  // QUORREL_IMAGEIO_FRAME_COMPOSITOR_H_
