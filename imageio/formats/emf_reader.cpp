// Enhanced metafiles, rendered by our own small renderer into a px24RGB
// picture with a white background. The picture covers the header's frame on
// the reference device (its bounds when the frame is unusable), in device
// pixels, at most 4096 on the long side and within the pixel limit.
//
// Drawn: MOVETOEX, LINETO, RECTANGLE, ROUNDRECT (square corners), ELLIPSE,
// POLYGON, POLYLINE, POLYLINETO, POLYBEZIER, POLYBEZIERTO, POLYPOLYGON and
// POLYPOLYLINE (16 and 32-bit points), SETPIXELV, FILLRGN, paths (BEGINPATH,
// ENDPATH, CLOSEFIGURE, FILLPATH, STROKEPATH, STROKEANDFILLPATH, ABORTPATH),
// and bitmaps of STRETCHDIBITS, BITBLT and STRETCHBLT (every raster
// operation drawn as a copy; BITBLT without a bitmap fills with the brush,
// black or white). State: window and viewport origins and extents, every
// mapping mode, world transforms, the polygon fill mode, pens (CREATEPEN,
// EXTCREATEPEN: solid, any width; PS_NULL draws nothing), solid and hatched
// brushes (hatches drawn solid), stock objects, SAVEDC and RESTOREDC.
// Skipped: text records (EXTTEXTOUTA/W and fonts), clipping, arcs, chords
// and pies, pattern brushes, palettes, colour adjustment, embedded comments
// and every other record.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "imageio/formats/bmp_dib.h"
#include "imageio/formats/byte_reader.h"
#include "imageio/formats/metafile_canvas.h"
#include "imageio/formats/readers.h"

namespace quorrel {
namespace {

constexpr uint32_t kSignature = 0x464D4520;  // " EMF"
// The cap on the output's longer side; ReadEmf scales the picture down to fit it.
constexpr int32_t kMaxSide = 4096;
// The cap on SAVEDC pushes; a save made when the stack is full is ignored.
constexpr size_t kMaxSavedStates = 1024;

// Record type numbers as found in each record's first 32-bit word. Play handles only these and
// skips every other type.
enum Record : uint32_t {
  kHeader = 1, kPolyBezier = 2, kPolygon = 3, kPolyline = 4, kPolyBezierTo = 5,
  kPolylineTo = 6, kPolyPolyline = 7, kPolyPolygon = 8, kSetWindowExtEx = 9,
  kSetWindowOrgEx = 10, kSetViewportExtEx = 11, kSetViewportOrgEx = 12, kEof = 14,
  kSetPixelV = 15, kSetMapMode = 17, kSetPolyFillMode = 19, kSetBkColor = 25, kMoveToEx = 27,
  kSaveDc = 33, kRestoreDc = 34, kSetWorldTransform = 35, kModifyWorldTransform = 36,
  kSelectObject = 37, kCreatePen = 38, kCreateBrushIndirect = 39, kDeleteObject = 40,
  kEllipse = 42, kRectangle = 43, kRoundRect = 44, kLineTo = 54, kBeginPath = 59,
  kEndPath = 60, kCloseFigure = 61, kFillPath = 62, kStrokeAndFillPath = 63, kStrokePath = 64,
  kAbortPath = 68, kFillRgn = 71, kBitBlt = 76, kStretchBlt = 77, kStretchDiBits = 81,
  // The 16-bit point records follow the same order as kPolyBezier through kPolyPolygon.
  // Subtracting kPolyBezier16 and adding kPolyBezier therefore gives the 32-bit counterpart.
  kPolyBezier16 = 85, kPolygon16 = 86, kPolyline16 = 87, kPolyBezierTo16 = 88,
  kPolylineTo16 = 89, kPolyPolyline16 = 90, kPolyPolygon16 = 91, kExtCreatePen = 95,
};

// An object-table entry, keyed by the index given in its create record. Selecting it copies only
// the pen or only the brush, as chosen by is_pen.
struct GdiObject {
  bool is_pen = false;
  MetafilePen pen;
  MetafileBrush brush;
};

// A 2-D affine transform: x' = m11 x + m21 y + dx, y' = m12 x + m22 y + dy.
struct Transform {
  double m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;
  // a.Then(b) applies a first and b second. Example: scale 2 then translate 5 gives m11 2 and dx
  // 5, while translate 5 then scale 2 gives dx 10.
  Transform Then(const Transform& b) const {
    return {m11 * b.m11 + m12 * b.m21, m11 * b.m12 + m12 * b.m22,
            m21 * b.m11 + m22 * b.m21, m21 * b.m12 + m22 * b.m22,
            dx * b.m11 + dy * b.m21 + b.dx, dx * b.m12 + dy * b.m22 + b.dy};
  }
};

// The whole drawing state, copied by SAVEDC and brought back by RESTOREDC, including the pen, the
// brush and the current position.
struct DeviceState {
  int map_mode = 1;  // MM_TEXT
  double window_org_x = 0, window_org_y = 0, window_ext_x = 1, window_ext_y = 1;
  double viewport_org_x = 0, viewport_org_y = 0, viewport_ext_x = 1, viewport_ext_y = 1;
  Transform world;
  MetafilePen pen;
  MetafileBrush brush;
  // True for winding fill, set by SETPOLYFILLMODE 2; false for alternate, even-odd fill.
  bool winding = false;
  CanvasPoint position;  // logical
};

// A subpath already mapped to canvas pixels; closed makes its stroke join the last point back to
// the first.
struct Figure {
  std::vector<CanvasPoint> points;  // canvas pixels
  bool closed = false;
};

// A record's fields, each read only when it lies inside the record.
class RecordView {
 public:
  explicit RecordView(ByteSpan bytes) : bytes_(bytes) {}
  size_t Size() const { return bytes_.size(); }
  ByteSpan Bytes() const { return bytes_; }
  // Checking offset first and then comparing count with size - offset avoids forming offset +
  // count, which could overflow.
  bool Has(uint64_t offset, uint64_t count) const {
    return offset <= bytes_.size() && count <= bytes_.size() - offset;
  }
  uint32_t U32(size_t offset) const {
    return Has(offset, 4) ? LoadU32Le(bytes_.data() + offset) : 0;
  }
  int32_t I32(size_t offset) const { return static_cast<int32_t>(U32(offset)); }
  int16_t I16(size_t offset) const {
    return Has(offset, 2) ? static_cast<int16_t>(LoadU16Le(bytes_.data() + offset)) : 0;
  }
  // Reinterprets the 32 bits as a float through memcpy; a field outside the record reads as bits
  // 0, which is 0.0f.
  float F32(size_t offset) const {
    const uint32_t raw = U32(offset);
    float value;
    std::memcpy(&value, &raw, 4);
    return value;
  }

