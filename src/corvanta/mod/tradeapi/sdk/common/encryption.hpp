// The payload encryption codecs of the broker gateway link: plain, Base64, RSA with
// Base64 and DES with Base64, looked up by their EncryptionType. DES-ECB is weak; it is
// here only because the gateway protects the trading password and the auth code with it.
// No key, plain text or cipher text ever goes into an error message.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvanta/mod/tradeapi/sdk/common/enums.hpp"
#include "host/des.hpp"
#include "host/rsa.hpp"

namespace corvanta::mod::tradeapi::sdk::common::encryption {

using enums::EncryptionType;

// Prepared keys by their key text, for the whole process: each key text is prepared once
// and then only looked up. Guarded by a lock, since gateway links may run on several
// threads. Entries are never removed or replaced.
template <class Prepared>
class KeyStore {
 public:
  using Maker = std::function<std::shared_ptr<const Prepared>(std::string_view)>;

  // The key prepared for `key_text`, made by `make` when there is none yet; a `make` that
  // fails stores nothing. Two threads meeting a new key at once may both make it, the
  // first stored one wins: the two are equivalent.
  std::shared_ptr<const Prepared> get_or_make(std::string_view key_text, const Maker& make) {
    {
      std::lock_guard lock(mutex_);
      if (auto found = entries_.find(key_text); found != entries_.end()) return found->second;
    }
    std::shared_ptr<const Prepared> made = make(key_text);
    std::lock_guard lock(mutex_);
    return entries_.emplace(std::string(key_text), std::move(made)).first->second;
  }

  size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

  bool contains(std::string_view key_text) const {
    std::lock_guard lock(mutex_);
    return entries_.find(key_text) != entries_.end();
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const Prepared>, std::less<>> entries_;
};

// Passes payloads through unchanged; the key is ignored.
struct EncryptionNormal {
  static std::string encode(std::string_view s, std::string_view ignored_key = {});
  static std::string decode(std::string_view s, std::string_view ignored_key = {});
};

// Standard Base64 with padding and no line breaks; the key is ignored. `decode` is
// lenient: bytes outside the alphabet are skipped, bad padding fails with a ValueError.
struct EncryptionBase64 {
  static std::string encode(std::string_view s, std::string_view ignored_key = {});
  static std::string decode(std::string_view s, std::string_view ignored_key = {});
};

// RSAES-PKCS1-v1_5, then Base64: one cipher block, of the key's modulus length.
struct EncryptionRsaBase64 {
  // `pub_key` is the text of an RSA key (PEM or DER); data longer than the modulus less
  // 11 bytes fails with a ValueError.
  static std::string encode(std::string_view data, std::string_view pub_key);
  // The plain bytes, or none when the block's padding does not check out (a block made
  // with another key, or damaged). A public key, or a block of another length than the
  // modulus, fails with a ValueError.
  static std::optional<std::string> decode(std::string_view data, std::string_view pri_key);

  static KeyStore<host::RsaKey>& key_store();
};

// DES in ECB mode with PKCS#5 padding, then Base64; the key is the 8 bytes of `token`.
struct EncryptionDesBase64 {
  static constexpr std::string_view kDescription = "des ecb加密\npadding: PKCS5";
  // The DES block (the Part's `_block_size`), from which the pad count is taken.
  static constexpr size_t kBlockSize = 8;

  static std::string encode(std::string_view code, std::string_view token);
  // The plain bytes, or `code` itself when it is empty (no key is prepared then). A
  // token that is not 8 bytes, a cipher text that is no whole number of blocks, or a
  // padding that does not check out (a wrong key, a damaged text) fails with a
  // ValueError; an empty cipher text with an IndexError.
  static std::string decode(std::string_view code, std::string_view token);
  // As `decode`, with a key prepared for this call alone and never stored: for keys that
  // live for one login, such as the auth code's.
  static std::string decode_once(std::string_view code, std::string_view token);

  static KeyStore<host::DesEcbKey>& key_store();
};

// One codec of the table, in the call shape every codec shares: payload first, key second.
struct EncryptionCodec {
  EncryptionType kind;
  std::string_view name;  // the codec class's name, "EncryptionDesBase64"
  std::string (*encode)(std::string_view payload, std::string_view key);
  // None only for an RSA block whose padding does not check out.
  std::optional<std::string> (*decode)(std::string_view payload, std::string_view key);
};

// `Normal`, `Base64`, `RsaBase64`, `DesBase64` in this order; `AesBase64` has no codec.
const std::vector<EncryptionCodec>& support_encryption();

// The codec of `encryption_type`; a kind without one fails with a KeyError carrying it,
// as "<EncryptionType.AesBase64: 4>".
const EncryptionCodec& encryption_factory(EncryptionType encryption_type);

}  // namespace corvanta::mod::tradeapi::sdk::common::encryption
