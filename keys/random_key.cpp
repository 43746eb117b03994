#include "keys/random_key.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace quorrel {
namespace {

uint32_t SecureWord() {
  uint32_t word = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&word);
  size_t filled = 0;
  while (filled < sizeof(word)) {
    ssize_t got = getrandom(bytes + filled, sizeof(word) - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "reading the system's random source");
    }
    filled += static_cast<size_t>(got);
  }
  return word;
}

}  // namespace

uint32_t SecureUniformBelow(uint32_t bound) {
  if (bound <= 1) return 0;
  // Words at or above the largest multiple of bound would favour the low
  // results; draw again instead.
  const uint64_t range = uint64_t{1} << 32;
  const uint64_t limit = range - range % bound;
  for (;;) {
    const uint32_t word = SecureWord();
    if (word < limit) return word % bound;
  }
}

std::string RandomKey(std::string_view charset, int count) {
  std::string pool(charset);
  std::string key;
  for (int i = 0; i < count && !pool.empty(); ++i) {
    const size_t n = pool.size();
    const size_t r = SecureUniformBelow(static_cast<uint32_t>(n));
    // Position p = n - r counts the pool from 1, so p - 1 is the index.
    const size_t position = n - r;
    key.push_back(pool[position - 1]);
    pool.erase(position - 1, 1);
  }
  return key;
}

}  // namespace quorrel
