/*
 * Draws one progress line on standard error and rewrites it in place with a carriage return and an
 * erase-to-end-of-line. Begin resets the label and percentage, Update redraws only on a change,
 * and Finish, which the destructor also calls, clears a drawn line.
 */
#include "cli/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace quorrel::cli {

namespace {
constexpr int kBarWidth = 30;
constexpr size_t kLabelWidth = 36;
}  // namespace

ProgressLine::ProgressLine(bool enabled) : enabled_(enabled) {}

ProgressLine::~ProgressLine() { Finish(); }

bool ProgressLine::StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

void ProgressLine::Begin(std::string label) {
  if (!enabled_) return;
  // A longer label keeps only its tail: one of 40 characters becomes "..." followed by its last
  // 33, which is 36 in all.
  if (label.size() > kLabelWidth) label = "..." + label.substr(label.size() - (kLabelWidth - 3));
  label_ = std::move(label);
  percent_ = 0;
  Draw();
}

void ProgressLine::Update(int percent) {
  if (!enabled_) return;
  percent = std::clamp(percent, 0, 100);
  if (percent == percent_) return;
  percent_ = percent;
  Draw();
}

void ProgressLine::Finish() {
  if (!enabled_ || !shown_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

void ProgressLine::Draw() {
  // 50 % fills 15 of the 30 cells; 3 % fills none, because of integer division.
  const int filled = percent_ * kBarWidth / 100;
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kBarWidth - filled), '-');
  std::fprintf(stderr, "\r\033[K%-*s [%s] %3d%%", static_cast<int>(kLabelWidth), label_.c_str(),
               bar.c_str(), percent_);
  std::fflush(stderr);
  shown_ = true;
}

}  // namespace quorrel::cli
