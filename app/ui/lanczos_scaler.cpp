/*
 * Scales pictures with libswscale's Lanczos filter and falls back to Qt smooth scaling whenever
 * libswscale gives no context or writes too few rows; also computes aspect-preserving fitted
 * sizes.
 */
#include "app/ui/lanczos_scaler.h"

#include <algorithm>
#include <cmath>
#include <memory>

extern "C" {
#include <libswscale/swscale.h>
}

namespace quorrel {

namespace {

// Lets unique_ptr free the libswscale context on every return path.
struct SwsContextDeleter {
  void operator()(SwsContext* context) const { sws_freeContext(context); }
};
using SwsContextPtr = std::unique_ptr<SwsContext, SwsContextDeleter>;

}  // namespace

QImage ScaleLanczos3(const QImage& picture, QSize target) {
  if (picture.isNull() || target.isEmpty()) return QImage();
  // Both buffers are packed 24-bit RGB, so one plane describes each and libswscale does no colour
  // conversion.
  const QImage source = picture.convertToFormat(QImage::Format_RGB888);
  // Equal sizes skip libswscale and return the converted copy.
  if (source.size() == target) return source;
  QImage result(target, QImage::Format_RGB888);
  if (source.isNull() || result.isNull()) return QImage();
  const double params[2] = {3.0, 0.0};  // three lobes
  SwsContextPtr context(sws_getContext(source.width(), source.height(), AV_PIX_FMT_RGB24,
                                       target.width(), target.height(), AV_PIX_FMT_RGB24,
                                       SWS_LANCZOS, nullptr, nullptr, params));
  if (!context) {
    return source.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  const uint8_t* source_planes[4] = {source.constBits(), nullptr, nullptr, nullptr};
  // The stride is bytesPerLine, not width times 3, because QImage pads every row to a multiple of
  // 4 bytes: a 5-pixel row takes 16 bytes, not 15.
  const int source_strides[4] = {static_cast<int>(source.bytesPerLine()), 0, 0, 0};
  uint8_t* target_planes[4] = {result.bits(), nullptr, nullptr, nullptr};
  const int target_strides[4] = {static_cast<int>(result.bytesPerLine()), 0, 0, 0};
  const int rows = sws_scale(context.get(), source_planes, source_strides, 0, source.height(),
                             target_planes, target_strides);
  // sws_scale returns the number of output rows written; fewer than the target height means a
  // partial picture.
  if (rows != target.height()) {
    return source.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  return result;
}

QSize FitInto(QSize picture, QSize box) {
  // Example: a 400 x 200 picture in a 100 x 100 box gives scale min(0.25, 0.5) = 0.25 and so 100 x
  // 50; a side that rounds to zero is raised to 1.
  if (picture.isEmpty() || box.isEmpty()) return QSize(1, 1);
  const double scale = std::min(static_cast<double>(box.width()) / picture.width(),
                                static_cast<double>(box.height()) / picture.height());
  return QSize(std::max(1, static_cast<int>(std::lround(picture.width() * scale))),
               std::max(1, static_cast<int>(std::lround(picture.height() * scale))));
}

}  // namespace quorrel
