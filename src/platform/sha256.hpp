#pragma once
// SHA-256 digests, fed piece by piece. On Linux: OpenSSL's libcrypto, in the backend module
// libkestro_crypto.so, loaded when the first digest is started (only downloads verify files).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "app/result.hpp"

namespace kestro::platform {

class Sha256 {
 public:
  virtual ~Sha256() = default;
  virtual void update(const void* data, std::size_t size) = 0;
  // The digest of everything fed; the object is spent afterwards.
  virtual std::array<std::uint8_t, 32> finish() = 0;
};

// Fails with "sha256 digest could not be started", or with the module loader's text.
Result<std::unique_ptr<Sha256>> start_sha256();

}  // namespace kestro::platform
