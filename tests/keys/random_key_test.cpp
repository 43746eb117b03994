/*
 * Checks the key alphabet and the random helpers that draw from it. KeyCharacters must be 64
 * distinct letters, digits, '+' and '/'. RandomKey must take characters from a pool without
 * repeating one, stop when either the pool or the requested length runs out, and let any pool
 * character come first. SecureUniformBelow must stay below its bound and reach every value under
 * it.
 */
#include "keys/random_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace quorrel {
namespace {

TEST(KeyCharacters, AreTheSixtyFourDistinctKeyCharacters) {
  ASSERT_EQ(KeyCharacters.size(), 64u);
  EXPECT_EQ(std::set<char>(KeyCharacters.begin(), KeyCharacters.end()).size(), 64u);
  for (char c : KeyCharacters) {
    EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '+' ||
                c == '/')
        << c;
  }
}

TEST(RandomKey, TwoKeysOfSixteenDistinctCharactersFromTheSet) {
  const std::string first = RandomKey(KeyCharacters, kGeneratedKeyLength);
  const std::string second = RandomKey(KeyCharacters, kGeneratedKeyLength);
  for (const std::string& key : {first, second}) {
    ASSERT_EQ(key.size(), 16u);
    // Sixteen distinct characters in a 16-character key means no character of the pool was used
    // twice.
    EXPECT_EQ(std::set<char>(key.begin(), key.end()).size(), 16u) << key;
    for (char c : key) EXPECT_NE(KeyCharacters.find(c), std::string_view::npos) << key;
  }
  // Two equal 16-character keys drawn from a 64-character pool are so unlikely that equality
  // points to a draw that is not random.
  EXPECT_NE(first, second);
}

TEST(RandomKey, DrawsTheWholePoolWithoutRepetitionAndStopsWhenItIsEmpty) {
  // Nine characters are asked of a pool of five. The sorted result equals "abcde", so each pool
  // character appears exactly once and the draw ends after 5.
  const std::string key = RandomKey("abcde", 9);
  std::string sorted = key;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, "abcde");
  EXPECT_EQ(RandomKey(KeyCharacters, 0), "");
  // A negative length gives an empty key, the same as zero.
  EXPECT_EQ(RandomKey(KeyCharacters, -3), "");
  EXPECT_EQ(RandomKey("", 4), "");
}

TEST(RandomKey, EveryCharacterCanComeFirst) {
  // A draw that favoured some positions of the pool would leave characters
  // out; missing one of 64 in 2000 fair draws has a chance below 1e-11.
  std::set<char> seen;
  for (int i = 0; i < 2000; ++i) seen.insert(RandomKey(KeyCharacters, 1)[0]);
  EXPECT_EQ(seen.size(), 64u);
}

TEST(SecureUniformBelow, StaysBelowTheBoundAndReachesEveryValue) {
  EXPECT_EQ(SecureUniformBelow(1), 0u);
  // A bound of 0 gives 0, the same as a bound of 1.
  EXPECT_EQ(SecureUniformBelow(0), 0u);
  std::set<uint32_t> seen;
  for (int i = 0; i < 300; ++i) {
    const uint32_t value = SecureUniformBelow(3);
    ASSERT_LT(value, 3u);
    seen.insert(value);
  }
  // In 300 draws below 3, each of 0, 1 and 2 must turn up.
  EXPECT_EQ(seen.size(), 3u);
  // A bound just above 2^31 rejects almost half the words; results still fit.
  for (int i = 0; i < 100; ++i) EXPECT_LT(SecureUniformBelow(0x80000001u), 0x80000001u);
}

}  // namespace
}  // namespace quorrel