 private:
  ByteSpan bytes_;
};

// Plays records in order against one DeviceState. Every logical point is mapped through the world,
// page and canvas transforms into canvas pixels before it is drawn. While a path is open, shapes
// are collected into path_ instead of being drawn.
class EmfRenderer {
 public:
  EmfRenderer(ByteSpan data, MetafileCanvas& canvas, double origin_x, double origin_y,
              double scale_x, double scale_y, double device_per_mm_x, double device_per_mm_y)
      : data_(data), canvas_(canvas), origin_x_(origin_x), origin_y_(origin_y),
        scale_x_(scale_x), scale_y_(scale_y), per_mm_x_(device_per_mm_x),
        per_mm_y_(device_per_mm_y) {}

  // False when a record's size runs past the data or the data ends inside
  // a record.
  bool Run();

 private:
  void Play(uint32_t type, const RecordView& r);

  Transform PageToDevice() const;
  Transform Total() const;
  CanvasPoint Map(CanvasPoint logical) const;
  double PenPixels() const;

  std::vector<CanvasPoint> ReadPoints(const RecordView& r, size_t offset, uint32_t count,
                                      bool short_points, bool* ok) const;
  void Points(uint32_t type, const RecordView& r);
  void PolyPoints(uint32_t type, const RecordView& r);
  void Shape(const std::vector<CanvasPoint>& logical, bool closed);
  void AddToPath(std::vector<CanvasPoint> points, bool closed, bool continues);
  void FinishPath(bool fill, bool stroke);
  void DrawFigures(const std::vector<Figure>& figures, bool fill, bool stroke);
  void SelectObject(uint32_t index);
  void Bitmap(uint32_t type, const RecordView& r);
  void FillRegion(const RecordView& r);

