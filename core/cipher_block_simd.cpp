// Vector form of the block transform, compiled once per instruction set and
// chosen at run time.
#include <cstring>

#include "core/cipher_block_simd.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "cipher_block_simd.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace quorrel {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using WordTag = hn::ScalableTag<uint32_t>;
using WordVec = hn::Vec<WordTag>;

constexpr uint32_t kDelta = 0x9E3779B9u;
constexpr uint32_t kDecryptStartSum = 0xC6EF3720u;

// (((((x shl 4) + a) xor x) + sum) xor (x shr 5)) + b, in every lane.
HWY_INLINE WordVec Mix(WordVec x, WordVec a, WordVec b, WordVec sum) {
  WordVec t = hn::Add(hn::ShiftLeft<4>(x), a);
  t = hn::Add(hn::Xor(t, x), sum);
  return hn::Add(hn::Xor(t, hn::ShiftRight<5>(x)), b);
}

struct KeyVecs {
  WordVec k0, k1, k2, k3;
};

HWY_INLINE KeyVecs BroadcastKey(WordTag d, const CipherKey& key) {
  return {hn::Set(d, key.words[0]), hn::Set(d, key.words[1]), hn::Set(d, key.words[2]),
          hn::Set(d, key.words[3])};
}

// The rounds form one long dependency chain per block group, so four groups
// are interleaved to keep the vector unit busy. Blocks are read as
// little-endian words, which is the byte order of every target built here.
HWY_INLINE void EncryptFour(WordTag d, const KeyVecs& k, uint32_t* words) {
  const size_t n = hn::Lanes(d);
  WordVec y0, z0, y1, z1, y2, z2, y3, z3;
  hn::LoadInterleaved2(d, words, y0, z0);
  hn::LoadInterleaved2(d, words + 2 * n, y1, z1);
  hn::LoadInterleaved2(d, words + 4 * n, y2, z2);
  hn::LoadInterleaved2(d, words + 6 * n, y3, z3);
  uint32_t sum = 0;
  for (int cycle = 0; cycle < 32; ++cycle) {
    sum += kDelta;
    const WordVec s = hn::Set(d, sum);
    y0 = hn::Add(y0, Mix(z0, k.k0, k.k1, s));
    y1 = hn::Add(y1, Mix(z1, k.k0, k.k1, s));
    y2 = hn::Add(y2, Mix(z2, k.k0, k.k1, s));
    y3 = hn::Add(y3, Mix(z3, k.k0, k.k1, s));
    z0 = hn::Add(z0, Mix(y0, k.k2, k.k3, s));
    z1 = hn::Add(z1, Mix(y1, k.k2, k.k3, s));
    z2 = hn::Add(z2, Mix(y2, k.k2, k.k3, s));
    z3 = hn::Add(z3, Mix(y3, k.k2, k.k3, s));
  }
  hn::StoreInterleaved2(y0, z0, d, words);
  hn::StoreInterleaved2(y1, z1, d, words + 2 * n);
  hn::StoreInterleaved2(y2, z2, d, words + 4 * n);
  hn::StoreInterleaved2(y3, z3, d, words + 6 * n);
}

HWY_INLINE void DecryptFour(WordTag d, const KeyVecs& k, uint32_t* words) {
  const size_t n = hn::Lanes(d);
  WordVec y0, z0, y1, z1, y2, z2, y3, z3;
  hn::LoadInterleaved2(d, words, y0, z0);
  hn::LoadInterleaved2(d, words + 2 * n, y1, z1);
  hn::LoadInterleaved2(d, words + 4 * n, y2, z2);
  hn::LoadInterleaved2(d, words + 6 * n, y3, z3);
  uint32_t sum = kDecryptStartSum;
  for (int cycle = 0; cycle < 32; ++cycle) {
    const WordVec s = hn::Set(d, sum);
    z0 = hn::Sub(z0, Mix(y0, k.k2, k.k3, s));
    z1 = hn::Sub(z1, Mix(y1, k.k2, k.k3, s));
    z2 = hn::Sub(z2, Mix(y2, k.k2, k.k3, s));
    z3 = hn::Sub(z3, Mix(y3, k.k2, k.k3, s));
    y0 = hn::Sub(y0, Mix(z0, k.k0, k.k1, s));
    y1 = hn::Sub(y1, Mix(z1, k.k0, k.k1, s));
    y2 = hn::Sub(y2, Mix(z2, k.k0, k.k1, s));
    y3 = hn::Sub(y3, Mix(z3, k.k0, k.k1, s));
    sum -= kDelta;
  }
  hn::StoreInterleaved2(y0, z0, d, words);
  hn::StoreInterleaved2(y1, z1, d, words + 2 * n);
  hn::StoreInterleaved2(y2, z2, d, words + 4 * n);
  hn::StoreInterleaved2(y3, z3, d, words + 6 * n);
}

