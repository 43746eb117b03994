#ifndef QUORREL_CORE_CIPHER_BLOCK_SIMD_H_
#define QUORREL_CORE_CIPHER_BLOCK_SIMD_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/image_cipher.h"

namespace quorrel {

// Enciphers (deciphers) `block_count` consecutive 8-byte blocks in place,
// each on its own, with the widest vector unit the processor offers: the y
// and z words of many blocks go into the lanes of two vectors.
void EncryptBlockRun(uint8_t* data, size_t block_count, const CipherKey& key);
void DecryptBlockRun(uint8_t* data, size_t block_count, const CipherKey& key);

// 32-bit lanes of the vector unit the block runs currently use.
size_t CipherLaneCount();

// The vector targets compiled in that this processor can run, for tests and
// benchmarks that compare them.
std::vector<int64_t> CipherTargets();
// Makes the block runs use only `target`; 0 restores the normal choice.
void UseOnlyCipherTarget(int64_t target);
const char* CipherTargetName(int64_t target);

}  // namespace quorrel

#endif  // QUORREL_CORE_CIPHER_BLOCK_SIMD_H_
