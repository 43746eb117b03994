#include "keys/key_text.h"

#include <algorithm>

#include "core/key_derivation.h"

namespace quorrel {
namespace {

constexpr size_t kFirstKeyCapacity = 64;

}  // namespace

void WipeKeyText(std::string& text) {
  // Filling up to the capacity makes those bytes part of the text, which
  // may then be wiped; it never reallocates.
  text.resize(text.capacity());
  WipeSecret(text.data(), text.size());
  text.clear();
}

void AppendKeyByte(std::string& text, char c) {
  if (text.size() == text.capacity()) {
    std::string larger;
    larger.reserve(std::max(kFirstKeyCapacity, text.capacity() * 2));
    larger.append(text);
    WipeKeyText(text);
    text.swap(larger);
  }
  text.push_back(c);
}

}  // namespace quorrel
