#ifndef QUORREL_APP_UI_LANCZOS_SCALER_H_
#define QUORREL_APP_UI_LANCZOS_SCALER_H_

#include <QImage>
#include <QSize>

namespace quorrel {

// Resamples the picture to `target` with a Lanczos filter of three lobes
// (libswscale). The result is RGB888; a null image when either size is
// empty. Falls back to the toolkit's smooth scaling if libswscale refuses
// the sizes.
QImage ScaleLanczos3(const QImage& picture, QSize target);

// The size of `picture` fitted into `box`, keeping its proportions; at
// least 1 x 1.
QSize FitInto(QSize picture, QSize box);

}  // namespace quorrel

#endif  // QUORREL_APP_UI_LANCZOS_SCALER_H_
