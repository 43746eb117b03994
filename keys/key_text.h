#ifndef QUORREL_KEYS_KEY_TEXT_H_
#define QUORREL_KEYS_KEY_TEXT_H_

#include <string>

namespace quorrel {

// Overwrites every byte the text's storage holds (its whole capacity, so
// also what a shorter text left behind) and leaves it empty, so that a key
// does not stay in memory that is freed or reused.
void WipeKeyText(std::string& text);

// Appends `c`, growing the storage by copying into a larger one and wiping
// the old one, so that no copy of a key is freed unwiped on the way.
void AppendKeyByte(std::string& text, char c);

}  // namespace quorrel

#endif  // QUORREL_KEYS_KEY_TEXT_H_
