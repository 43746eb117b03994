/*
 * Rasterises metafile drawing onto a white 24-bit canvas stored as blue, green and red bytes.
 * Every drawing path ends in Span, which clips one row's half-open run of pixels. FillPolygons
 * fills between edge crossings at pixel centres. StrokePolyline turns wide pens into quads and
 * octagons filled one at a time, and thin pens into stepped lines. DrawPicture copies the nearest
 * source pixel, points with NaN or infinite coordinates are dropped, and all other points are
 * clamped to kCoordinateLimit before any arithmetic.
 */
#include "imageio/formats/metafile_canvas.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imageio/formats/raster_rows.h"

namespace quorrel {
namespace {

// Far outside any canvas, yet small enough for exact pixel arithmetic.
constexpr double kCoordinateLimit = 1e7;

// Rejects NaN and infinities. FillPolygons skips such a polygon, while StrokePolyline and
// DrawPicture draw nothing.
bool Usable(const CanvasPoint& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

CanvasPoint Clamped(CanvasPoint p) {
  return {std::clamp(p.x, -kCoordinateLimit, kCoordinateLimit),
          std::clamp(p.y, -kCoordinateLimit, kCoordinateLimit)};
}

// direction is +1 for an edge running down (y growing) and -1 for one running up.
// first_row..last_row are the inclusive rows whose centres the edge crosses.
struct Edge {
  double x0, y0, x1, y1;
  int direction;
  int32_t first_row, last_row;
};

}  // namespace

// Three bytes per pixel, all set to 255: a white canvas.
MetafileCanvas::MetafileCanvas(int32_t width, int32_t height)
    : width_(width), height_(height),
      pixels_(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, 255) {}

// Fills the half-open run [x0, x1) on row y, clipped to the canvas. A run that is empty after
// clipping, or on a row outside the canvas, writes nothing.
void MetafileCanvas::Span(int32_t y, int32_t x0, int32_t x1, CanvasColour colour) {
  x0 = std::max(x0, 0);
  x1 = std::min(x1, width_);
  if (y < 0 || y >= height_ || x0 >= x1) return;
  uint8_t* p = pixels_.data() + (static_cast<size_t>(y) * width_ + x0) * 3;
  for (int32_t x = x0; x < x1; ++x, p += 3) {
    p[0] = colour.blue;
    p[1] = colour.green;
    p[2] = colour.red;
  }
}

// The test is negated so NaN fails it too. Coordinates are truncated, so (3.7, 2.2) paints pixel
// (3, 2).
void MetafileCanvas::SetPixel(double x, double y, CanvasColour colour) {
  if (!(x >= 0 && y >= 0 && x < width_ && y < height_)) return;
  const int32_t px = static_cast<int32_t>(x), py = static_cast<int32_t>(y);
  Span(py, px, px + 1, colour);
}

// All polygons share one edge list, so the fill rule applies across them: under alternate filling,
// overlapping polygons cancel.
void MetafileCanvas::FillPolygons(const std::vector<std::vector<CanvasPoint>>& polygons,
                                  bool winding, CanvasColour colour) {
  std::vector<Edge> edges;
  for (const auto& polygon : polygons) {
    // Polygons with fewer than two points are skipped, as are any with an unusable point.
    if (polygon.size() < 2 || !std::all_of(polygon.begin(), polygon.end(), Usable)) continue;
    for (size_t i = 0; i < polygon.size(); ++i) {
      const CanvasPoint a = Clamped(polygon[i]);
      // The modulo adds the closing edge from the last point back to the first.
      const CanvasPoint b = Clamped(polygon[(i + 1) % polygon.size()]);
      // Horizontal edges never cross a row centre, so they are left out.
      if (a.y == b.y) continue;
      Edge e{a.x, a.y, b.x, b.y, b.y > a.y ? 1 : -1, 0, 0};
      const double top = std::min(a.y, b.y), bottom = std::max(a.y, b.y);
      // Rows whose centres lie in [top, bottom).
      const double first = std::max(std::ceil(top - 0.5), 0.0);
      const double last = std::min(std::ceil(bottom - 0.5) - 1, static_cast<double>(height_ - 1));
      // The edge covers no row centre on the canvas.
      if (first > last) continue;
      e.first_row = static_cast<int32_t>(first);
      e.last_row = static_cast<int32_t>(last);
      edges.push_back(e);
    }
  }
  if (edges.empty()) return;
  // Sorted by first row so the sweep can activate edges in order through next.
  std::sort(edges.begin(), edges.end(),
            [](const Edge& a, const Edge& b) { return a.first_row < b.first_row; });
  std::vector<const Edge*> active;
  std::vector<std::pair<double, int>> crossings;
  size_t next = 0;
  for (int32_t row = edges.front().first_row; row < height_; ++row) {
    while (next < edges.size() && edges[next].first_row == row) active.push_back(&edges[next++]);
    active.erase(std::remove_if(active.begin(), active.end(),
                                [row](const Edge* e) { return e->last_row < row; }),
                 active.end());
    if (active.empty()) {
      if (next == edges.size()) break;
      // No edge is active, so the sweep jumps to the next edge's first row; the -1 makes up for
      // the loop's ++row.
      row = edges[next].first_row - 1;
      continue;
    }
    const double centre = row + 0.5;
    crossings.clear();
    for (const Edge* e : active) {
      // x where the edge crosses this row's centre line.
      const double x = e->x0 + (centre - e->y0) * (e->x1 - e->x0) / (e->y1 - e->y0);
      crossings.emplace_back(x, e->direction);
    }
    // Pairs sort by x first, so the crossings run left to right.
    std::sort(crossings.begin(), crossings.end());
    int count = 0;
    // Fills the gaps between neighbouring crossings that the rule counts as inside. Winding sums
    // directions; alternate counts parity.
    for (size_t i = 0; i + 1 < crossings.size(); ++i) {
      count += winding ? crossings[i].second : 1;
      const bool inside = winding ? count != 0 : (count & 1) != 0;
      if (!inside) continue;
      // Pixel x is covered once its centre x + 0.5 reaches the crossing. Crossings 1.2 and 4.6
      // give 1 and 5, so pixels 1 to 4 are filled. The clamp keeps the int conversion small, and
      // Span clips the rest.
      const double from = std::clamp(std::ceil(crossings[i].first - 0.5), -1.0, width_ + 1.0);
      const double to = std::clamp(std::ceil(crossings[i + 1].first - 0.5), -1.0, width_ + 1.0);
      Span(row, static_cast<int32_t>(from), static_cast<int32_t>(to), colour);
    }
  }
}

void MetafileCanvas::ThinLine(CanvasPoint a, CanvasPoint b, CanvasColour colour) {
  // Clip to the canvas with a margin (Liang-Barsky), then step pixel by pixel.
  double t0 = 0, t1 = 1;
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double p[4] = {-dx, dx, -dy, dy};
  // The bounds form a one-pixel margin around the canvas: x within [-1, width + 1] and y within
  // [-1, height + 1].
  const double q[4] = {a.x + 1, width_ + 1 - a.x, a.y + 1, height_ + 1 - a.y};
  for (int i = 0; i < 4; ++i) {
    // A line parallel to this bound lies wholly outside it or wholly within it.
    if (p[i] == 0) {
      if (q[i] < 0) return;
      continue;
    }
    const double t = q[i] / p[i];
    if (p[i] < 0) {
      t0 = std::max(t0, t);
    } else {
      t1 = std::min(t1, t);
    }
  }
  // No part of the line reaches the clip box.
  if (t0 > t1) return;
  const CanvasPoint from{a.x + t0 * dx, a.y + t0 * dy}, to{a.x + t1 * dx, a.y + t1 * dy};
  // Steps follow the longer axis, so neighbouring points differ by at most one pixel on each axis.
  // From (0, 0) to (5, 2) there are 5 steps and 6 pixels.
  const double steps = std::ceil(std::max(std::abs(to.x - from.x), std::abs(to.y - from.y)));
  for (double s = 0; s <= steps; ++s) {
    // A zero-length line paints one pixel.
    const double t = steps > 0 ? s / steps : 0;
    SetPixel(std::floor(from.x + t * (to.x - from.x)), std::floor(from.y + t * (to.y - from.y)),
             colour);
  }
}

void MetafileCanvas::StrokePolyline(const std::vector<CanvasPoint>& points, bool closed,
                                    double width, CanvasColour colour) {
  // Nothing is drawn if the list is empty or any point is unusable.
  if (points.empty() || !std::all_of(points.begin(), points.end(), Usable)) return;
  std::vector<CanvasPoint> line;
  for (const CanvasPoint& p : points) line.push_back(Clamped(p));
  if (closed && line.size() > 2) line.push_back(line.front());
  // Negated so a NaN width also takes the one-pixel path.
  if (!(width > 1.5)) {
    // A single point becomes one dot.
    if (line.size() == 1) SetPixel(line[0].x, line[0].y, colour);
    for (size_t i = 0; i + 1 < line.size(); ++i) ThinLine(line[i], line[i + 1], colour);
    return;
  }
  // Width is capped at 2 * kCoordinateLimit, so half is at most 1e7.
  const double half = std::min(width, 2 * kCoordinateLimit) / 2;
  // Each segment a quad, each joint an octagon. They are convex and painted
  // in one opaque colour, so filling each alone paints their union, and a
  // wide pen along many points costs each shape only its own rows.
  std::vector<std::vector<CanvasPoint>> shapes;
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    const CanvasPoint a = line[i], b = line[i + 1];
    const double length = std::hypot(b.x - a.x, b.y - a.y);
    // A zero-length segment has no direction and would divide by zero. Its joint octagon still
    // marks the point.
    if (length == 0) continue;
    // The normal, scaled to half the width. From (0, 0) to (10, 0) with half 2, n = (0, 2) and the
    // quad is (0, 2), (10, 2), (10, -2), (0, -2).
    const double nx = -(b.y - a.y) / length * half, ny = (b.x - a.x) / length * half;
    shapes.push_back({{a.x + nx, a.y + ny}, {b.x + nx, b.y + ny}, {b.x - nx, b.y - ny},
                      {a.x - nx, a.y - ny}});
  }
  for (const CanvasPoint& p : line) {
    std::vector<CanvasPoint> joint;
    // Eight vertices at radius half, one every 45 degrees.
    for (int k = 0; k < 8; ++k) {
      const double angle = k * M_PI / 4;
      joint.push_back({p.x + half * std::cos(angle), p.y + half * std::sin(angle)});
    }
    shapes.push_back(std::move(joint));
  }
  // One single-polygon list is reused, so each shape is filled alone, as the comment above
  // requires.
  std::vector<std::vector<CanvasPoint>> one(1);
  for (auto& shape : shapes) {
    one[0] = std::move(shape);
    FillPolygons(one, true, colour);
  }
}

// Nearest-neighbour scaling: each covered canvas pixel takes the source pixel under its centre.
void MetafileCanvas::DrawPicture(ImageBuffer& source, int32_t source_x, int32_t source_y,
                                 int32_t source_width, int32_t source_height,
                                 CanvasPoint corner0, CanvasPoint corner1) {
  // Only px24RGB sources are drawn; an empty source or a zero source size draws nothing.
  if (source.IsEmpty() || source.PixelFormat() != px24RGB || !Usable(corner0) ||
      !Usable(corner1) || source_width == 0 || source_height == 0) {
    return;
  }
  corner0 = Clamped(corner0);
  corner1 = Clamped(corner1);
  const double left = std::min(corner0.x, corner1.x), right = std::max(corner0.x, corner1.x);
  const double top = std::min(corner0.y, corner1.y), bottom = std::max(corner0.y, corner1.y);
  // Canvas pixels whose centres lie in [left, right) and [top, bottom), clipped to the canvas.
  // Equal corners give an empty range, so source_index never divides by zero.
  const int32_t x_from = static_cast<int32_t>(std::max(std::ceil(left - 0.5), 0.0));
  const int32_t x_to = static_cast<int32_t>(std::min(std::ceil(right - 0.5), 1.0 * width_));
  const int32_t y_from = static_cast<int32_t>(std::max(std::ceil(top - 0.5), 0.0));
  const int32_t y_to = static_cast<int32_t>(std::min(std::ceil(bottom - 0.5), 1.0 * height_));
  // v is how far the centre lies from `from` toward `to`. Because the corners are used unsorted,
  // swapped corners mirror the copy. With from 10, to 0, centre 2.5, count 8 and start 0, v = 0.75
  // and the index is 6. The result is then held inside the source.
  auto source_index = [](double centre, double from, double to, int32_t start, int32_t count,
                         int32_t limit) {
    const double v = (centre - from) / (to - from);
    const double s = start + std::floor(v * count);
    return static_cast<int32_t>(std::clamp(s, 0.0, limit - 1.0));
  };
  for (int32_t y = y_from; y < y_to; ++y) {
    const int32_t sy = source_index(y + 0.5, corner0.y, corner1.y, source_y, source_height,
                                    source.Height());
    const uint8_t* in = source.Scanline(sy);
    uint8_t* out = pixels_.data() + static_cast<size_t>(y) * width_ * 3;
    for (int32_t x = x_from; x < x_to; ++x) {
      const int32_t sx = source_index(x + 0.5, corner0.x, corner1.x, source_x, source_width,
                                      source.Width());
      std::memcpy(out + 3 * x, in + 3 * sx, 3);
    }
  }
}

bool MetafileCanvas::CopyTo(ImageBuffer& picture) const {
  // Returns false, leaving the canvas untouched, when the picture cannot be allocated.
  if (!AllocateDecodedPicture(picture, width_, height_, px24RGB)) return false;
  const size_t row_bytes = static_cast<size_t>(width_) * 3;
  for (int32_t y = 0; y < height_; ++y) {
    // The canvas rows are tightly packed, so row y starts at y * row_bytes.
    std::memcpy(PictureRow(picture, y), pixels_.data() + y * row_bytes, row_bytes);
  }
  return true;
}

std::vector<CanvasPoint> EllipsePoints(CanvasPoint corner0, CanvasPoint corner1) {
  const double cx = (corner0.x + corner1.x) / 2, cy = (corner0.y + corner1.y) / 2;
  const double rx = std::abs(corner1.x - corner0.x) / 2, ry = std::abs(corner1.y - corner0.y) / 2;
  // The circumference is capped at 1e6 so the int conversion stays in range.
  const double around = std::min(2 * M_PI * std::max(rx, ry), 1e6);
  // About one point per 3 pixels of circumference, held to 16..720. Radius 50 gives 314.16 / 3, so
  // 104 points.
  const int count = std::clamp(static_cast<int>(around / 3), 16, 720);
  std::vector<CanvasPoint> points;
  for (int k = 0; k < count; ++k) {
    const double angle = 2 * M_PI * k / count;
    points.push_back({cx + rx * std::cos(angle), cy + ry * std::sin(angle)});
  }
  return points;
}

// Appends kSteps points for t = 1/16 through 1. p0 itself is not added, and the last point is p3
// exactly, since only d is 1 at t = 1.
void AppendBezier(CanvasPoint p0, CanvasPoint c1, CanvasPoint c2, CanvasPoint p3,
                  std::vector<CanvasPoint>& points) {
  constexpr int kSteps = 16;
  for (int k = 1; k <= kSteps; ++k) {
    const double t = static_cast<double>(k) / kSteps, u = 1 - t;
    // The cubic Bernstein weights, which sum to 1 for every t.
    const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
    points.push_back({a * p0.x + b * c1.x + c * c2.x + d * p3.x,
                      a * p0.y + b * c1.y + c * c2.y + d * p3.y});
  }
}

}  // namespace quorrel
