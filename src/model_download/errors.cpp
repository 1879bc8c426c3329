/*
 * Builds input/output and download errors and their display texts, sorts system error numbers into
 * kinds, and hashes and compares files. sha256_file streams a file through the platform hasher in
 * fixed blocks and renders the digest as lower-case hex, which sha256_equal compares with letter
 * case ignored, so an upper-case catalogue digest still matches.
 */
#include "model_download/errors.hpp"

#include <cerrno>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "app/unique_fd.hpp"
#include "platform/sha256.hpp"

namespace kestro::model_download {
namespace {

constexpr std::size_t kHashBlockSize = 65536;

// Only A to Z are folded; every other byte must match exactly.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string to_lower_hex(const unsigned char* bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    // High nibble first, so the byte 0xA5 becomes "a5" and the output is always twice the input
    // length.
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return out;
}

// Closes the descriptor on every way out.

}  // namespace

// ENOENT gives NotFound and every other number Os; the message ends with the number, e.g. "(os
// error 2)" for ENOENT.
IoError IoError::from_errno(int error) {
  return IoError{error == ENOENT ? Kind::NotFound : Kind::Os, error,
                 std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")"};
}

IoError IoError::from_error_code(const std::error_code& code) {
  // Only generic and system codes carry an errno value; any other category gives Other with no
  // number and the category's message.
  if (code.category() == std::generic_category() || code.category() == std::system_category()) {
    return from_errno(code.value());
  }
  return custom(Kind::Other, code.message());
}

IoError IoError::custom(Kind kind, std::string message) { return IoError{kind, std::nullopt, std::move(message)}; }

// Either the kind or a stored ENOENT counts, so an Os error holding ENOENT is still treated as not
// found.
bool IoError::is_not_found() const { return kind == Kind::NotFound || os_error == ENOENT; }

std::string_view DownloadError::kind_text() const {
  switch (kind) {
    case DownloadErrorKind::Network: return "network";
    case DownloadErrorKind::Sha256: return "sha256";
    case DownloadErrorKind::Size: return "size";
    case DownloadErrorKind::Io: return "io";
    case DownloadErrorKind::DiskFull: return "diskFull";
    case DownloadErrorKind::Cancelled: return "cancelled";
    case DownloadErrorKind::Manifest: return "manifest";
  }
  // Reached only when kind holds a value outside the enumerators.
  return "io";
}

std::string DownloadError::detail() const {
  switch (kind) {
    case DownloadErrorKind::Sha256: return "sha256 mismatch for " + text;
    case DownloadErrorKind::Size: return "size mismatch for " + text;
    case DownloadErrorKind::Cancelled: return "cancelled";
    default: return text;
  }
}

std::string DownloadError::display() const {
  std::string out(kind_text());
  out.append(": ").append(detail());
  return out;
}

std::optional<std::string> DownloadError::file_role() const {
  if (kind == DownloadErrorKind::Sha256 || kind == DownloadErrorKind::Size) return text;
  return std::nullopt;
}

DownloadError map_io(const IoError& error) {
  // A quota overrun counts as a full disk too; an error with no system number always maps to Io.
  if (error.os_error && (*error.os_error == ENOSPC || *error.os_error == EDQUOT)) {
    return DownloadError::disk_full(error.message);
  }
  return DownloadError::io(error.message);
}

IoResult<std::string> sha256_file(const std::filesystem::path& path) {
  app::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // From here the descriptor closes on every return, including a failed hasher start or read.
  if (!file) return std::unexpected(IoError::from_errno(errno));

  auto digest = platform::start_sha256();
  if (!digest) return std::unexpected(IoError::custom(IoError::Kind::Other, digest.error()));
  std::vector<unsigned char> block(kHashBlockSize);
  for (;;) {
    ssize_t count = ::read(file.get(), block.data(), block.size());
    // A read of zero bytes is the end of the file; an interrupted read is retried instead of
    // failing the hash.
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    (*digest)->update(block.data(), static_cast<std::size_t>(count));
  }
  const auto bytes = (*digest)->finish();
  return to_lower_hex(bytes.data(), bytes.size());
}

bool sha256_equal(std::string_view left, std::string_view right) {
  // Digests of different lengths never match, whatever their contents.
  if (left.size() != right.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (ascii_lower(left[i]) != ascii_lower(right[i])) return false;
  }
  return true;
}

}  // namespace kestro::model_download