  ByteSpan data_;
  MetafileCanvas& canvas_;
  // origin is the picture's top-left in device pixels, scale is output pixels per device pixel,
  // and per_mm is device pixels per millimetre, which the metric and English map modes use.
  double origin_x_, origin_y_, scale_x_, scale_y_, per_mm_x_, per_mm_y_;
  DeviceState state_;
  std::vector<DeviceState> saved_;
  std::unordered_map<uint32_t, GdiObject> objects_;
  bool in_path_ = false;
  std::vector<Figure> path_;
};

bool EmfRenderer::Run() {
  size_t position = 0;
  // Each record needs 8 bytes for its type and size; fewer bytes left end the loop.
  while (data_.size() - position >= 8) {
    const uint32_t type = LoadU32Le(data_.data() + position);
    const uint32_t size = LoadU32Le(data_.data() + position + 4);
    // A size under 8 would not advance the position. The size must also be a multiple of 4 and fit
    // the remaining data, so position never passes the end.
    if (size < 8 || size % 4 != 0 || size > data_.size() - position) return false;
    // Nothing after the EOF record is read.
    if (type == kEof) return true;
    Play(type, RecordView(data_.subspan(position, size)));
    position += size;
  }
  // A file may end without EOF, but not inside a record.
  return position == data_.size();
}

// Builds the window-to-viewport mapping of the current map mode as a scale plus an offset: device
// = viewport_org + (logical - window_org) × scale.
Transform EmfRenderer::PageToDevice() const {
  const DeviceState& s = state_;
  double sx = 1, sy = 1;
  switch (s.map_mode) {
    // Example: window extents 100, -100 and viewport extents 400, 200 give sx 4 and sy -2. Both
    // then take magnitude 2, so sx is 2 and sy is -2.
    case 7:  // MM_ISOTROPIC: one scale, each axis keeping its sign
    case 8: {  // MM_ANISOTROPIC
      // A zero window extent falls back to scale 1 instead of dividing by zero.
      sx = s.window_ext_x != 0 ? s.viewport_ext_x / s.window_ext_x : 1;
      sy = s.window_ext_y != 0 ? s.viewport_ext_y / s.window_ext_y : 1;
      if (s.map_mode == 7) {
        const double m = std::min(std::abs(sx), std::abs(sy));
        sx = std::copysign(m, sx);
        sy = std::copysign(m, sy);
      }
      break;
    }
    case 2: case 3: case 4: case 5: case 6: {
      // Metric and English units, y up.
      static constexpr double kMillimetres[] = {0.1, 0.01, 0.254, 0.0254, 25.4 / 1440};
      const double mm = kMillimetres[s.map_mode - 2];
      sx = mm * per_mm_x_;
      sy = -mm * per_mm_y_;
      break;
    }
    // MM_TEXT and any unrecognised mode keep scale 1, so only the origins shift points.
    default: break;
  }
  return Transform{sx, 0, 0, sy, s.viewport_org_x - s.window_org_x * sx,
                   s.viewport_org_y - s.window_org_y * sy};
}

Transform EmfRenderer::Total() const {
  // Subtracts the picture's device-pixel origin and then scales to output pixels.
  const Transform canvas{scale_x_, 0, 0, scale_y_, -origin_x_ * scale_x_, -origin_y_ * scale_y_};
  // Applied in the order world, then page, then canvas, following the Then convention.
  return state_.world.Then(PageToDevice()).Then(canvas);
}

CanvasPoint EmfRenderer::Map(CanvasPoint p) const {
  const Transform t = Total();
  return {p.x * t.m11 + p.y * t.m21 + t.dx, p.x * t.m12 + p.y * t.m22 + t.dy};
}

double EmfRenderer::PenPixels() const {
  const Transform t = Total();
  // The pen width scales by the square root of the transform's area factor. With axis scales 2 and
  // 8, a pen of width 3 becomes 3 × 4 = 12 pixels.
  const double scale = std::sqrt(std::abs(t.m11 * t.m22 - t.m12 * t.m21));
  return state_.pen.width * scale;
}

std::vector<CanvasPoint> EmfRenderer::ReadPoints(const RecordView& r, size_t offset,
                                                 uint32_t count, bool short_points,
                                                 bool* ok) const {
  // Computed in 64 bits, so a huge count cannot wrap before the bounds check; when the check
  // fails, ok is false and the result is empty.
  const uint64_t bytes = static_cast<uint64_t>(count) * (short_points ? 4 : 8);
  *ok = r.Has(offset, bytes);
  std::vector<CanvasPoint> points;
  if (!*ok) return points;
  points.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = offset + i * (short_points ? 4u : 8u);
    if (short_points) {
      points.push_back({static_cast<double>(r.I16(at)), static_cast<double>(r.I16(at + 2))});
    } else {
      points.push_back({static_cast<double>(r.I32(at)), static_cast<double>(r.I32(at + 4))});
    }
  }
  return points;
}

// Each cubic takes three control points and starts from the last point produced so far; one or two
// leftover points are dropped. Example: a start plus 7 points draws two curves and ignores the
// seventh point.
std::vector<CanvasPoint> Flattened(CanvasPoint start, const std::vector<CanvasPoint>& controls) {
  std::vector<CanvasPoint> points{start};
  for (size_t i = 0; i + 2 < controls.size(); i += 3) {
    AppendBezier(points.back(), controls[i], controls[i + 1], controls[i + 2], points);
  }
  return points;
}

void EmfRenderer::Points(uint32_t type, const RecordView& r) {
  const bool short_points = type >= kPolyBezier16;
  bool ok = false;
  // Point records hold the bounds at 8, the count at 24 and the points from 28.
  auto logical = ReadPoints(r, 28, r.U32(24), short_points, &ok);
  if (!ok || logical.empty()) return;
  // Maps a 16-bit record type onto its 32-bit base so one switch serves both.
  const uint32_t base = short_points ? type - kPolyBezier16 + kPolyBezier : type;
  std::vector<CanvasPoint> mapped;
  for (const CanvasPoint& p : logical) mapped.push_back(Map(p));
  switch (base) {
    case kPolygon:
      if (in_path_) {
        AddToPath(mapped, true, false);
      } else {
        DrawFigures({Figure{mapped, true}}, true, true);
      }
      break;
    case kPolyline:
      if (in_path_) {
        AddToPath(mapped, false, false);
      } else {
        DrawFigures({Figure{mapped, false}}, false, true);
      }
      break;
    case kPolyBezier: {
      // The first point only starts the curve; the rest are taken three at a time as controls.
      const CanvasPoint start = mapped.front();
      mapped.erase(mapped.begin());
      auto line = Flattened(start, mapped);
      if (in_path_) {
        AddToPath(line, false, false);
      } else {
        DrawFigures({Figure{line, false}}, false, true);
      }
      break;
    }
    case kPolylineTo:
    case kPolyBezierTo: {
      // The To variants start from the current position, which then moves to the last logical
      // point given.
      const CanvasPoint start = Map(state_.position);
      auto line = base == kPolylineTo ? mapped : Flattened(start, mapped);
      // Polylines need the start added here; Flattened already begins with it.
      if (base == kPolylineTo) line.insert(line.begin(), start);
      state_.position = logical.back();
      if (in_path_) {
        line.erase(line.begin());
        AddToPath(line, false, true);
      } else {
        DrawFigures({Figure{line, false}}, false, true);
      }
      break;
    }
    default: break;
  }
}

// The layout is a polygon count at 24, a total point count at 28, one point count per polygon from
// 32, then all the points.
void EmfRenderer::PolyPoints(uint32_t type, const RecordView& r) {
  const bool short_points = type >= kPolyBezier16;
  const uint32_t polygons = r.U32(24), total = r.U32(28);
  if (!r.Has(32, static_cast<uint64_t>(polygons) * 4)) return;
  bool ok = false;
  const auto logical =
      ReadPoints(r, 32 + static_cast<size_t>(polygons) * 4, total, short_points, &ok);
  if (!ok) return;
  const bool closed = type == kPolyPolygon || type == kPolyPolygon16;
  std::vector<Figure> figures;
  size_t next = 0;
  for (uint32_t i = 0; i < polygons; ++i) {
    const uint32_t count = r.U32(32 + 4 * static_cast<size_t>(i));
    // A count that runs past the points read abandons the whole record without drawing. Points
    // beyond the sum of the counts are ignored.
    if (count > logical.size() - next) return;
    Figure figure{{}, closed};
    for (uint32_t k = 0; k < count; ++k) figure.points.push_back(Map(logical[next++]));
    figures.push_back(std::move(figure));
  }
  if (in_path_) {
    for (Figure& f : figures) AddToPath(std::move(f.points), closed, false);
  } else {
    // All figures are filled in one FillPolygons call, so the fill mode applies across them, and
    // only polygons are filled.
    DrawFigures(figures, closed, true);
  }
}

// Rectangles and ellipses arrive here closed; inside a path each becomes one new figure.
void EmfRenderer::Shape(const std::vector<CanvasPoint>& logical, bool closed) {
  std::vector<CanvasPoint> mapped;
  for (const CanvasPoint& p : logical) mapped.push_back(Map(p));
  if (in_path_) {
    AddToPath(mapped, closed, false);
  } else {
    DrawFigures({Figure{mapped, closed}}, closed, true);
  }
}

// With continues, the points extend the last figure if it is still open; otherwise a new figure
// starts at the mapped current position. Without continues, the points always form a new figure.
void EmfRenderer::AddToPath(std::vector<CanvasPoint> points, bool closed, bool continues) {
  if (continues && !path_.empty() && !path_.back().closed) {
    auto& last = path_.back().points;
    last.insert(last.end(), points.begin(), points.end());
    return;
  }
  if (continues) points.insert(points.begin(), Map(state_.position));
  path_.push_back(Figure{std::move(points), closed});
}

// Fills first and strokes after, so the outline lies on top of the fill. An invisible brush or pen
// skips its step, and each figure is stroked on its own according to its own closed flag.
void EmfRenderer::DrawFigures(const std::vector<Figure>& figures, bool fill, bool stroke) {
  if (fill && state_.brush.visible) {
    std::vector<std::vector<CanvasPoint>> polygons;
    for (const Figure& f : figures) polygons.push_back(f.points);
    canvas_.FillPolygons(polygons, state_.winding, ColourFromRef(state_.brush.colour));
  }
  if (stroke && state_.pen.visible) {
    const double width = PenPixels();
    for (const Figure& f : figures) {
      canvas_.StrokePolyline(f.points, f.closed, width, ColourFromRef(state_.pen.colour));
    }
  }
}

// Draws the collected figures, discards them and leaves path mode.
void EmfRenderer::FinishPath(bool fill, bool stroke) {
  DrawFigures(path_, fill, stroke);
  path_.clear();
  in_path_ = false;
}

// A set high bit selects a stock object by its low bits. Values 0 to 4 are solid brushes from
// white to black, 5 is the null brush, 6 and 7 are white and black pens of width 0, and 8 is the
// null pen. Values 18 and 19 give a fixed white brush and black pen. Every other stock value
// leaves the state unchanged.
void EmfRenderer::SelectObject(uint32_t index) {
  if (index & 0x80000000u) {
    const uint32_t stock = index & 0x7FFFFFFFu;
    static constexpr uint32_t kGreys[] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0x000000};
    if (stock <= 4) state_.brush = MetafileBrush{true, kGreys[stock]};
    if (stock == 5) state_.brush.visible = false;
    if (stock == 6) state_.pen = MetafilePen{true, 0, 0xFFFFFF};
    if (stock == 7) state_.pen = MetafilePen{true, 0, 0};
    if (stock == 8) state_.pen.visible = false;
    if (stock == 18) state_.brush = MetafileBrush{true, 0xFFFFFF};  // DC_BRUSH
    if (stock == 19) state_.pen = MetafilePen{true, 0, 0};          // DC_PEN
    return;
  }
  const auto found = objects_.find(index);
  // An unknown or deleted index leaves the selection unchanged. Selection copies the object, so
  // deleting it later does not affect the current pen or brush.
  if (found == objects_.end()) return;
  if (found->second.is_pen) {
    state_.pen = found->second.pen;
  } else {
    state_.brush = found->second.brush;
  }
}

