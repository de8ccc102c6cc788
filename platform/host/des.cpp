#include "host/des.hpp"

// OpenSSL 3 marks the single-block DES calls deprecated, and reaches single DES through
// its envelope interface only with the "legacy" provider loaded process-wide; a key
// schedule of our own keeps no state between calls and leaves the providers alone.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/des.h>

#include <cstring>

#include "host/error.hpp"

namespace host {

constexpr size_t kDesBlock = 8;

struct DesEcbKey::Schedule {
  DES_key_schedule keys;
};

DesEcbKey::DesEcbKey(std::string_view key) : schedule_(std::make_unique<Schedule>()) {
  if (key.size() != kDesBlock) throw ValueError("a DES key is 8 bytes long, not {}", key.size());
  DES_cblock block;
  std::memcpy(block, key.data(), kDesBlock);
  DES_set_key_unchecked(&block, &schedule_->keys);
}

DesEcbKey::~DesEcbKey() { OPENSSL_cleanse(schedule_.get(), sizeof(Schedule)); }

std::string DesEcbKey::encrypt(std::string_view blocks) const { return run(blocks, true); }

std::string DesEcbKey::decrypt(std::string_view blocks) const { return run(blocks, false); }

std::string DesEcbKey::run(std::string_view blocks, bool encrypt) const {
  if (blocks.size() % kDesBlock != 0) {
    throw ValueError("DES works on whole 8-byte blocks; {} bytes are not a multiple of 8", blocks.size());
  }
  std::string out(blocks.size(), '\0');
  for (size_t at = 0; at < blocks.size(); at += kDesBlock) {
    DES_cblock in_block;
    DES_cblock out_block;
    std::memcpy(in_block, blocks.data() + at, kDesBlock);
    DES_ecb_encrypt(&in_block, &out_block, &schedule_->keys, encrypt ? DES_ENCRYPT : DES_DECRYPT);
    std::memcpy(out.data() + at, out_block, kDesBlock);
  }
  return out;
}

}  // namespace host
