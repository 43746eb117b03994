#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <cstdlib>
#include <string>

#include "support/image_fixtures.h"

namespace quorrel {
namespace {

// Starts the real program on a virtual X display, waits for its main
// window and looks at a picture of the screen.
TEST(ScreenshotTest, MainWindowShowsThreeColumns) {
  if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
  fixtures::TempDir dir;
  const std::string shot = dir.File("screen.png");
  const std::string command = std::string("sh '") + QUORREL_SCREENSHOT_SCRIPT + "' '" + QUORREL_PROGRAM_PATH +
                              "' '" + shot + "'";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no virtual display";
  ASSERT_EQ(WEXITSTATUS(status), 0);

  const QImage screen(QString::fromStdString(shot));
  ASSERT_FALSE(screen.isNull());
  // The window is centred on the 1280 x 800 screen, whose root stays black.
  const QPoint origin((screen.width() - 842) / 2, (screen.height() - 553) / 2);
  auto at = [&](int x, int y) { return QColor(screen.pixel(origin + QPoint(x, y))); };
  EXPECT_EQ(QColor(screen.pixel(origin - QPoint(2, 2))), QColor(Qt::black));
  // The caption strips carry the window's light gradient.
  const QColor strip = at(6, 200);
  EXPECT_GT(strip.lightness(), 220);
  // Input list, working view and output list: the views' grey-to-black
  // gradient, darker lower down, clearly apart from the window's fill.
  for (int x : {100, 421, 742}) {
    SCOPED_TRACE(x);
    const QColor upper = at(x, 150);
    const QColor lower = at(x, 400);
    EXPECT_LT(upper.lightness(), 225);
    EXPECT_LT(lower.lightness(), upper.lightness());
    EXPECT_LT(lower.lightness(), strip.lightness() - 60);
  }
  // The help bar at the bottom is black with its text to the right.
  EXPECT_EQ(at(421, 553 - 3), QColor(Qt::black));
}

}  // namespace
}  // namespace quorrel