void EmfRenderer::Bitmap(uint32_t type, const RecordView& r) {
  int32_t dest_x, dest_y, dest_w, dest_h, src_x, src_y, src_w, src_h;
  uint32_t bmi_offset, bmi_size, bits_offset;
  // STRETCHDIBITS holds the destination corner at 24, the source rectangle from 32, the bitmap
  // header and bits offsets from 48, and the destination size at 72.
  if (type == kStretchDiBits) {
    if (!r.Has(0, 80)) return;
    dest_x = r.I32(24), dest_y = r.I32(28), src_x = r.I32(32), src_y = r.I32(36);
    src_w = r.I32(40), src_h = r.I32(44);
    bmi_offset = r.U32(48), bmi_size = r.U32(52), bits_offset = r.U32(56);
    dest_w = r.I32(72), dest_h = r.I32(76);
  } else {
    // BITBLT has no source size and copies at the destination size. STRETCHBLT adds the source
    // size at 100 and 104, so it needs 8 more bytes.
    if (!r.Has(0, type == kStretchBlt ? 108 : 100)) return;
    dest_x = r.I32(24), dest_y = r.I32(28), dest_w = r.I32(32), dest_h = r.I32(36);
    src_x = r.I32(44), src_y = r.I32(48);
    bmi_offset = r.U32(84), bmi_size = r.U32(88), bits_offset = r.U32(92);
    src_w = type == kStretchBlt ? r.I32(100) : dest_w;
    src_h = type == kStretchBlt ? r.I32(104) : dest_h;
  }
  // The destination is filled as the box spanned by the two mapped corners.
  const CanvasPoint corner0 = Map({1.0 * dest_x, 1.0 * dest_y});
  const CanvasPoint corner1 = Map({1.0 * dest_x + dest_w, 1.0 * dest_y + dest_h});
  if (bmi_size == 0) {
    // No bitmap: the raster operation alone.
    const uint32_t rop = r.U32(40);
    CanvasColour colour = ColourFromRef(state_.brush.colour);
    if (rop == 0x00000042) colour = {0, 0, 0};
    if (rop == 0x00FF0062) colour = {255, 255, 255};
    if (rop == 0x00F00021 && !state_.brush.visible) return;
    canvas_.FillPolygons({{corner0, {corner1.x, corner0.y}, corner1, {corner0.x, corner1.y}}},
                         false, colour);
    return;
  }
  if (!r.Has(bmi_offset, bmi_size) || bits_offset > r.Size()) return;
  ImageBuffer source;
  IOParams params;
  if (!DecodeDib(r.Bytes(), bmi_offset, bits_offset, DibKind::kBitmapFile, source, params)) return;
  if (source.PixelFormat() != px24RGB && !source.ConvertTo(px24RGB)) return;
  // Source rows count from the bottom of a bottom-up bitmap.
  const int32_t dib_height = r.I32(bmi_offset + 8);
  if (dib_height > 0) src_y = source.Height() - src_y - src_h;
  canvas_.DrawPicture(source, src_x, src_y, src_w, src_h, corner0, corner1);
}

