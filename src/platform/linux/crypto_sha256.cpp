// OpenSSL's libcrypto as the platform's SHA-256, in the backend module libkestro_crypto.so.

#include <openssl/evp.h>

#include "platform/module_export.hpp"
#include "platform/sha256.hpp"

namespace kestro::platform {
namespace {

class EvpSha256 final : public Sha256 {
 public:
  explicit EvpSha256(EVP_MD_CTX* context) : context_(context) {}
  ~EvpSha256() override { EVP_MD_CTX_free(context_); }
  EvpSha256(const EvpSha256&) = delete;
  EvpSha256& operator=(const EvpSha256&) = delete;

  void update(const void* data, std::size_t size) override { EVP_DigestUpdate(context_, data, size); }

  std::array<std::uint8_t, 32> finish() override {
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_, digest.data(), &length);
    return digest;
  }

 private:
  EVP_MD_CTX* context_;
};

}  // namespace
}  // namespace kestro::platform

// The caller owns the digest; null when it cannot be started.
KESTRO_MODULE_EXPORT kestro::platform::Sha256* kestro_crypto_start_sha256() {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (!context || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(context);
    return nullptr;
  }
  try {
    return new kestro::platform::EvpSha256(context);
  } catch (...) {
    EVP_MD_CTX_free(context);
    return nullptr;
  }
}
