#ifndef QUORREL_APP_CAPTIONS_H_
#define QUORREL_APP_CAPTIONS_H_

#include <string>
#include <string_view>

#include "core/pixel_format.h"

namespace quorrel {

// Caption backgrounds of the input list.
inline constexpr ColorValue kCaptionWhite = MakeColorValue(255, 255, 255);
inline constexpr ColorValue kFrameCaptionGreen = MakeColorValue(192, 220, 192);

// "W x H" in decimal, as the bottom caption of an input item.
std::string SizeText(int width, int height);

// The top caption of the k-th (from 1) picture of a file that gave several.
std::string FrameName(std::string_view file_name, int k);

// Pale green when the name holds "frame" (exact, case-sensitive), else white.
ColorValue TopCaptionBackground(std::string_view name);

// "Input Image n" for a pasted picture at position n (from 1).
std::string PastedItemName(int position);

// "Output Image n" for the output item at position n (from 1).
std::string OutputItemName(int position);

}  // namespace quorrel

#endif  // QUORREL_APP_CAPTIONS_H_