void EmfRenderer::FillRegion(const RecordView& r) {
  // Bounds, region data size, brush, then RGNDATA: a 32-byte header with the
  // rectangle count, then the rectangles.
  const auto found = objects_.find(r.U32(28));
  // Uses the brush named at 28 when the table holds a brush under that index, and otherwise the
  // selected brush.
  MetafileBrush brush = state_.brush;
  if (found != objects_.end() && !found->second.is_pen) brush = found->second.brush;
  if (!brush.visible) return;
  // The rectangle count is the second field of the RGNDATA header, which starts at 32, and the
  // rectangles follow that 32-byte header at 64.
  const uint32_t count = r.U32(32 + 8);
  if (!r.Has(64, static_cast<uint64_t>(count) * 16)) return;
  std::vector<std::vector<CanvasPoint>> rectangles;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = 64 + 16 * static_cast<size_t>(i);
    const double l = r.I32(at), t = r.I32(at + 4), rt = r.I32(at + 8), b = r.I32(at + 12);
    // Each corner is mapped on its own, so a rotating world transform yields a rotated
    // quadrilateral.
    rectangles.push_back({Map({l, t}), Map({rt, t}), Map({rt, b}), Map({l, b})});
  }
  // Winding fill makes overlapping rectangles fill as their union.
  canvas_.FillPolygons(rectangles, true, ColourFromRef(brush.colour));
}

