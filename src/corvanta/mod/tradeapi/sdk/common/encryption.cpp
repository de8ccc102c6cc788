/*
 * Encodes and decodes payloads with a key through four codecs: unchanged, Base64, RSA within
 * Base64 and DES within Base64. The two ciphers encrypt first and then write Base64, and decoding
 * reverses that order. They take their parsed keys from a static store for each codec, found by
 * the key's text, except for decode_once, which builds its own. A static table of function
 * pointers lets encryption_factory pick a codec by type.
 */
#include "corvanta/mod/tradeapi/sdk/common/encryption.hpp"

#include <algorithm>

#include "host/base64.hpp"
#include "host/error.hpp"

namespace corvanta::mod::tradeapi::sdk::common::encryption {
namespace {

std::shared_ptr<const host::DesEcbKey> make_des_key(std::string_view token) {
  return std::make_shared<const host::DesEcbKey>(token);
}

// One maker serves both the public key of encode and the private key of decode, so both kinds go
// into the same store under their own texts.
std::shared_ptr<const host::RsaKey> make_rsa_key(std::string_view key_text) {
  return std::make_shared<const host::RsaKey>(host::RsaKey::import(key_text));
}

std::string padded(std::string_view code) {
  // The count is never 0: "abc" gets five bytes of value 5, and a code of exactly 8 bytes gets a
  // whole block of eight 8s. Without that extra block, unpadded could not tell data from padding.
  const size_t pads = EncryptionDesBase64::kBlockSize - code.size() % EncryptionDesBase64::kBlockSize;
  std::string out(code);
  out.append(pads, static_cast<char>(pads));
  return out;
}

// The plain bytes without their PKCS#5 padding, which must be 1 to 8 bytes, each holding
// the pad count: anything else means a wrong key or a damaged text.
std::string unpadded(std::string plain) {
  // This must come before back(), which is undefined on an empty string.
  if (plain.empty()) throw host::IndexError("the DES cipher text holds no block");
  // The cast keeps bytes of 128 and above from turning negative where char is signed.
  const auto pads = static_cast<unsigned char>(plain.back());
  const bool fits = pads >= 1 && pads <= EncryptionDesBase64::kBlockSize && pads <= plain.size();
  // `fits` has to be tested first: the short circuit keeps plain.end() - pads from reaching before
  // the start of the string when the last byte is larger than the size.
  if (!fits ||
      !std::all_of(plain.end() - pads, plain.end(), [pads](char c) { return static_cast<unsigned char>(c) == pads; })) {
    throw host::ValueError("the DES plain text's padding does not check out: a wrong key or a damaged text");
  }
  plain.resize(plain.size() - pads);
  return plain;
}

std::string des_decode(std::string_view code, const host::DesEcbKey& key) {
  return unpadded(key.decrypt(host::base64_decode(code)));
}

template <class Codec>
std::string table_encode(std::string_view payload, std::string_view key) {
  return Codec::encode(payload, key);
}

// The codecs differ in return type, as RSA's decode gives an optional and the others a string.
// This wrapper converts them to one signature so that they fit the same table.
template <class Codec>
std::optional<std::string> table_decode(std::string_view payload, std::string_view key) {
  return Codec::decode(payload, key);
}

template <class Codec>
EncryptionCodec entry(EncryptionType kind, std::string_view name) {
  return {kind, name, &table_encode<Codec>, &table_decode<Codec>};
}

}  // namespace

// The key is ignored here and in the Base64 codec; they take it only to match the signature the
// table wrappers call.
std::string EncryptionNormal::encode(std::string_view s, std::string_view) { return std::string(s); }

std::string EncryptionNormal::decode(std::string_view s, std::string_view) { return std::string(s); }

std::string EncryptionBase64::encode(std::string_view s, std::string_view) { return host::base64_encode(s); }

std::string EncryptionBase64::decode(std::string_view s, std::string_view) { return host::base64_decode(s); }

std::string EncryptionRsaBase64::encode(std::string_view data, std::string_view pub_key) {
  return host::base64_encode(key_store().get_or_make(pub_key, make_rsa_key)->encrypt(data));
}

std::optional<std::string> EncryptionRsaBase64::decode(std::string_view data, std::string_view pri_key) {
  std::shared_ptr<const host::RsaKey> key = key_store().get_or_make(pri_key, make_rsa_key);
  return key->decrypt(host::base64_decode(data));
}

KeyStore<host::RsaKey>& EncryptionRsaBase64::key_store() {
  static KeyStore<host::RsaKey> store;
  return store;
}

std::string EncryptionDesBase64::encode(std::string_view code, std::string_view token) {
  return host::base64_encode(key_store().get_or_make(token, make_des_key)->encrypt(padded(code)));
}

std::string EncryptionDesBase64::decode(std::string_view code, std::string_view token) {
  // An empty code skips the key and the padding check, which would throw for want of a block.
  // encode never produces one: even empty input is padded to 8 bytes, which make 12 Base64
  // characters.
  if (code.empty()) return std::string(code);
  // The temporary shared pointer lives until the full expression ends, so the key reference stays
  // valid throughout des_decode.
  return des_decode(code, *key_store().get_or_make(token, make_des_key));
}

// Gives the same result as decode, but the key lives only for this call and is never put in the
// store, so a token used once leaves no entry behind.
std::string EncryptionDesBase64::decode_once(std::string_view code, std::string_view token) {
  if (code.empty()) return std::string(code);
  return des_decode(code, host::DesEcbKey(token));
}

KeyStore<host::DesEcbKey>& EncryptionDesBase64::key_store() {
  static KeyStore<host::DesEcbKey> store;
  return store;
}

const std::vector<EncryptionCodec>& support_encryption() {
  static const std::vector<EncryptionCodec> table{
      entry<EncryptionNormal>(EncryptionType::Normal, "EncryptionNormal"),
      entry<EncryptionBase64>(EncryptionType::Base64, "EncryptionBase64"),
      entry<EncryptionRsaBase64>(EncryptionType::RsaBase64, "EncryptionRsaBase64"),
      entry<EncryptionDesBase64>(EncryptionType::DesBase64, "EncryptionDesBase64"),
  };
  return table;
}

// The reference points into the static table and stays valid after the call. A type without an
// entry throws instead of falling back to the unencrypted codec.
const EncryptionCodec& encryption_factory(EncryptionType encryption_type) {
  for (const EncryptionCodec& codec : support_encryption()) {
    if (codec.kind == encryption_type) return codec;
  }
  throw host::KeyError("<EncryptionType.{}: {}>", host::name_of(encryption_type), enums::value_of(encryption_type));
}

}  // namespace corvanta::mod::tradeapi::sdk::common::encryption
