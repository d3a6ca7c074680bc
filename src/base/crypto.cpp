#include "base/crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <sys/random.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

namespace qm {

namespace {

std::string digest(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), out, &length, md, nullptr) != 1) std::abort();
  return std::string(reinterpret_cast<const char*>(out), length);
}

const unsigned char* bytes(std::string_view data) {
  return reinterpret_cast<const unsigned char*>(data.data());
}

unsigned char* bytes(std::string& data) { return reinterpret_cast<unsigned char*>(data.data()); }

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

constexpr std::size_t kAes256KeySize = 32;

// A GCM context for `key` and `nonce`, ready for additional data and text; null on failure.
CipherContext gcmContext(bool encrypt, std::string_view key, std::string_view nonce) {
  CipherContext ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return nullptr;
  auto init = encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
  if (init(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()),
                          nullptr) != 1 ||
      init(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) != 1) {
    return nullptr;
  }
  return ctx;
}

// Feeds the additional data (which may be empty) to a GCM context.
bool addAdditionalData(EVP_CIPHER_CTX* ctx, bool encrypt, std::string_view data) {
  if (data.empty()) return true;
  if (data.size() > INT_MAX) return false;
  int unused = 0;
  auto update = encrypt ? EVP_EncryptUpdate : EVP_DecryptUpdate;
  return update(ctx, nullptr, &unused, bytes(data), static_cast<int>(data.size())) == 1;
}

// The algorithm looked up once: a digest given as EVP_sha256() is looked up in the providers again
// on every call, which costs more than hashing a short text. Kept for the life of the process.
const EVP_MD* fetchedDigest(const char* name) {
  const EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  if (md == nullptr) std::abort();
  return md;
}

}  // namespace

std::string sha1(std::string_view data) {
  static const EVP_MD* const md = fetchedDigest("SHA1");
  return digest(md, data);
}

std::string sha256(std::string_view data) {
  static const EVP_MD* const md = fetchedDigest("SHA256");
  return digest(md, data);
}

std::string hmacSha256(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  static const unsigned char kEmpty = 0;
  const void* keyBytes = key.empty() ? &kEmpty : static_cast<const void*>(key.data());
  if (HMAC(EVP_sha256(), keyBytes, static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), out,
           &length) == nullptr) {
    std::abort();
  }
  return std::string(reinterpret_cast<const char*>(out), length);
}

// The kernel's generator rather than OpenSSL's: OpenSSL keeps a generator per thread, freed by a
// thread-exit hook that can still be running when a worker thread counts as stopped.
std::string randomBytes(std::size_t count) {
  std::string out(count, '\0');
  std::size_t filled = 0;
  while (filled < count) {
    const ssize_t got = getrandom(out.data() + filled, count - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::abort();  // never hand out predictable bytes
    }
    filled += static_cast<std::size_t>(got);
  }
  return out;
}

void releaseThreadCryptoState() { OPENSSL_thread_stop(); }

void wipeBytes(std::string& bytes) { OPENSSL_cleanse(bytes.data(), bytes.size()); }

bool constantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string hkdfSha256(std::string_view inputKey, std::string_view salt, std::string_view info,
                       std::size_t length) {
  std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr),
                                                         &EVP_KDF_free);
  if (!kdf) std::abort();
  std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(kdf.get()),
                                                                &EVP_KDF_CTX_free);
  if (!ctx) std::abort();
  // OpenSSL refuses a missing key but accepts an empty one; salt and info are simply left out
  // when empty, which is the RFC's default for both.
  static char kDigest[] = "SHA256";
  static unsigned char kEmpty = 0;
  auto octets = [](const char* name, std::string_view data) {
    void* p = data.empty() ? static_cast<void*>(&kEmpty) : const_cast<char*>(data.data());
    return OSSL_PARAM_construct_octet_string(name, p, data.size());
  };
  OSSL_PARAM params[5];
  std::size_t n = 0;
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, kDigest, 0);
  params[n++] = octets(OSSL_KDF_PARAM_KEY, inputKey);
  if (!salt.empty()) params[n++] = octets(OSSL_KDF_PARAM_SALT, salt);
  if (!info.empty()) params[n++] = octets(OSSL_KDF_PARAM_INFO, info);
  params[n] = OSSL_PARAM_construct_end();
  std::string out(length, '\0');
  // Only a length outside 1 … 255 × 32 can fail here: a caller's fault, never input data.
  if (EVP_KDF_derive(ctx.get(), bytes(out), out.size(), params) != 1) std::abort();
  return out;
}

std::optional<std::string> aes256GcmSeal(std::string_view key, std::string_view plaintext,
                                         std::string_view additionalData) {
  if (key.size() != kAes256KeySize || plaintext.size() > INT_MAX - kAesGcmNonceSize) {
    return std::nullopt;
  }
  std::string box = randomBytes(kAesGcmNonceSize);
  CipherContext ctx = gcmContext(true, key, box);
  if (!ctx || !addAdditionalData(ctx.get(), true, additionalData)) return std::nullopt;
  box.resize(kAesGcmNonceSize + plaintext.size() + kAesGcmTagSize);
  unsigned char* out = bytes(box) + kAesGcmNonceSize;
  int written = 0;
  if (!plaintext.empty() && EVP_EncryptUpdate(ctx.get(), out, &written, bytes(plaintext),
                                              static_cast<int>(plaintext.size())) != 1) {
    return std::nullopt;
  }
  int finalWritten = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), out + written, &finalWritten) != 1 ||
      static_cast<std::size_t>(written + finalWritten) != plaintext.size() ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kAesGcmTagSize),
                          out + plaintext.size()) != 1) {
    return std::nullopt;
  }
  return box;
}

std::optional<std::string> aes256GcmOpen(std::string_view key, std::string_view box,
                                         std::string_view additionalData) {
  if (key.size() != kAes256KeySize || box.size() < kAesGcmNonceSize + kAesGcmTagSize ||
      box.size() > INT_MAX) {
    return std::nullopt;
  }
  std::string_view nonce = box.substr(0, kAesGcmNonceSize);
  std::string_view ciphertext =
      box.substr(kAesGcmNonceSize, box.size() - kAesGcmNonceSize - kAesGcmTagSize);
  std::string tag(box.substr(box.size() - kAesGcmTagSize));
  CipherContext ctx = gcmContext(false, key, nonce);
  if (!ctx || !addAdditionalData(ctx.get(), false, additionalData)) return std::nullopt;
  std::string plaintext(ciphertext.size(), '\0');
  int written = 0;
  if (!ciphertext.empty() && EVP_DecryptUpdate(ctx.get(), bytes(plaintext), &written,
                                               bytes(ciphertext),
                                               static_cast<int>(ciphertext.size())) != 1) {
    return std::nullopt;
  }
  // OpenSSL compares the expected tag in constant time (CRYPTO_memcmp) inside the final step;
  // nothing of the plaintext leaves this function unless it succeeds.
  int finalWritten = 0;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kAesGcmTagSize),
                          tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), bytes(plaintext) + written, &finalWritten) != 1) {
    wipeBytes(plaintext);
    return std::nullopt;
  }
  return plaintext;
}

}  // namespace qm