void EmfRenderer::Play(uint32_t type, const RecordView& r) {
  DeviceState& s = state_;
  switch (type) {
    // Fields follow the 8-byte type and size; a record too short to hold them reads them as 0.
    case kSetWindowExtEx: s.window_ext_x = r.I32(8), s.window_ext_y = r.I32(12); break;
    case kSetWindowOrgEx: s.window_org_x = r.I32(8), s.window_org_y = r.I32(12); break;
    case kSetViewportExtEx: s.viewport_ext_x = r.I32(8), s.viewport_ext_y = r.I32(12); break;
    case kSetViewportOrgEx: s.viewport_org_x = r.I32(8), s.viewport_org_y = r.I32(12); break;
    // The mode is stored as given; values PageToDevice does not recognise behave like MM_TEXT.
    case kSetMapMode: s.map_mode = static_cast<int>(r.U32(8)); break;
    case kSetPolyFillMode: s.winding = r.U32(8) == 2; break;
    case kSetBkColor: break;  // only text and hatch backgrounds use it
    case kMoveToEx:
      s.position = {1.0 * r.I32(8), 1.0 * r.I32(12)};
      // Inside a path, MOVETOEX starts a new open one-point figure that later LINETO and
      // POLYLINETO records extend.
      if (in_path_) path_.push_back(Figure{{Map(s.position)}, false});
      break;
    case kLineTo: {
      const CanvasPoint to{1.0 * r.I32(8), 1.0 * r.I32(12)};
      if (in_path_) {
        AddToPath({Map(to)}, false, true);
      } else {
        DrawFigures({Figure{{Map(s.position), Map(to)}, false}}, false, true);
      }
      s.position = to;
      break;
    }
    case kRectangle: case kRoundRect: case kEllipse: {
      // Coordinates are logical left, top, right and bottom. ROUNDRECT's corner sizes are not
      // read, so it is drawn as a plain rectangle.
      const double l = r.I32(8), t = r.I32(12), rt = r.I32(16), b = r.I32(20);
      if (type == kEllipse) {
        Shape(EllipsePoints({l, t}, {rt, b}), true);
      } else {
        Shape({{l, t}, {rt, t}, {rt, b}, {l, b}}, true);
      }
      break;
    }
    case kSetPixelV: {
      const CanvasPoint p = Map({1.0 * r.I32(8), 1.0 * r.I32(12)});
      // The mapped point is floored to the pixel it falls in.
      canvas_.SetPixel(std::floor(p.x), std::floor(p.y), ColourFromRef(r.U32(16)));
      break;
    }
    case kPolyBezier: case kPolygon: case kPolyline: case kPolyBezierTo: case kPolylineTo:
    case kPolyBezier16: case kPolygon16: case kPolyline16: case kPolyBezierTo16:
    case kPolylineTo16:
      Points(type, r);
      break;
    case kPolyPolyline: case kPolyPolygon: case kPolyPolyline16: case kPolyPolygon16:
      PolyPoints(type, r);
      break;
    case kSaveDc:
      // Saves made once the stack is full are dropped.
      if (saved_.size() < kMaxSavedStates) saved_.push_back(s);
      break;
    case kRestoreDc: {
      // A negative count goes back relative to the newest state.
      const int32_t which = r.I32(8);
      // Example: with 5 saved states, -2 shrinks the stack to 4, restores the fourth state and
      // leaves 3 saved. Non-negative values and counts deeper than the stack are ignored.
      if (which >= 0 || static_cast<size_t>(-static_cast<int64_t>(which)) > saved_.size()) break;
      saved_.resize(saved_.size() - static_cast<size_t>(-static_cast<int64_t>(which)) + 1);
      state_ = saved_.back();
      saved_.pop_back();
      break;
    }
    case kSetWorldTransform: case kModifyWorldTransform: {
      // Six floats at offsets 8 to 31.
      if (!r.Has(8, 24)) break;
      const Transform t{r.F32(8), r.F32(12), r.F32(16), r.F32(20), r.F32(24), r.F32(28)};
      // A NaN or infinity in any element, or a sum of finite elements that overflows, rejects the
      // whole record.
      if (!std::isfinite(t.m11 + t.m12 + t.m21 + t.m22 + t.dx + t.dy)) break;
      // Mode 1 resets to identity, mode 2 applies t before the current world transform, mode 3
      // applies it after, and mode 4 replaces it.
      const uint32_t mode = type == kSetWorldTransform ? 4 : r.U32(32);
      if (mode == 1) s.world = Transform{};
      if (mode == 2) s.world = t.Then(s.world);
      if (mode == 3) s.world = s.world.Then(t);
      if (mode == 4) s.world = t;
      break;
    }
    case kCreatePen: {
      // The fields are the index at 8, the style at 12, the width at 16 and the colour at 24. A
      // style whose low four bits are 5 (PS_NULL) gives an invisible pen.
      GdiObject pen{true, MetafilePen{(r.U32(12) & 0xF) != 5, 1.0 * r.I32(16), r.U32(24)}, MetafileBrush{}};
      // Creating an object under an index already in use replaces the earlier object.
      objects_[r.U32(8)] = pen;
      break;
    }
    case kExtCreatePen: {
      // The fields are the style at 28, the width at 32, the brush style at 36 and the colour at
      // 40.
      GdiObject pen{true, MetafilePen{(r.U32(28) & 0xF) != 5, 1.0 * r.U32(32), r.U32(40)}, MetafileBrush{}};
      if (r.U32(36) == 1) pen.pen.visible = false;  // a null brush draws nothing
      objects_[r.U32(8)] = pen;
      break;
    }
    case kCreateBrushIndirect: {
      // Brush style 1 (BS_NULL) hides the brush; any other style fills solid with the colour at
      // 16.
      GdiObject brush{false, MetafilePen{}, MetafileBrush{r.U32(12) != 1, r.U32(16)}};
      objects_[r.U32(8)] = brush;
      break;
    }
    case kSelectObject: SelectObject(r.U32(8)); break;
    case kDeleteObject: objects_.erase(r.U32(8)); break;
    // Starting a path discards any figures not yet filled or stroked.
    case kBeginPath: path_.clear(); in_path_ = true; break;
    // The figures stay in path_ for a later FILLPATH, STROKEPATH or STROKEANDFILLPATH, and drawing
    // in between goes straight to the canvas.
    case kEndPath: in_path_ = false; break;
    case kAbortPath: path_.clear(); in_path_ = false; break;
    case kCloseFigure:
      if (!path_.empty()) path_.back().closed = true;
      break;
    case kFillPath: FinishPath(true, false); break;
    case kStrokePath: FinishPath(false, true); break;
    case kStrokeAndFillPath: FinishPath(true, true); break;
    case kFillRgn: FillRegion(r); break;
    case kBitBlt: case kStretchBlt: case kStretchDiBits: Bitmap(type, r); break;
    default: break;
  }
}

