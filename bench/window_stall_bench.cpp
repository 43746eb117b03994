// How long the window's event loop stands still while a long command runs:
// Open Image of a four-page TIFF of 6000 x 4000 pictures, Save Images As of
// one such picture as PNG, and Encrypt of one. Each window benchmark reports
// (as its manual time) the longest gap between two turns of the event loop
// from the click until the result is drawn; its baseline is the same
// command run by the engine alone on the calling thread, which is how long
// the window stood still when the command ran on the window's thread.
//
//   BM_WindowOpenLongestStall   / BM_EngineOpen
//   BM_WindowSaveLongestStall   / BM_EngineSave
//   BM_WindowEncryptLongestStall / BM_EngineEncrypt
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/session.h"
#include "app/ui/file_chooser.h"
#include "app/ui/error_reporter.h"
#include "app/ui/secret_form.h"
#include "core/platform_bitmap.h"

namespace quorrel {
namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kPages = 4;

// A photograph stand-in: smooth gradients with a little grain.
PlatformBitmap Photograph(int seed) {
  PlatformBitmap bitmap(kWidth, kHeight, pf24bit);
  uint32_t noise = 2463534242u + static_cast<uint32_t>(seed);
  for (int y = 0; y < kHeight; ++y) {
    uint8_t* row = bitmap.Scanline(y);
    for (int x = 0; x < kWidth; ++x) {
      noise ^= noise << 13;
      noise ^= noise >> 17;
      noise ^= noise << 5;
      row[3 * x] = static_cast<uint8_t>(x * 255 / kWidth + (noise & 7));
      row[3 * x + 1] = static_cast<uint8_t>(y * 255 / kHeight + seed * 40);
      row[3 * x + 2] = static_cast<uint8_t>((x + y) * 255 / (kWidth + kHeight));
    }
  }
  return bitmap;
}

struct Files {
  QTemporaryDir folder;
  std::string tiff;
  std::string png;
  Files() {
    tiff = folder.filePath(QStringLiteral("pages.tif")).toStdString();
    png = folder.filePath(QStringLiteral("out.png")).toStdString();
    Session maker;
    for (int k = 0; k < kPages; ++k) {
      maker.PasteImage(Photograph(k));
      maker.AddToOutput();
    }
    maker.OutputList().Click(0);
    for (int k = 1; k < kPages; ++k) maker.OutputList().CtrlClick(k);
    maker.SaveImagesAs(tiff);
    if (maker.OutputList().ItemCount() != kPages || !QFileInfo::exists(QString::fromStdString(tiff))) {
      std::fprintf(stderr, "window_stall_bench: could not write %s (%d items)\n", tiff.c_str(),
                   maker.OutputList().ItemCount());
      std::abort();
    }
  }
};

Files& SharedFiles() {
  static Files files;
  return files;
}

class AnswerWith : public FileChooser {
 public:
  QString path;
  int filter = 0;
  std::optional<FileDialogAnswer> Choose(QWidget*, const FileDialogRequest&) override {
    return FileDialogAnswer{path, filter};
  }
};

class Silent : public Reporter {
 public:
  void Error(QWidget*, const QString&) override {}
  void Warning(QWidget*, const QString&, const QString&) override {}
  bool Ask(QWidget*, const QString&, const QString&) override { return true; }
  bool Confirm(QWidget*, const QString&, const QString&, const QString&) override { return true; }
};

// The longest pause of the event loop while `command` runs and its result is
// drawn, in seconds.
double LongestStall(SecretForm& window, const std::function<void()>& command) {
  QElapsedTimer clock;
  qint64 last = 0;
  qint64 longest = 0;
  QTimer ticker;
  ticker.setInterval(0);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    longest = std::max(longest, now - last);
    last = now;
  });
  clock.start();
  ticker.start();
  command();  // the click, as a person makes it
  longest = std::max(longest, clock.nsecsElapsed() - last);
  last = clock.nsecsElapsed();
  while (window.CommandRunning()) QApplication::processEvents(QEventLoop::AllEvents, 5);
  for (int turn = 0; turn < 5; ++turn) {
    window.repaint();
    QApplication::processEvents();
  }
  longest = std::max(longest, clock.nsecsElapsed() - last);
  return static_cast<double>(longest) / 1e9;
}

struct Window {
  AnswerWith chooser;
  Silent reporter;
  std::unique_ptr<SecretForm> form;
  Window() {
    SecretFormServices services;
    services.chooser = &chooser;
    services.reporter = &reporter;
    services.opener = [](const QUrl&) { return true; };
    form = std::make_unique<SecretForm>(services);
    form->show();
    if (!QTest::qWaitForWindowExposed(form.get())) std::abort();
  }
  // The window drawn as a person would see it before the next click.
  void Settle() {
    for (int turn = 0; turn < 5; ++turn) {
      form->repaint();
      QApplication::processEvents();
    }
  }
};

void BM_WindowOpenLongestStall(benchmark::State& state) {
  Files& files = SharedFiles();
  for (auto _ : state) {
    Window window;
    window.chooser.path = QString::fromStdString(files.tiff);
    state.SetIterationTime(LongestStall(*window.form, [&] { window.form->bt_OpenImageClick(); }));
  }
}
BENCHMARK(BM_WindowOpenLongestStall)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_EngineOpen(benchmark::State& state) {
  Files& files = SharedFiles();
  for (auto _ : state) {
    Session session;
    session.OpenImage(files.tiff);
  }
}
BENCHMARK(BM_EngineOpen)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_WindowSaveLongestStall(benchmark::State& state) {
  Files& files = SharedFiles();
  Window window;
  window.form->session().PasteImage(Photograph(1));
  window.form->bt_AddToOutputClick();
  window.Settle();
  window.chooser.path = QString::fromStdString(files.png);
  window.chooser.filter = 4;
  for (auto _ : state) {
    state.SetIterationTime(LongestStall(*window.form, [&] { window.form->bt_SaveAsClick(); }));
  }
}
BENCHMARK(BM_WindowSaveLongestStall)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_EngineSave(benchmark::State& state) {
  Files& files = SharedFiles();
  Session session;
  session.PasteImage(Photograph(1));
  session.AddToOutput();
  for (auto _ : state) session.SaveImagesAs(files.png);
}
BENCHMARK(BM_EngineSave)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_WindowEncryptLongestStall(benchmark::State& state) {
  Window window;
  window.form->session().PasteImage(Photograph(2));
  window.form->session().SetKeyText("Red Sky");
  window.Settle();
  for (auto _ : state) {
    state.SetIterationTime(LongestStall(*window.form, [&] { window.form->bt_CryptClick(); }));
  }
}
BENCHMARK(BM_WindowEncryptLongestStall)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_EngineEncrypt(benchmark::State& state) {
  Session session;
  session.PasteImage(Photograph(2));
  session.SetKeyText("Red Sky");
  for (auto _ : state) session.EncryptImage();
}
BENCHMARK(BM_EngineEncrypt)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace quorrel

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
