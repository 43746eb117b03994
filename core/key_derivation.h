#ifndef QUORREL_CORE_KEY_DERIVATION_H_
#define QUORREL_CORE_KEY_DERIVATION_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace quorrel {

// The Argon2id parameters and salt are part of the strong formats (pictures
// and hidden text): changing any of them makes every stored file unreadable.
inline constexpr unsigned long long kArgon2Passes = 3;
inline constexpr size_t kArgon2MemoryBytes = size_t{64} << 20;  // 64 MiB
// A fixed domain salt, exactly 16 bytes: a key text gives the same master
// key in every program and on every machine, so nothing has to be stored.
inline constexpr char kKeyDerivationSalt[] = "quorrel-strong-1";

// The 32-byte master key of one key text. Wiped when the last holder lets go.
class MasterKey {
 public:
  static constexpr size_t kSize = 32;
  MasterKey() = default;
  ~MasterKey();
  MasterKey(const MasterKey&) = delete;
  MasterKey& operator=(const MasterKey&) = delete;

  const uint8_t* Data() const { return bytes_.data(); }
  uint8_t* MutableData() { return bytes_.data(); }

 private:
  std::array<uint8_t, kSize> bytes_{};
};

// Argon2id over the key text's bytes (UTF-8 as typed) with the salt above.
// Derived once per key text and kept for the rest of the process (the
// last few texts only); concurrent callers with the same text share one
// derivation. Thread-safe. Throws std::runtime_error when the memory for
// Argon2id cannot be had.
std::shared_ptr<const MasterKey> DeriveMasterKey(std::string_view key_text);

// Starts the derivation on a second thread and returns at once, so that it
// runs while a picture loads; DeriveMasterKey with the same text then waits
// for it instead of starting again.
void PrefetchMasterKey(std::string_view key_text);

// Wipes and drops every kept master key.
void ForgetMasterKeys();

// A subkey of `out_size` bytes (16 to 64): keyed BLAKE2b, the master key as
// its key, over the context's bytes, one zero byte, then the width and the
// height as 32-bit words, least significant byte first. Each use has its
// own context, so no two uses share a key.
void DeriveSubkey(const MasterKey& master, std::string_view context, uint32_t width,
                  uint32_t height, uint8_t* out, size_t out_size);

// Wipes `size` bytes so that the compiler cannot drop the write.
void WipeSecret(void* data, size_t size);

}  // namespace quorrel

#endif  // QUORREL_CORE_KEY_DERIVATION_H_