// Right and bottom are exclusive, so width = right - left.
struct Rect {
  int64_t left = 0, top = 0, right = 0, bottom = 0;
  bool Usable() const { return right > left && bottom > top; }
};

}  // namespace

bool ReadEmf(ByteSpan data, ImageBuffer& picture, IOParams& params) {
  // The header record: type 1, then bounds (device pixels, inclusive), frame
  // (0.01 mm), the signature at 40, and at 72 and 80 the reference device's
  // size in pixels and millimetres.
  if (data.size() < 88 || LoadU32Le(data.data()) != kHeader) return false;
  const uint32_t header_size = LoadU32Le(data.data() + 4);
  if (header_size < 88 || header_size > data.size() || LoadU32Le(data.data() + 40) != kSignature) {
    return false;
  }
  auto i32 = [&](size_t at) { return static_cast<int64_t>(static_cast<int32_t>(LoadU32Le(data.data() + at))); };
  // The header's bounds are inclusive, so adding 1 makes right and bottom exclusive: bounds 0 to
  // 99 give width 100.
  const Rect bounds{i32(8), i32(12), i32(16) + 1, i32(20) + 1};
  const Rect frame{i32(24), i32(28), i32(32), i32(36)};
  const int64_t device_w = i32(72), device_h = i32(76), mm_w = i32(80), mm_h = i32(84);
  const bool device_known = device_w > 0 && device_h > 0 && mm_w > 0 && mm_h > 0;
  // Without a usable reference device this assumes 96 pixels per inch, which is about 3.78 per mm.
  const double per_mm_x = device_known ? static_cast<double>(device_w) / mm_w : 96 / 25.4;
  const double per_mm_y = device_known ? static_cast<double>(device_h) / mm_h : 96 / 25.4;

  double left, top, width, height;
  if (frame.Usable() && device_known) {
    // Example: a frame 2540 units wide is 25.4 mm, and at 96 / 25.4 pixels per mm that gives 96
    // device pixels.
    left = frame.left / 100.0 * per_mm_x;
    top = frame.top / 100.0 * per_mm_y;
    width = (frame.right - frame.left) / 100.0 * per_mm_x;
    height = (frame.bottom - frame.top) / 100.0 * per_mm_y;
  } else if (bounds.Usable()) {
    left = static_cast<double>(bounds.left);
    top = static_cast<double>(bounds.top);
    width = static_cast<double>(bounds.right - bounds.left);
    height = static_cast<double>(bounds.bottom - bounds.top);
  } else {
    return false;
  }
  // Written in negated form so that a NaN size also fails.
  if (!(width >= 0.5 && height >= 0.5)) return false;
  // Fit the long side and the pixel limit.
  double fit = std::min(1.0, kMaxSide / std::max(width, height));
  const double limit = static_cast<double>(MaxReadablePixels());
  // If the picture is still over the pixel limit, fit is chosen so that width × height × fit²
  // equals the limit.
  if (width * fit * height * fit > limit) fit = std::sqrt(limit / (width * height));
  const int32_t out_w = std::max<int32_t>(1, static_cast<int32_t>(std::lround(width * fit)));
  const int32_t out_h = std::max<int32_t>(1, static_cast<int32_t>(std::lround(height * fit)));
  if (!PixelCountAllowed(out_w, out_h)) return false;

  MetafileCanvas canvas(out_w, out_h);
  // Each axis gets its own scale out / width, so the canvas maps exactly onto the rounded output
  // size.
  EmfRenderer renderer(data, canvas, left, top, out_w / width, out_h / height, per_mm_x, per_mm_y);
  if (!renderer.Run()) return false;
  if (!canvas.CopyTo(picture)) return false;
  params.width = out_w;
  params.height = out_h;
  params.bits_per_sample = 8;
  params.samples_per_pixel = 3;
  // Device pixels per inch times fit. Example: a 96 dpi device with fit 0.5 gives 48.
  params.dpi_x = params.dpi_y = static_cast<int>(std::lround(per_mm_x * 25.4 * fit));
  return true;
}

}  // namespace quorrel
