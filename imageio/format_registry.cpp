// The registry: one line per format, in the order of the format table (and
// so of every lookup that returns the first match). A format's descriptor
// lives in imageio/formats/<format>_format.cpp.
#include <algorithm>

#include "imageio/format_descriptor.h"

namespace quorrel {

// Each of these is stored below by address, so each must return a descriptor that lives as long as
// the program; the AVI and BMP accessors do this with a function-local static.
const FormatDescriptor& TiffFormat();
const FormatDescriptor& GifFormat();
const FormatDescriptor& JpegFormat();
const FormatDescriptor& PcxFormat();
const FormatDescriptor& BmpFormat();
const FormatDescriptor& RawBitmapFormat();
const FormatDescriptor& IconFormat();
const FormatDescriptor& CursorFormat();
const FormatDescriptor& PngFormat();
const FormatDescriptor& DicomFormat();
const FormatDescriptor& WmfFormat();
const FormatDescriptor& EmfFormat();
const FormatDescriptor& TargaFormat();
const FormatDescriptor& PnmFormat();
const FormatDescriptor& WbmpFormat();
const FormatDescriptor& Jp2Format();
const FormatDescriptor& J2kFormat();
const FormatDescriptor& PostScriptFormat();
const FormatDescriptor& PdfFormat();
const FormatDescriptor& DcxFormat();
const FormatDescriptor& CameraRawFormat();
const FormatDescriptor& PsdFormat();
const FormatDescriptor& VectorObjectsFormat();
const FormatDescriptor& LayersFormat();
const FormatDescriptor& LayersAndObjectsFormat();
const FormatDescriptor& HdPhotoFormat();
const FormatDescriptor& WebpFormat();
const FormatDescriptor& HeicFormat();
const FormatDescriptor& AvifFormat();
const FormatDescriptor& JpegXlFormat();
const FormatDescriptor& AviFormat();

// Built on the first call and kept in a function-local static, whose initialisation C++ makes
// thread-safe. The order decides which descriptor FindDescriptor returns when two share a number,
// and the order of the format table's records. AVI comes last and is marked outside the table, so
// FormatTable never lists it.
const std::vector<const FormatDescriptor*>& RegisteredFormats() {
  static const std::vector<const FormatDescriptor*> formats = {
      &TiffFormat(),
      &GifFormat(),
      &JpegFormat(),
      &PcxFormat(),
      &BmpFormat(),
      &RawBitmapFormat(),
      &IconFormat(),
      &CursorFormat(),
      &PngFormat(),
      &DicomFormat(),
      &WmfFormat(),
      &EmfFormat(),
      &TargaFormat(),
      &PnmFormat(),
      &WbmpFormat(),
      &Jp2Format(),
      &J2kFormat(),
      &PostScriptFormat(),
      &PdfFormat(),
      &DcxFormat(),
      &CameraRawFormat(),
      &PsdFormat(),
      &VectorObjectsFormat(),
      &LayersFormat(),
      &LayersAndObjectsFormat(),
      &HdPhotoFormat(),
      // Formats added after the original table.
      &WebpFormat(),
      &HeicFormat(),
      &AvifFormat(),
      &JpegXlFormat(),
      // Detected and routed, not listed in the table.
      &AviFormat(),
  };
  return formats;
}

// A linear scan of the 31 registered descriptors in registry order. The first descriptor with the
// number wins, and the result is nullptr when none has it.
const FormatDescriptor* FindDescriptor(int file_type) {
  const std::vector<const FormatDescriptor*>& formats = RegisteredFormats();
  const auto found = std::find_if(formats.begin(), formats.end(), [&](const FormatDescriptor* f) {
    return f->file_type == file_type;
  });
  return found != formats.end() ? *found : nullptr;
}

}  // namespace quorrel
