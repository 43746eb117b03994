// Windows metafiles (WMF), rendered by our own small renderer into a px24RGB
// picture with a white background. A placeable file's bounding box, in its
// units per inch, gives the size at 96 dots per inch; a file without that
// header takes its first window extent as pixels. At most 4096 on the long
// side and within the pixel limit. The window (SETWINDOWORG, SETWINDOWEXT)
// maps onto the whole picture; viewport records are ignored.
//
// Drawn: MOVETO, LINETO, RECTANGLE, ROUNDRECT (square corners), ELLIPSE,
// POLYGON, POLYLINE, POLYPOLYGON, SETPIXEL, and the bitmaps of STRETCHDIB,
// DIBSTRETCHBLT and DIBBITBLT (drawn as copies). State: pens (solid, any
// width; PS_NULL draws nothing), solid and hatched brushes (hatches solid),
// the object table with its slot reuse, SELECTOBJECT, DELETEOBJECT, the
// polygon fill mode, SAVEDC and RESTOREDC.
// Skipped: text (TEXTOUT, EXTTEXTOUT and fonts), arcs, chords and pies,
// regions and clipping, pattern brushes, palettes, escapes and every other
// record.

#include <algorithm>
#include <cmath>
#include <vector>

#include "imageio/formats/bmp_dib.h"
#include "imageio/formats/byte_reader.h"
#include "imageio/formats/metafile_canvas.h"
#include "imageio/formats/readers.h"

namespace quorrel {
namespace {

constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr size_t kPlaceableSize = 22;
constexpr size_t kHeaderSize = 18;
constexpr double kMaxSide = 4096;
constexpr size_t kMaxObjects = 65535;
constexpr size_t kMaxSavedStates = 1024;

enum Function : uint16_t {
  kEof = 0x0000, kSaveDc = 0x001E, kSetBkColor = 0x0201, kSetMapMode = 0x0103,
  kSetPolyFillMode = 0x0106, kRestoreDc = 0x0127, kSelectObject = 0x012D,
  kDeleteObject = 0x01F0, kSetWindowOrg = 0x020B, kSetWindowExt = 0x020C, kLineTo = 0x0213,
  kMoveTo = 0x0214, kCreatePen = 0x02FA, kCreateBrush = 0x02FC, kPolygon = 0x0324,
  kPolyline = 0x0325, kEllipse = 0x0418, kRectangle = 0x041B, kSetPixel = 0x041F,
  kPolyPolygon = 0x0538, kRoundRect = 0x061C, kDibBitBlt = 0x0940, kDibStretchBlt = 0x0B41,
  kStretchDib = 0x0F43,
  // Records that take a slot in the object table without being drawn with.
  kCreatePalette = 0x00F7, kCreatePatternBrush = 0x01F9, kDibCreatePatternBrush = 0x0142,
  kCreateFont = 0x02FB, kCreateRegion = 0x06FF,
};

struct GdiObject {
  enum Kind { kNone, kPen, kBrush, kOther } kind = kNone;
  MetafilePen pen;
  MetafileBrush brush;
};

struct DeviceState {
  double window_org_x = 0, window_org_y = 0, window_ext_x = 1, window_ext_y = 1;
  MetafilePen pen;
  MetafileBrush brush;
  bool winding = false;
  CanvasPoint position;
};

// A record's parameters: 16-bit words after the size and function.
class Params {
 public:
  explicit Params(ByteSpan record) : record_(record) {}
  size_t Words() const { return (record_.size() - 6) / 2; }
  int16_t I16(size_t word) const {
    return word < Words() ? static_cast<int16_t>(LoadU16Le(record_.data() + 6 + 2 * word)) : 0;
  }
  uint16_t U16(size_t word) const { return static_cast<uint16_t>(I16(word)); }
  uint32_t U32(size_t word) const { return U16(word) | (static_cast<uint32_t>(U16(word + 1)) << 16); }
  ByteSpan Record() const { return record_; }

