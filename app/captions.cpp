/*
 * Builds the top and bottom caption texts and the top caption background for input and output list
 * items, from picture sizes, file names and positions counted from 1.
 */
#include "app/captions.h"

namespace quorrel {

std::string SizeText(int width, int height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

std::string FrameName(std::string_view file_name, int k) {
  return std::string(file_name) + " - frame " + std::to_string(k);
}

ColorValue TopCaptionBackground(std::string_view name) {
  // Any substring match counts, so a file name such as "frames.png" also gets the green
  // background, not only names built by FrameName.
  return name.find("frame") != std::string_view::npos ? kFrameCaptionGreen : kCaptionWhite;
}

std::string PastedItemName(int position) { return "Input Image " + std::to_string(position); }

std::string OutputItemName(int position) { return "Output Image " + std::to_string(position); }

}  // namespace quorrel
