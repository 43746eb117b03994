#ifndef QUORREL_IMAGEIO_FORMATS_METAFILE_CANVAS_H_
#define QUORREL_IMAGEIO_FORMATS_METAFILE_CANVAS_H_

// A small raster canvas for rendering metafile records: filled polygons
// (alternate or winding), stroked polylines of any width, pixels and scaled
// bitmaps, in a px24RGB picture with a white background. Coordinates are in
// pixels, y down, and may lie anywhere: everything is clipped to the canvas.
// No anti-aliasing.

#include <cstdint>
#include <vector>

#include "core/image_buffer.h"

namespace quorrel {

struct CanvasPoint {
  double x = 0;
  double y = 0;
};

struct CanvasColour {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
};

// 0x00BBGGRR, as metafiles store colours.
inline CanvasColour ColourFromRef(uint32_t ref) {
  return CanvasColour{static_cast<uint8_t>(ref), static_cast<uint8_t>(ref >> 8),
                      static_cast<uint8_t>(ref >> 16)};
}

class MetafileCanvas {
 public:
  // White canvas of width x height, which the caller has checked.
  MetafileCanvas(int32_t width, int32_t height);

  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }

  void FillPolygons(const std::vector<std::vector<CanvasPoint>>& polygons, bool winding,
                    CanvasColour colour);
  // Lines of `width` pixels; widths up to 1.5 give one-pixel lines.
  void StrokePolyline(const std::vector<CanvasPoint>& points, bool closed, double width,
                      CanvasColour colour);
  void SetPixel(double x, double y, CanvasColour colour);
  // Draws the source rectangle of `source` (px24RGB) into the axis-aligned
  // rectangle between the corners, mirrored where the corners are swapped.
  void DrawPicture(ImageBuffer& source, int32_t source_x, int32_t source_y, int32_t source_width,
                   int32_t source_height, CanvasPoint corner0, CanvasPoint corner1);

  // Copies the canvas into `picture` as px24RGB.
  bool CopyTo(ImageBuffer& picture) const;

 private:
  void Span(int32_t y, int32_t x0, int32_t x1, CanvasColour colour);
  void ThinLine(CanvasPoint a, CanvasPoint b, CanvasColour colour);

  int32_t width_;
  int32_t height_;
  std::vector<uint8_t> pixels_;  // blue, green, red
};

// The pen and brush of a metafile's object table (colours as COLORREF:
// red in the low byte).
struct MetafilePen {
  bool visible = true;
  double width = 0;  // logical units; 0 is one pixel
  uint32_t colour = 0;
};
struct MetafileBrush {
  bool visible = true;
  uint32_t colour = 0xFFFFFF;
};

// Points around the ellipse inside the box, for filling and stroking.
std::vector<CanvasPoint> EllipsePoints(CanvasPoint corner0, CanvasPoint corner1);
// The cubic Bezier from p0 through controls c1, c2 to p3 as line points
// after p0.
void AppendBezier(CanvasPoint p0, CanvasPoint c1, CanvasPoint c2, CanvasPoint p3,
                  std::vector<CanvasPoint>& points);

}  // namespace quorrel

#endif  // QUORREL_IMAGEIO_FORMATS_METAFILE_CANVAS_H_
