#ifndef QUORREL_APP_UI_TALL_BUTTON_H_
#define QUORREL_APP_UI_TALL_BUTTON_H_

#include <QToolButton>

namespace quorrel {

// A flat button much taller than its content (the Add button beside the
// working view): its picture and its bold word are drawn together in the
// middle, where the toolkit's own layout would put the picture at the top
// and the word far below it.
class TallButton : public QToolButton {
 public:
  explicit TallButton(QWidget* parent = nullptr);

  // The rectangle that holds the picture and the word, centred.
  QRect ContentRect() const;
  static constexpr int kIconSize = 32;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace quorrel

#endif  // QUORREL_APP_UI_TALL_BUTTON_H_
