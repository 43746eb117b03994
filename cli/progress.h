#ifndef QUORREL_CLI_PROGRESS_H_
#define QUORREL_CLI_PROGRESS_H_

#include <string>

namespace quorrel::cli {

// A one-line progress bar on standard error, drawn only when standard
// error is a terminal and --quiet is not given; otherwise every call does
// nothing, so that scripts see no output on standard error on success.
class ProgressLine {
 public:
  explicit ProgressLine(bool enabled);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Whether standard error is a terminal.
  static bool StderrIsTerminal();

  // Starts a new step of the work with its label at 0 %.
  void Begin(std::string label);
  // Redraws when the percentage (clamped to 0..100) changed.
  void Update(int percent);
  // Clears the line.
  void Finish();

 private:
  void Draw();

  bool enabled_;
  bool shown_ = false;
  std::string label_;
  int percent_ = -1;
};

}  // namespace quorrel::cli

#endif  // QUORREL_CLI_PROGRESS_H_
