/*
 * Turns a key text into a 32-byte master key with Argon2id, caches it, and derives per-use subkeys
 * from it with keyed BLAKE2b. One process-wide cache under a mutex keeps the four newest texts,
 * found by a hash of the text, each as a shared future. A prefetch on a second thread and a later
 * DeriveMasterKey with the same text therefore share one derivation. A failed derivation clears
 * the whole cache.
 */
#include "core/key_derivation.h"

#include <sodium.h>

#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace quorrel {

namespace {

// crypto_pwhash reads exactly crypto_pwhash_SALTBYTES of salt; the - 1 leaves out the string's
// terminating zero.
static_assert(sizeof(kKeyDerivationSalt) - 1 == crypto_pwhash_SALTBYTES);

// How many key texts keep their master key. A session seldom uses more than
// one or two; each entry is 32 bytes, the 64 MiB of Argon2id are freed.
constexpr size_t kKeptKeys = 4;

void InitialiseSodium() {
  // The local static runs sodium_init once, even with concurrent first callers.
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("the cryptographic library could not be started");
}

// Entries are found by a hash of the key text, so the text itself is not
// kept in memory longer than its caller keeps it.
using TextDigest = std::array<uint8_t, crypto_generichash_BYTES>;

TextDigest DigestOf(std::string_view key_text) {
  TextDigest digest{};
  static constexpr char kContext[] = "quorrel key cache";
  // The fixed context is the BLAKE2b key here, so the digest differs from a plain hash of the
  // text.
  crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const uint8_t*>(key_text.data()),
                     key_text.size(), reinterpret_cast<const uint8_t*>(kContext),
                     sizeof(kContext) - 1);
  return digest;
}

std::shared_ptr<const MasterKey> RunArgon2id(const std::string& key_text) {
  auto key = std::make_shared<MasterKey>();
  if (crypto_pwhash(key->MutableData(), MasterKey::kSize, key_text.data(), key_text.size(),
                    reinterpret_cast<const uint8_t*>(kKeyDerivationSalt), kArgon2Passes,
                    kArgon2MemoryBytes, crypto_pwhash_ALG_ARGON2ID13) != 0) {
    throw std::runtime_error("not enough memory to derive the key (Argon2id needs 64 MiB)");
  }
  return key;
}

struct CacheEntry {
  TextDigest digest;
  std::shared_future<std::shared_ptr<const MasterKey>> key;
};

class MasterKeyCache {
 public:
  std::shared_future<std::shared_ptr<const MasterKey>> Find(std::string_view key_text,
                                                           bool on_second_thread) {
    InitialiseSodium();
    const TextDigest digest = DigestOf(key_text);
    std::lock_guard lock(mutex_);
    for (const CacheEntry& entry : entries_) {
      // A hit returns the stored future even if its derivation is still running or deferred; the
      // caller's get() waits for it or runs it.
      if (entry.digest == digest) return entry.key;
    }
    // The copy of the text lives only until the derivation has run.
    auto text = std::make_shared<std::string>(key_text);
    auto derive = [text] {
      std::shared_ptr<const MasterKey> key = RunArgon2id(*text);
      WipeSecret(text->data(), text->size());
      return key;
    };
    std::shared_future<std::shared_ptr<const MasterKey>> future =
        on_second_thread ? std::async(std::launch::async, derive).share()
                         : std::async(std::launch::deferred, derive).share();
    entries_.push_front({digest, future});
    // Futures already handed out stay valid when their entry is dropped.
    if (entries_.size() > kKeptKeys) entries_.pop_back();
    return future;
  }

  void Clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }

 private:
  std::mutex mutex_;
  std::deque<CacheEntry> entries_;
};

MasterKeyCache& Cache() {
  static MasterKeyCache cache;
  return cache;
}

}  // namespace

MasterKey::~MasterKey() { WipeSecret(bytes_.data(), bytes_.size()); }

std::shared_ptr<const MasterKey> DeriveMasterKey(std::string_view key_text) {
  std::shared_future<std::shared_ptr<const MasterKey>> key = Cache().Find(key_text, false);
  try {
    return key.get();
  } catch (...) {
    // A failed derivation (no memory) is not kept: the next call tries again.
    Cache().Clear();
    throw;
  }
}

void PrefetchMasterKey(std::string_view key_text) { Cache().Find(key_text, true); }

void ForgetMasterKeys() { Cache().Clear(); }

void DeriveSubkey(const MasterKey& master, std::string_view context, uint32_t width,
                  uint32_t height, uint8_t* out, size_t out_size) {
  // Out-of-range sizes are refused before anything is hashed.
  if (out_size < crypto_generichash_BYTES_MIN || out_size > crypto_generichash_BYTES_MAX) {
    throw std::invalid_argument("subkey size out of range");
  }
  InitialiseSodium();
  crypto_generichash_state state;
  // out_size is part of the BLAKE2b parameters, so a different size gives unrelated bytes, not a
  // prefix.
  crypto_generichash_init(&state, master.Data(), MasterKey::kSize, out_size);
  crypto_generichash_update(&state, reinterpret_cast<const uint8_t*>(context.data()),
                            context.size());
  // Example: width 640 (0x280) is written as 0x80, 0x02, 0x00, 0x00.
  const uint8_t tail[9] = {0,
                           static_cast<uint8_t>(width),
                           static_cast<uint8_t>(width >> 8),
                           static_cast<uint8_t>(width >> 16),
                           static_cast<uint8_t>(width >> 24),
                           static_cast<uint8_t>(height),
                           static_cast<uint8_t>(height >> 8),
                           static_cast<uint8_t>(height >> 16),
                           static_cast<uint8_t>(height >> 24)};
  crypto_generichash_update(&state, tail, sizeof(tail));
  crypto_generichash_final(&state, out, out_size);
  // The state holds material keyed by the master key, so it is wiped before returning.
  sodium_memzero(&state, sizeof(state));
}

void WipeSecret(void* data, size_t size) {
  if (size != 0) sodium_memzero(data, size);
}

}  // namespace quorrel
