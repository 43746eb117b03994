#ifndef QUORREL_APP_UI_SPLASH_FORM_H_
#define QUORREL_APP_UI_SPLASH_FORM_H_

#include <QWidget>
#include <cstdint>

namespace quorrel {

// How long the splash window stays up when the program starts at tick
// t0 (milliseconds): until the whole-second count of the tick reaches
// t0's whole seconds plus 4, so between just over 3 and 4 seconds.
int64_t SplashWaitMilliseconds(uint32_t t0);

// The splash window: 305 x 400, no frame, the program's artwork with a
// raised bevel around it.
class SplashForm : public QWidget {
 public:
  explicit SplashForm(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace quorrel

#endif  // QUORREL_APP_UI_SPLASH_FORM_H_
