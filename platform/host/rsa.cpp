/*
 * Imports RSA keys and runs PKCS#1 v1.5 encryption and decryption through OpenSSL's EVP interface.
 * Import decodes the text into one EVP_PKEY and notes once whether it holds the private exponent;
 * copies of the object then share that key. Encrypting and decrypting check sizes first and meet
 * in pkcs1_run, which makes a new context for each call, so no state of an operation stays with
 * the key.
 */
#include "host/rsa.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "host/error.hpp"

namespace host {
namespace {

// Two leading bytes, at least eight bytes of padding and a zero byte before the data: 2 + 8 + 1.
constexpr size_t kPkcs1Overhead = 11;

struct FreePkey {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct FreePkeyContext {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct FreeDecoder {
  void operator()(OSSL_DECODER_CTX* context) const { OSSL_DECODER_CTX_free(context); }
};

using PkeyContext = std::unique_ptr<EVP_PKEY_CTX, FreePkeyContext>;

// Reads the key in `text` as PEM or DER, of whichever structure it is; none when it is no
// RSA key of the kind `selection` asks for.
EVP_PKEY* decode_key(std::string_view text, int selection) {
  EVP_PKEY* key = nullptr;
  std::unique_ptr<OSSL_DECODER_CTX, FreeDecoder> decoder(
      OSSL_DECODER_CTX_new_for_pkey(&key, nullptr, nullptr, "RSA", selection, nullptr, nullptr));
  if (!decoder) throw RuntimeError("OpenSSL: cannot start reading RSA keys");
  auto data = reinterpret_cast<const unsigned char*>(text.data());
  size_t length = text.size();
  if (OSSL_DECODER_from_data(decoder.get(), &data, &length) != 1) {
    EVP_PKEY_free(key);
    key = nullptr;
  }
  // A miss is normal here, since import may try twice; its errors would otherwise wait on the
  // thread's OpenSSL queue for a later call to find.
  ERR_clear_error();
  return key;
}

using PkeyInit = int (*)(EVP_PKEY_CTX*);
using PkeyOperation = int (*)(EVP_PKEY_CTX*, unsigned char*, size_t*, const unsigned char*, size_t);

// One PKCS#1 v1.5 encryption or decryption of `input`; none when OpenSSL refuses it.
std::optional<std::string> pkcs1_run(EVP_PKEY* key, PkeyInit init, PkeyOperation operation, std::string_view input) {
  PkeyContext context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (!context || init(context.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) <= 0) {
    ERR_clear_error();
    throw RuntimeError("OpenSSL: cannot start RSA PKCS#1 v1.5");
  }
  // The key size bounds the output both ways. `written` goes in as the room available and comes
  // back as the bytes produced, fewer than a block after a decryption.
  std::string out(static_cast<size_t>(EVP_PKEY_get_size(key)), '\0');
  size_t written = out.size();
  if (operation(context.get(), reinterpret_cast<unsigned char*>(out.data()), &written,
                reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  out.resize(written);
  return out;
}

// Asks the key for its private exponent. OpenSSL allocates the number because the pointer starts
// null, and as it is secret it is wiped when freed.
bool has_private_half(EVP_PKEY* key) {
  BIGNUM* exponent = nullptr;
  const bool found = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_D, &exponent) == 1;
  BN_clear_free(exponent);
  ERR_clear_error();
  return found;
}

}  // namespace

struct RsaKey::Key {
  std::unique_ptr<EVP_PKEY, FreePkey> pkey;
};

RsaKey::RsaKey(std::shared_ptr<const Key> key, bool is_private) : key_(std::move(key)), is_private_(is_private) {}

RsaKey RsaKey::import(std::string_view text) {
  EVP_PKEY* pkey = decode_key(text, EVP_PKEY_KEYPAIR);
  if (pkey == nullptr) pkey = decode_key(text, EVP_PKEY_PUBLIC_KEY);
  if (pkey == nullptr) throw ValueError("the RSA key text ({} bytes) is no RSA key in PEM or DER", text.size());
  // Read from the key itself, whichever of the two attempts produced it.
  const bool is_private = has_private_half(pkey);
  return RsaKey(std::make_shared<Key>(Key{std::unique_ptr<EVP_PKEY, FreePkey>(pkey)}), is_private);
}

size_t RsaKey::block_size() const { return static_cast<size_t>(EVP_PKEY_get_size(key_->pkey.get())); }

std::string RsaKey::encrypt(std::string_view data) const {
  const size_t size = block_size();
  // With a 2048-bit key the size is 256: 245 bytes fill the block exactly and pass, 246 are
  // refused.
  if (data.size() + kPkcs1Overhead > size) {
    throw ValueError("RSA PKCS#1 v1.5 takes at most {} bytes with this {}-bit key, not {}", size - kPkcs1Overhead,
                     size * 8, data.size());
  }
  std::optional<std::string> block = pkcs1_run(key_->pkey.get(), EVP_PKEY_encrypt_init, EVP_PKEY_encrypt, data);
  if (!block) throw RuntimeError("OpenSSL: RSA encryption failed");
  return *block;
}

std::optional<std::string> RsaKey::decrypt(std::string_view block) const {
  // A missing private half or a wrong length throws, which keeps both apart from the empty result
  // that pkcs1_run gives for a refused block.
  if (!is_private_) throw ValueError("RSA decryption needs a private key");
  const size_t size = block_size();
  if (block.size() != size) {
    throw ValueError("an RSA cipher block of this {}-bit key is {} bytes long, not {}", size * 8, size, block.size());
  }
  // Every refusal here is the padding's: the block's length and the key were checked.
  return pkcs1_run(key_->pkey.get(), EVP_PKEY_decrypt_init, EVP_PKEY_decrypt, block);
}

}  // namespace host
