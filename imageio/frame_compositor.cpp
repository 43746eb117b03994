/*
 * Composes the frames of an animation onto one 24-bit screen buffer kept across calls, so one
 * compositor must receive a file's frames in order. Compose decides whether a frame can stay as
 * read and checks the pixel budget on the first frame. Draw then disposes of the previous frame's
 * rectangle, creates or enlarges the screen, and blends the new frame over it at its offsets. The
 * blended screen, converted back to the frame's format, replaces the frame.
 */
#include "imageio/frame_compositor.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "imageio/formats/readers.h"

namespace quorrel {
namespace {

ColorValue ValueOf(ColorTriple color) { return MakeColorValue(color.red, color.green, color.blue); }

// A frame in px24RGB for drawing; bilevel frames are expanded here so that
// drawing does not depend on the conversions of other formats.
bool ToRgb(ImageBuffer& frame, ImageBuffer& rgb) {
  if (frame.PixelFormat() == px24RGB) {
    rgb.AssignFrom(frame);
    return true;
  }
  if (frame.PixelFormat() == px1g) {
    if (!rgb.AllocateImage(frame.Width(), frame.Height(), px24RGB)) return false;
    for (int y = 0; y < frame.Height(); ++y) {
      const uint8_t* bits = frame.Scanline(y);
      std::vector<uint8_t> row(bits, bits + frame.RowDataLength());
      uint8_t* out = rgb.Scanline(y);
      for (int x = 0; x < frame.Width(); ++x) {
        // Bits are packed most significant first: x = 10 sits in byte 1 at bit 5. A set bit
        // becomes white (255) and a clear bit becomes black (0).
        const uint8_t value = (row[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
        std::memset(out + 3 * x, value, 3);
      }
    }
    if (frame.HasAlphaPlane()) rgb.AlphaPlane()->AssignFrom(*frame.ExistingAlphaPlane());
    return true;
  }
  rgb.AssignFrom(frame);
  return rgb.ConvertTo(px24RGB);
}

// Paints the part of `rect` inside the screen with `color` and `alpha`.
void FillRect(ImageBuffer& screen, int rect_x, int rect_y, int rect_width, int rect_height,
              ColorTriple color, uint8_t alpha) {
  const int x0 = std::max(0, rect_x);
  const int y0 = std::max(0, rect_y);
  // The sums are taken in 64 bits so that a large offset plus width cannot overflow int. A
  // rectangle lying wholly off screen leaves x1 <= x0 or y1 <= y0 and paints nothing.
  const int x1 = std::min<int64_t>(screen.Width(), int64_t{rect_x} + rect_width);
  const int y1 = std::min<int64_t>(screen.Height(), int64_t{rect_y} + rect_height);
  for (int y = y0; y < y1; ++y) {
    uint8_t* row = screen.Scanline(y);
    for (int x = x0; x < x1; ++x) {
      row[3 * x] = color.blue;
      row[3 * x + 1] = color.green;
      row[3 * x + 2] = color.red;
    }
  }
  ImageBuffer* plane = screen.AlphaPlane();
  for (int y = y0; y < y1; ++y) {
    if (x1 > x0) std::memset(plane->Scanline(y) + x0, alpha, x1 - x0);
  }
}

}  // namespace

FrameCompositor::Outcome FrameCompositor::Compose(int k, int count, ImageBuffer& frame,
                                                  IOParams& params) {
  // The logical screen, enlarged to hold a frame that is larger than it.
  const int width = std::max(params.gif_screen_width, frame.Width());
  const int height = std::max(params.gif_screen_height, frame.Height());
  // Every item shows the logical screen: frames of an animation are drawn
  // on it in turn, and so is a single frame that does not cover it.
  const bool covers_screen = params.gif_x_offset == 0 && params.gif_y_offset == 0 &&
                             frame.Width() == width && frame.Height() == height;
  // With count 0 or 1, a frame at offset 0, 0 that is as large as the screen needs no drawing.
  if (count <= 1 && covers_screen) return Outcome::kAsRead;
  // Every item is a whole screen: the file's claim is known from the first
  // frame on, before the frames are decoded.
  if (k == 0 && !ClaimedPixelsAllowed(int64_t{count} * width * height,
                                      std::to_string(count) + " frames on a screen of " +
                                          std::to_string(width) + " x " + std::to_string(height))) {
    return Outcome::kClaimRefused;
  }
  const PixelFormatValue format = frame.PixelFormat();
  if (!Draw(frame, params, width, height)) return Outcome::kFailed;
  ImageBuffer composed;
  composed.AssignFrom(screen_);
  // When the frame's own format cannot take the screen, the copy is taken again from the 24-bit
  // screen.
  if (format != px24RGB && !composed.ConvertTo(format)) composed.AssignFrom(screen_);
  // When the copy has no alpha plane after conversion, the screen's plane is copied in, so the
  // item keeps the drawn transparency.
  if (!composed.HasAlphaPlane()) composed.AlphaPlane()->AssignFrom(*screen_.AlphaPlane());
  frame.TakeContentFrom(composed);
  return Outcome::kOnScreen;
}

void FrameCompositor::Dispose(ColorTriple background) {
  // Disposal 2 of the frame drawn last puts the background back in its rectangle with alpha 0, so
  // that area reads as transparent again.
  if (previous_disposal_ == 2) {
    FillRect(screen_, previous_.x, previous_.y, previous_.width, previous_.height, background, 0);
  }
}

bool FrameCompositor::Enlarge(int width, int height, ColorTriple background) {
  ImageBuffer larger;
  if (!larger.AllocateImage(width, height, px24RGB)) return false;
  // The new area gets the background colour with alpha 0. The old screen is then copied row by row
  // into the top-left corner, so existing pixels keep their coordinates.
  larger.FillWith(ValueOf(background));
  ImageBuffer* larger_alpha = larger.AlphaPlane();
  larger_alpha->FillWith(0);
  ImageBuffer* alpha = screen_.AlphaPlane();
  for (int y = 0; y < screen_.Height(); ++y) {
    std::memcpy(larger.Scanline(y), screen_.Scanline(y), screen_.RowDataLength());
    std::memcpy(larger_alpha->Scanline(y), alpha->Scanline(y), alpha->RowDataLength());
  }
  screen_.AssignFrom(larger);
  return true;
}

// Draws `frame` (record `params`) on the screen of at least width x height
// pixels; false when the screen cannot be had.
bool FrameCompositor::Draw(ImageBuffer& frame, IOParams& params, int width, int height) {
  const ColorTriple background = params.gif_background;
  // The previous frame is disposed of before this one is drawn; on the first frame there is
  // nothing to dispose of.
  if (!empty_) Dispose(background);
  if (empty_) {
    if (!PixelCountAllowed(width, height) || !screen_.AllocateImage(width, height, px24RGB)) {
      return false;
    }
    screen_.FillWith(ValueOf(background));
    screen_.AlphaPlane()->FillWith(0);
    empty_ = false;
  }
  if (screen_.PixelFormat() != px24RGB && !screen_.ConvertTo(px24RGB)) return false;
  // A later frame larger than the screen enlarges it in each direction only as far as needed, and
  // the existing content is kept.
  if (screen_.Width() < width || screen_.Height() < height) {
    if (!PixelCountAllowed(std::max(width, screen_.Width()), std::max(height, screen_.Height())) ||
        !Enlarge(std::max(width, screen_.Width()), std::max(height, screen_.Height()), background)) {
      return false;
    }
  }
  ImageBuffer rgb;
  if (!ToRgb(frame, rgb)) return false;
  const ImageBuffer* frame_alpha = rgb.ExistingAlphaPlane();
  ImageBuffer* screen_alpha = screen_.AlphaPlane();
  const Rect rect{params.gif_x_offset, params.gif_y_offset, rgb.Width(), rgb.Height()};
  const int x0 = std::max(0, rect.x);
  const int y0 = std::max(0, rect.y);
  const int x1 = std::min<int64_t>(screen_.Width(), int64_t{rect.x} + rect.width);
  const int y1 = std::min<int64_t>(screen_.Height(), int64_t{rect.y} + rect.height);
  // Rows run only over the part of the frame inside the screen, so y - rect.y stays within the
  // frame even when its offset is negative.
  for (int y = y0; y < y1; ++y) {
    const uint8_t* source = rgb.Scanline(y - rect.y);
    std::vector<uint8_t> source_row(source, source + rgb.RowDataLength());
    // Without an alpha plane, every pixel of the frame counts as opaque.
    std::vector<uint8_t> alpha_row(rgb.Width(), 255);
    if (frame_alpha != nullptr) {
      const uint8_t* a = const_cast<ImageBuffer*>(frame_alpha)->Scanline(y - rect.y);
      std::copy(a, a + rgb.Width(), alpha_row.begin());
    }
    uint8_t* target = screen_.Scanline(y);
    for (int x = x0; x < x1; ++x) {
      const int fx = x - rect.x;
      const unsigned a = alpha_row[fx];
      for (int c = 0; c < 3; ++c) {
        // The blend is rounded: source 200 over target 100 with alpha 128 gives (25600 + 12700 +
        // 127) / 255 = 150.
        target[3 * x + c] = static_cast<uint8_t>(
            (source_row[3 * fx + c] * a + target[3 * x + c] * (255 - a) + 127) / 255);
      }
    }
    uint8_t* target_alpha = screen_alpha->Scanline(y);
    for (int x = x0; x < x1; ++x) {
      // The screen's alpha keeps the most opaque value drawn at each pixel.
      target_alpha[x] = std::max(target_alpha[x], alpha_row[x - rect.x]);
    }
  }
  screen_.SetAlphaFull(false);
  previous_ = rect;
  // The frame's disposal is saved for the next call before the record is rewritten to describe the
  // composed screen.
  previous_disposal_ = params.gif_disposal_method;
  params.gif_disposal_method = 2;
  params.gif_x_offset = 0;
  params.gif_y_offset = 0;
  return true;
}

}  // namespace quorrel
