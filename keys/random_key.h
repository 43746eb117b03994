#ifndef QUORREL_KEYS_RANDOM_KEY_H_
#define QUORREL_KEYS_RANDOM_KEY_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace quorrel {

// The 64 characters generated keys are drawn from, each once.
inline constexpr std::string_view KeyCharacters =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz+/";

// Length of the keys the key dialog generates.
inline constexpr int kGeneratedKeyLength = 16;

// A uniform integer in 0 .. bound - 1 (bound >= 1) from the operating
// system's cryptographic random source. Throws std::system_error when the
// source cannot be read.
uint32_t SecureUniformBelow(uint32_t bound);

// `count` characters drawn at random from `charset` without repetition:
// each draw takes one character out of the pool of those left. Stops early
// when the pool runs empty.
std::string RandomKey(std::string_view charset, int count);

}  // namespace quorrel

#endif  // QUORREL_KEYS_RANDOM_KEY_H_
