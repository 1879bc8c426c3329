#include "platform/linux/update/minisign.hpp"

#include <sodium.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <cstdio>
#include <optional>
#include <vector>

namespace kestro::platform::update {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kSignatureLineBytes = 2 + 8 + crypto_sign_BYTES;
constexpr std::size_t kKeyLineBytes = 2 + 8 + crypto_sign_PUBLICKEYBYTES;

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Strict base64 (standard alphabet, padded, nothing ignored); nothing when any character is off.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

// The lines of a decoded file (line feeds, a carriage return before one dropped), trailing empty lines
// left out.
std::vector<std::string_view> file_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string printable(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (auto b : bytes) {
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
      text += static_cast<char>(b);
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", b);
      text += escaped;
    }
  }
  return text;
}

}  // namespace

std::string key_id_text(const std::array<std::uint8_t, 8>& key_id) {
  std::string text;
  for (std::size_t i = key_id.size(); i-- > 0;) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", key_id[i]);
    text += digits;
  }
  return text;
}

Result<MinisignPublicKey> parse_public_key(std::string_view base64_file) {
  const std::string prefix = "invalid updater public key";
  if (!sodium_ready()) return fail(prefix, "the signature library could not be initialised");
  auto file = decode_base64(base64_file);
  if (!file) return fail(prefix, "the key is not valid base64");
  const auto lines = file_lines(as_text(*file));
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return fail(prefix, "the key is not a Minisign public key file");
  }
  auto key_line = decode_base64(lines[1]);
  if (!key_line) return fail(prefix, "the key line is not valid base64");
  if (key_line->size() != kKeyLineBytes || (*key_line)[0] != 'E' || (*key_line)[1] != 'd') {
    return fail(prefix, "the key line is not an Ed25519 key");
  }
  MinisignPublicKey key;
  std::copy_n(key_line->begin() + 2, key.key_id.size(), key.key_id.begin());
  std::copy_n(key_line->begin() + 10, key.key.size(), key.key.begin());
  return key;
}

namespace {

// What a signature file says, once it names the configured key.
struct SignatureFile {
  bool prehashed = false;  // "ED": the signature is over the file's BLAKE2b-512 digest
  std::array<std::uint8_t, crypto_sign_BYTES> signature{};
  std::string trusted_comment;
  std::vector<std::uint8_t> global_signature;
};

Result<SignatureFile> read_signature_file(std::string_view base64_signature_file, const MinisignPublicKey& key) {
  if (!sodium_ready()) return fail("the signature library could not be initialised");
  auto file = decode_base64(base64_signature_file);
  if (!file) return fail("the signature is not valid base64");
  const auto lines = file_lines(as_text(*file));
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
    return fail("the signature is not a Minisign signature file");
  }
  auto signature_line = decode_base64(lines[1]);
  if (!signature_line || signature_line->size() != kSignatureLineBytes) {
    return fail("the signature line is not a Minisign signature");
  }
  auto global_signature = decode_base64(lines[3]);
  if (!global_signature || global_signature->size() != crypto_sign_BYTES) {
    return fail("the trusted comment signature is not a Minisign signature");
  }

  const std::span<const std::uint8_t> algorithm(signature_line->data(), 2);
  const bool prehashed = algorithm[0] == 'E' && algorithm[1] == 'D';
  const bool legacy = algorithm[0] == 'E' && algorithm[1] == 'd';
  if (!prehashed && !legacy) return fail("unsupported signature algorithm \"" + printable(algorithm) + "\"");
  std::array<std::uint8_t, 8> key_id{};
  std::copy_n(signature_line->begin() + 2, key_id.size(), key_id.begin());
  if (key_id != key.key_id) {
    return fail("the update was signed with key " + key_id_text(key_id) + ", not with the configured key " +
                key_id_text(key.key_id));
  }
  SignatureFile read;
  read.prehashed = prehashed;
  std::copy_n(signature_line->begin() + 10, read.signature.size(), read.signature.begin());
  read.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  read.global_signature = std::move(*global_signature);
  return read;
}

// The file's signature over `message` (the file, or its digest), then the trusted comment's.
Status verify_signed(const SignatureFile& file, std::span<const std::uint8_t> message, const MinisignPublicKey& key) {
  if (crypto_sign_verify_detached(file.signature.data(), message.data(), message.size(), key.key.data()) != 0) {
    return fail("the signature does not match the update archive");
  }
  std::vector<std::uint8_t> signed_comment(file.signature.begin(), file.signature.end());
  signed_comment.insert(signed_comment.end(), file.trusted_comment.begin(), file.trusted_comment.end());
  if (crypto_sign_verify_detached(file.global_signature.data(), signed_comment.data(), signed_comment.size(),
                                  key.key.data()) != 0) {
    return fail("the trusted comment signature does not match");
  }
  return {};
}

using Digest = std::array<std::uint8_t, crypto_generichash_BYTES_MAX>;

// A file mapped for reading, as the signature over the file itself needs it whole: its pages are the
// file's, which the system reads in and drops again as it needs.
class MappedArchive {
 public:
  explicit MappedArchive(const UpdateArchive& archive) : size_(static_cast<std::size_t>(archive.size())) {
    if (size_ == 0) return;
    void* at = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, archive.fd(), 0);
    if (at != MAP_FAILED) data_ = static_cast<const std::uint8_t*>(at);
  }
  ~MappedArchive() {
    if (data_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
  }
  MappedArchive(const MappedArchive&) = delete;
  MappedArchive& operator=(const MappedArchive&) = delete;
  bool mapped() const { return data_ || size_ == 0; }
  std::span<const std::uint8_t> bytes() const { return {data_, data_ ? size_ : 0}; }

 private:
  std::size_t size_;
  const std::uint8_t* data_ = nullptr;
};

}  // namespace

Status verify_signature(std::span<const std::uint8_t> data, std::string_view base64_signature_file,
                        const MinisignPublicKey& key) {
  auto file = read_signature_file(base64_signature_file, key);
  KESTRO_TRY(file);
  if (!file->prehashed) return verify_signed(*file, data, key);
  Digest digest{};
  crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
  return verify_signed(*file, digest, key);
}

Status verify_signature(const UpdateArchive& archive, std::string_view base64_signature_file,
                        const MinisignPublicKey& key) {
  auto file = read_signature_file(base64_signature_file, key);
  KESTRO_TRY(file);
  if (!file->prehashed) {
    MappedArchive mapped(archive);
    if (!mapped.mapped()) return fail("read the update archive", std::strerror(errno));
    return verify_signed(*file, mapped.bytes(), key);
  }
  // The digest is taken piece by piece: the archive is never held in memory.
  crypto_generichash_state state;
  Digest digest{};
  crypto_generichash_init(&state, nullptr, 0, digest.size());
  KESTRO_TRY(archive.for_each_piece([&](std::span<const std::uint8_t> piece) -> Status {
    crypto_generichash_update(&state, piece.data(), piece.size());
    return {};
  }));
  crypto_generichash_final(&state, digest.data(), digest.size());
  return verify_signed(*file, digest, key);
}

}  // namespace kestro::platform::update
