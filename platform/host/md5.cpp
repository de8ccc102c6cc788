/*
 * Hashes the bytes in one OpenSSL call and spells the digest out byte by byte.
 */
#include "host/md5.hpp"

#include <openssl/evp.h>

#include "host/error.hpp"

namespace host {

std::string md5_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr) != 1) {
    throw RuntimeError("MD5 is not available");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < size; ++i) {
    // High half first, so the byte 0xaf gives "af" and 0x05 keeps its zero.
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0xf];
  }
  return text;
}

}  // namespace host