 private:
  ByteSpan record_;
};

class WmfRenderer {
 public:
  WmfRenderer(MetafileCanvas& canvas, double left, double top, double width, double height)
      : canvas_(canvas) {
    state_.window_org_x = left;
    state_.window_org_y = top;
    state_.window_ext_x = width;
    state_.window_ext_y = height;
  }

  void Play(uint16_t function, const Params& p);

 private:
  CanvasPoint Map(double x, double y) const {
    const DeviceState& s = state_;
    const double sx = s.window_ext_x != 0 ? canvas_.Width() / s.window_ext_x : 1;
    const double sy = s.window_ext_y != 0 ? canvas_.Height() / s.window_ext_y : 1;
    return {(x - s.window_org_x) * sx, (y - s.window_org_y) * sy};
  }
  double PenPixels() const {
    const DeviceState& s = state_;
    const double sx = s.window_ext_x != 0 ? canvas_.Width() / s.window_ext_x : 1;
    return state_.pen.width * std::abs(sx);
  }
  void Draw(const std::vector<std::vector<CanvasPoint>>& figures, bool closed);
  void AddObject(const GdiObject& object);
  void Bitmap(uint16_t function, const Params& p);

  MetafileCanvas& canvas_;
  DeviceState state_;
  std::vector<DeviceState> saved_;
  std::vector<GdiObject> objects_;
};

void WmfRenderer::Draw(const std::vector<std::vector<CanvasPoint>>& figures, bool closed) {
  if (closed && state_.brush.visible) {
    canvas_.FillPolygons(figures, state_.winding, ColourFromRef(state_.brush.colour));
  }
  if (state_.pen.visible) {
    for (const auto& f : figures) {
      canvas_.StrokePolyline(f, closed, PenPixels(), ColourFromRef(state_.pen.colour));
    }
  }
}

void WmfRenderer::AddObject(const GdiObject& object) {
  // A new object takes the first free slot of the table.
  for (GdiObject& slot : objects_) {
    if (slot.kind == GdiObject::kNone) {
      slot = object;
      return;
    }
  }
  if (objects_.size() < kMaxObjects) objects_.push_back(object);
}

void WmfRenderer::Bitmap(uint16_t function, const Params& p) {
  // Parameters in reverse order; the DIB follows them.
  int32_t src_x, src_y, src_w, src_h, dest_x, dest_y, dest_w, dest_h;
  size_t dib_word;
  if (function == kStretchDib) {
    src_h = p.I16(3), src_w = p.I16(4), src_y = p.I16(5), src_x = p.I16(6);
    dest_h = p.I16(7), dest_w = p.I16(8), dest_y = p.I16(9), dest_x = p.I16(10);
    dib_word = 11;
  } else if (function == kDibStretchBlt) {
    src_h = p.I16(2), src_w = p.I16(3), src_y = p.I16(4), src_x = p.I16(5);
    dest_h = p.I16(6), dest_w = p.I16(7), dest_y = p.I16(8), dest_x = p.I16(9);
    dib_word = 10;
  } else {
    src_y = p.I16(2), src_x = p.I16(3), dest_h = p.I16(4), dest_w = p.I16(5);
    dest_y = p.I16(6), dest_x = p.I16(7);
    src_w = dest_w, src_h = dest_h;
    dib_word = 8;
  }
  if (p.Words() <= dib_word + 20) return;  // no bitmap, or too short for one
  ImageBuffer source;
  IOParams params;
  const size_t header = 6 + 2 * dib_word;
  if (!DecodeDib(p.Record(), header, 0, DibKind::kBitmapFile, source, params)) return;
  if (source.PixelFormat() != px24RGB && !source.ConvertTo(px24RGB)) return;
  if (static_cast<int32_t>(LoadU32Le(p.Record().data() + header + 8)) > 0) {
    src_y = source.Height() - src_y - src_h;  // rows counted from the bottom
  }
  canvas_.DrawPicture(source, src_x, src_y, src_w, src_h, Map(dest_x, dest_y),
                      Map(1.0 * dest_x + dest_w, 1.0 * dest_y + dest_h));
}

void WmfRenderer::Play(uint16_t function, const Params& p) {
  DeviceState& s = state_;
  switch (function) {
    case kSetWindowOrg: s.window_org_y = p.I16(0), s.window_org_x = p.I16(1); break;
    case kSetWindowExt: s.window_ext_y = p.I16(0), s.window_ext_x = p.I16(1); break;
    case kSetPolyFillMode: s.winding = p.U16(0) == 2; break;
    case kMoveTo: s.position = {1.0 * p.I16(1), 1.0 * p.I16(0)}; break;
    case kLineTo: {
      const CanvasPoint to{1.0 * p.I16(1), 1.0 * p.I16(0)};
      Draw({{Map(s.position.x, s.position.y), Map(to.x, to.y)}}, false);
      s.position = to;
      break;
    }
    case kRectangle: case kRoundRect: case kEllipse: {
      const size_t at = function == kRoundRect ? 2 : 0;
      const double b = p.I16(at), r = p.I16(at + 1), t = p.I16(at + 2), l = p.I16(at + 3);
      if (function == kEllipse) {
        Draw({EllipsePoints(Map(l, t), Map(r, b))}, true);
      } else {
        Draw({{Map(l, t), Map(r, t), Map(r, b), Map(l, b)}}, true);
      }
      break;
    }
    case kPolygon: case kPolyline: {
      const size_t count = p.U16(0);
      if (count * 2 + 1 > p.Words()) break;
      std::vector<CanvasPoint> points;
      for (size_t i = 0; i < count; ++i) points.push_back(Map(p.I16(1 + 2 * i), p.I16(2 + 2 * i)));
      Draw({points}, function == kPolygon);
      break;
    }
    case kPolyPolygon: {
      const size_t polygons = p.U16(0);
      if (polygons + 1 > p.Words()) break;
      size_t at = 1 + polygons;
      std::vector<std::vector<CanvasPoint>> figures;
      for (size_t k = 0; k < polygons; ++k) {
        const size_t count = p.U16(1 + k);
        if (at + 2 * count > p.Words()) return;
        std::vector<CanvasPoint> points;
        for (size_t i = 0; i < count; ++i, at += 2) points.push_back(Map(p.I16(at), p.I16(at + 1)));
        figures.push_back(std::move(points));
      }
      Draw(figures, true);
      break;
    }
    case kSetPixel: {
      const CanvasPoint at = Map(p.I16(3), p.I16(2));
      canvas_.SetPixel(std::floor(at.x), std::floor(at.y), ColourFromRef(p.U32(0)));
      break;
    }
    case kCreatePen: {
      GdiObject pen{GdiObject::kPen, MetafilePen{(p.U16(0) & 0xF) != 5, 1.0 * p.I16(1), p.U32(3)}, {}};
      AddObject(pen);
      break;
    }
    case kCreateBrush: {
      GdiObject brush{GdiObject::kBrush, {}, MetafileBrush{p.U16(0) != 1, p.U32(1)}};
      AddObject(brush);
      break;
    }
    case kCreatePalette: case kCreatePatternBrush: case kDibCreatePatternBrush: case kCreateFont:
    case kCreateRegion:
      AddObject(GdiObject{GdiObject::kOther, {}, {}});
      break;
    case kSelectObject: {
      const size_t index = p.U16(0);
      if (index >= objects_.size()) break;
      const GdiObject& object = objects_[index];
      if (object.kind == GdiObject::kPen) s.pen = object.pen;
      if (object.kind == GdiObject::kBrush) s.brush = object.brush;
      break;
    }
    case kDeleteObject:
      if (p.U16(0) < objects_.size()) objects_[p.U16(0)] = GdiObject{};
      break;
    case kSaveDc:
      if (saved_.size() < kMaxSavedStates) saved_.push_back(s);
      break;
    case kRestoreDc: {
      const int which = p.I16(0);
      if (which >= 0 || static_cast<size_t>(-which) > saved_.size()) break;
      saved_.resize(saved_.size() - static_cast<size_t>(-which) + 1);
      state_ = saved_.back();
      saved_.pop_back();
      break;
    }
    case kStretchDib: case kDibStretchBlt: case kDibBitBlt: Bitmap(function, p); break;
    default: break;
  }
}

}  // namespace

bool ReadWmf(ByteSpan data, ImageBuffer& picture, IOParams& params) {
  size_t position = 0;
  double left = 0, top = 0, width = 0, height = 0, per_inch = 0;
  if (data.size() >= kPlaceableSize && LoadU32Le(data.data()) == kPlaceableKey) {
    const auto i16 = [&](size_t at) { return static_cast<int16_t>(LoadU16Le(data.data() + at)); };
    left = i16(6), top = i16(8), width = i16(10) - left, height = i16(12) - top;
    per_inch = LoadU16Le(data.data() + 14);
    position = kPlaceableSize;
  }
  if (data.size() < position + kHeaderSize) return false;
  const uint16_t type = LoadU16Le(data.data() + position);
  if ((type != 1 && type != 2) || LoadU16Le(data.data() + position + 2) != 9) return false;
  position += kHeaderSize;

  // Every record must lie inside the data, up to EOF or the data's end.
  std::vector<std::pair<uint16_t, ByteSpan>> records;
  bool ended = false;
  while (data.size() - position >= 6) {
    const uint32_t words = LoadU32Le(data.data() + position);
    const uint16_t function = LoadU16Le(data.data() + position + 4);
    if (words < 3 || words > (data.size() - position) / 2) return false;
    if (function == kEof) {
      ended = true;
      break;
    }
    records.emplace_back(function, data.subspan(position, static_cast<size_t>(words) * 2));
    position += static_cast<size_t>(words) * 2;
  }
  if (!ended && position != data.size()) return false;

  double pixels_w, pixels_h;
  if (per_inch > 0) {
    // Boxes drawn upside down still have their size.
    if (width < 0) left += width, width = -width;
    if (height < 0) top += height, height = -height;
    pixels_w = width / per_inch * 96;
    pixels_h = height / per_inch * 96;
  } else {
    // No placeable header: the first window, one unit a pixel.
    const auto window = std::find_if(records.begin(), records.end(),
                                     [](const auto& r) { return r.first == kSetWindowExt; });
    if (window == records.end() || window->second.size() < 10) return false;
    height = static_cast<int16_t>(LoadU16Le(window->second.data() + 6));
    width = static_cast<int16_t>(LoadU16Le(window->second.data() + 8));
    pixels_w = std::abs(width);
    pixels_h = std::abs(height);
  }
  if (!(pixels_w >= 0.5 && pixels_h >= 0.5)) return false;
  double fit = std::min(1.0, kMaxSide / std::max(pixels_w, pixels_h));
  const double limit = static_cast<double>(MaxReadablePixels());
  if (pixels_w * fit * pixels_h * fit > limit) fit = std::sqrt(limit / (pixels_w * pixels_h));
  const int32_t out_w = std::max<int32_t>(1, static_cast<int32_t>(std::lround(pixels_w * fit)));
  const int32_t out_h = std::max<int32_t>(1, static_cast<int32_t>(std::lround(pixels_h * fit)));
  if (!PixelCountAllowed(out_w, out_h)) return false;

  MetafileCanvas canvas(out_w, out_h);
  WmfRenderer renderer(canvas, left, top, width, height);
  for (const auto& [function, record] : records) renderer.Play(function, Params(record));
  if (!canvas.CopyTo(picture)) return false;
  params.width = out_w;
  params.height = out_h;
  params.bits_per_sample = 8;
  params.samples_per_pixel = 3;
  params.dpi_x = params.dpi_y = static_cast<int>(std::lround(96 * fit));
  return true;
}

}  // namespace quorrel