HWY_INLINE void EncryptOne(WordTag d, const KeyVecs& k, uint32_t* words) {
  WordVec y, z;
  hn::LoadInterleaved2(d, words, y, z);
  uint32_t sum = 0;
  for (int cycle = 0; cycle < 32; ++cycle) {
    sum += kDelta;
    const WordVec s = hn::Set(d, sum);
    y = hn::Add(y, Mix(z, k.k0, k.k1, s));
    z = hn::Add(z, Mix(y, k.k2, k.k3, s));
  }
  hn::StoreInterleaved2(y, z, d, words);
}

HWY_INLINE void DecryptOne(WordTag d, const KeyVecs& k, uint32_t* words) {
  WordVec y, z;
  hn::LoadInterleaved2(d, words, y, z);
  uint32_t sum = kDecryptStartSum;
  for (int cycle = 0; cycle < 32; ++cycle) {
    const WordVec s = hn::Set(d, sum);
    z = hn::Sub(z, Mix(y, k.k2, k.k3, s));
    y = hn::Sub(y, Mix(z, k.k0, k.k1, s));
    sum -= kDelta;
  }
  hn::StoreInterleaved2(y, z, d, words);
}

// Runs of four vectors, then single vectors, then the last few blocks in a
// zero-padded buffer of one vector's width. Rows are byte-addressed and need
// not be 4-byte aligned, so the words go through unaligned loads or copies.
template <bool kEncrypt>
HWY_INLINE void TransformRun(uint8_t* data, size_t block_count, const CipherKey& key) {
  const WordTag d;
  const size_t n = hn::Lanes(d);
  const KeyVecs k = BroadcastKey(d, key);
  size_t done = 0;
  // LoadU/StoreU take any address; the words of a row are only read and
  // written through them, never through a plain uint32_t lvalue.
  for (; done + 4 * n <= block_count; done += 4 * n) {
    uint32_t* words = reinterpret_cast<uint32_t*>(data + 8 * done);
    if constexpr (kEncrypt) {
      EncryptFour(d, k, words);
    } else {
      DecryptFour(d, k, words);
    }
  }
  for (; done + n <= block_count; done += n) {
    uint32_t* words = reinterpret_cast<uint32_t*>(data + 8 * done);
    if constexpr (kEncrypt) {
      EncryptOne(d, k, words);
    } else {
      DecryptOne(d, k, words);
    }
  }
  const size_t rest = block_count - done;
  if (rest == 0) return;
  HWY_ALIGN uint32_t padded[2 * HWY_MAX_BYTES / sizeof(uint32_t)] = {};
  std::memcpy(padded, data + 8 * done, 8 * rest);
  if constexpr (kEncrypt) {
    EncryptOne(d, k, padded);
  } else {
    DecryptOne(d, k, padded);
  }
  std::memcpy(data + 8 * done, padded, 8 * rest);
}

void EncryptBlockRunTarget(uint8_t* data, size_t block_count, const CipherKey& key) {
  TransformRun<true>(data, block_count, key);
}
void DecryptBlockRunTarget(uint8_t* data, size_t block_count, const CipherKey& key) {
  TransformRun<false>(data, block_count, key);
}
size_t LaneCountTarget() { return hn::Lanes(WordTag()); }

}  // namespace HWY_NAMESPACE
}  // namespace quorrel
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace quorrel {

HWY_EXPORT(EncryptBlockRunTarget);
HWY_EXPORT(DecryptBlockRunTarget);
HWY_EXPORT(LaneCountTarget);

void EncryptBlockRun(uint8_t* data, size_t block_count, const CipherKey& key) {
  HWY_DYNAMIC_DISPATCH(EncryptBlockRunTarget)(data, block_count, key);
}
void DecryptBlockRun(uint8_t* data, size_t block_count, const CipherKey& key) {
  HWY_DYNAMIC_DISPATCH(DecryptBlockRunTarget)(data, block_count, key);
}
size_t CipherLaneCount() { return HWY_DYNAMIC_DISPATCH(LaneCountTarget)(); }

std::vector<int64_t> CipherTargets() { return hwy::SupportedAndGeneratedTargets(); }
void UseOnlyCipherTarget(int64_t target) { hwy::SetSupportedTargetsForTest(target); }
const char* CipherTargetName(int64_t target) { return hwy::TargetName(target); }

}  // namespace quorrel
#endif  // HWY_ONCE
