#pragma once
// Minisign keys and signatures (Ed25519). The configured public key and a release's signature are both
// the base64 text of the whole key or signature file.
//
// Public key file: "untrusted comment: ..." and the base64 of "Ed" || key id (8) || public key (32).
// Signature file: "untrusted comment: ...", the base64 of algorithm (2) || key id (8) || signature (64),
// "trusted comment: <text>", and the base64 of the global signature over signature || text. Algorithm
// "ED" signs the BLAKE2b-512 digest of the file, "Ed" the file itself; no other is accepted. Both
// signatures must verify and the key ids must match.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "app/result.hpp"
#include "platform/update_archive.hpp"

namespace kestro::platform::update {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Errors read "invalid updater public key: ...".
Result<MinisignPublicKey> parse_public_key(std::string_view base64_file);

// The key id as minisign prints it: the 8 bytes read as a little-endian number, 16 upper-case digits.
std::string key_id_text(const std::array<std::uint8_t, 8>& key_id);

Status verify_signature(std::span<const std::uint8_t> data, std::string_view base64_signature_file,
                        const MinisignPublicKey& key);
// The same over an archive's file, read from disk: a prehashed signature's digest is taken piece by piece.
Status verify_signature(const UpdateArchive& archive, std::string_view base64_signature_file,
                        const MinisignPublicKey& key);

}  // namespace kestro::platform::update
