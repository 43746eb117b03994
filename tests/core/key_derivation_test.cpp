/*
 * Checks that master keys derived from a key text are cached per process yet reproducible, and
 * that subkeys drawn from a master key change with the context string, the width and the height.
 * SubkeyOf wraps DeriveSubkey in a 32-byte array so that subkeys can be compared directly with
 * EXPECT_EQ.
 */
#include "core/key_derivation.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace quorrel {
namespace {

std::array<uint8_t, 32> SubkeyOf(const MasterKey& master, const char* context, uint32_t width,
                                 uint32_t height) {
  std::array<uint8_t, 32> out{};
  DeriveSubkey(master, context, width, height, out.data(), out.size());
  return out;
}

TEST(KeyDerivation, SameTextGivesSameKeyAndOtherTextsDiffer) {
  const auto first = DeriveMasterKey("correct horse");
  const auto again = DeriveMasterKey("correct horse");
  const auto other = DeriveMasterKey("correct horsf");
  // Comparing get() checks that both calls hand back the same cached object, not merely equal
  // bytes.
  EXPECT_EQ(first.get(), again.get()) << "a key text is derived once per process";
  EXPECT_NE(0, std::memcmp(first->Data(), other->Data(), MasterKey::kSize));

  // Forgetting drops the cache but the derivation is deterministic.
  std::array<uint8_t, MasterKey::kSize> kept{};
  // The bytes are copied out before ForgetMasterKeys so they can be compared with a fresh
  // derivation afterwards.
  std::memcpy(kept.data(), first->Data(), kept.size());
  ForgetMasterKeys();
  const auto derived_anew = DeriveMasterKey("correct horse");
  EXPECT_EQ(0, std::memcmp(kept.data(), derived_anew->Data(), kept.size()));
}

TEST(KeyDerivation, PrefetchedKeyIsTheDerivedKey) {
  ForgetMasterKeys();
  PrefetchMasterKey("prefetched text");
  const auto prefetched = DeriveMasterKey("prefetched text");
  std::array<uint8_t, MasterKey::kSize> kept{};
  std::memcpy(kept.data(), prefetched->Data(), kept.size());
  ForgetMasterKeys();
  EXPECT_EQ(0, std::memcmp(kept.data(), DeriveMasterKey("prefetched text")->Data(), kept.size()));
}

TEST(KeyDerivation, SubkeysDependOnContextWidthAndHeight) {
  const auto master = DeriveMasterKey("k");
  const auto base = SubkeyOf(*master, "pixels", 7, 3);
  EXPECT_EQ(base, SubkeyOf(*master, "pixels", 7, 3));
  EXPECT_NE(base, SubkeyOf(*master, "pixelz", 7, 3));
  // Swapping 7 and 3 must change the key, so width and height are not treated as an unordered
  // pair.
  EXPECT_NE(base, SubkeyOf(*master, "pixels", 3, 7));
  EXPECT_NE(base, SubkeyOf(*master, "pixels", 7, 4));
  // An eight-byte output buffer is refused with invalid_argument rather than being filled with a
  // short key.
  uint8_t too_small[8];
  EXPECT_THROW(DeriveSubkey(*master, "pixels", 1, 1, too_small, sizeof(too_small)),
               std::invalid_argument);
}

}  // namespace
}  // namespace quorrel
