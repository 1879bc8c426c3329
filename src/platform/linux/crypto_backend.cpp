// The SHA-256 of this platform: OpenSSL's libcrypto, from the backend module libkestro_crypto.so, loaded
// when the first digest is started.

#include "platform/backend_module.hpp"
#include "platform/sha256.hpp"

namespace kestro::platform {

Result<std::unique_ptr<Sha256>> start_sha256() {
  auto start = module_function<Sha256*()>("libkestro_crypto.so", "kestro_crypto_start_sha256");
  if (!start) return fail(start.error());
  Sha256* digest = (*start)();
  if (!digest) return fail("sha256 digest could not be started");
  return std::unique_ptr<Sha256>(digest);
}

}  // namespace kestro::platform
