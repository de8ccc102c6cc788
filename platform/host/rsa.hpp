// RSA keys read from their PEM or DER texts, with RSAES-PKCS1-v1_5 encryption (RFC 8017,
// section 7.2), as a broker's gateway uses to hand over a session key.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace host {

class RsaKey {
 public:
  // The key of a private key's text (PKCS#8 or PKCS#1, PEM or DER, unencrypted), which
  // both encrypts and decrypts, or of a public key's text (SubjectPublicKeyInfo or
  // PKCS#1, PEM or DER), which only encrypts. A text that is no RSA key fails with a
  // ValueError that never quotes the text.
  static RsaKey import(std::string_view text);

  // The modulus length in bytes: the length of every cipher block.
  size_t block_size() const;

  // One block of encrypted `data`, with fresh random padding at each call. Data longer
  // than the block size less 11 bytes fails with a ValueError.
  std::string encrypt(std::string_view data) const;
  // The plain bytes of one block, or none when the decrypted block's padding does not
  // check out (as with another key's block). A block of another length than the modulus,
  // or a key without its private half, fails with a ValueError.
  std::optional<std::string> decrypt(std::string_view block) const;

 private:
  struct Key;
  RsaKey(std::shared_ptr<const Key> key, bool is_private);

  std::shared_ptr<const Key> key_;
  bool is_private_;
};

}  // namespace host
