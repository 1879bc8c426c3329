#pragma once
// The one error of the speech models subsystem, the input/output errors it is made from, file digests
// and their comparison.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace kestro::model_download {

// An input/output error: the system's error number when the system reported it, and its display text.
// Errors made by the program itself carry no number, only a kind.
struct IoError {
  enum class Kind { Os, NotFound, InvalidInput, InvalidData, Other };

  Kind kind = Kind::Other;
  std::optional<int> os_error;  // errno
  std::string message;          // display text

  // "<system text> (os error N)".
  static IoError from_errno(int error);
  static IoError from_error_code(const std::error_code& code);
  static IoError custom(Kind kind, std::string message);

  bool is_not_found() const;
};

template <class T>
using IoResult = std::expected<T, IoError>;

enum class DownloadErrorKind { Network, Sha256, Size, Io, DiskFull, Cancelled, Manifest };

// `Sha256` and `Size` carry the failing file's role; `Cancelled` carries nothing; the others a message.
struct DownloadError {
  DownloadErrorKind kind = DownloadErrorKind::Io;
  std::string text;

  static DownloadError network(std::string message) { return {DownloadErrorKind::Network, std::move(message)}; }
  static DownloadError sha256(std::string role) { return {DownloadErrorKind::Sha256, std::move(role)}; }
  static DownloadError size(std::string role) { return {DownloadErrorKind::Size, std::move(role)}; }
  static DownloadError io(std::string message) { return {DownloadErrorKind::Io, std::move(message)}; }
  static DownloadError disk_full(std::string message) { return {DownloadErrorKind::DiskFull, std::move(message)}; }
  static DownloadError cancelled() { return {DownloadErrorKind::Cancelled, {}}; }
  static DownloadError manifest(std::string message) { return {DownloadErrorKind::Manifest, std::move(message)}; }

  // "network", "sha256", "size", "io", "diskFull", "cancelled", "manifest".
  std::string_view kind_text() const;
  // "sha256 mismatch for <role>", "size mismatch for <role>", "cancelled", or the message.
  std::string detail() const;
  // "<kind text>: <detail>": the text wherever the error becomes a command's or operation's error.
  std::string display() const;
  // The failing file's role, reported by the error events; only `Sha256` and `Size` name one.
  std::optional<std::string> file_role() const;

  bool operator==(const DownloadError&) const = default;
};

template <class T>
using DownloadResult = std::expected<T, DownloadError>;

// Disk full (ENOSPC, EDQUOT) becomes `DiskFull`, every other error `Io`, both with the error's text.
DownloadError map_io(const IoError& error);

// The lower-case hexadecimal SHA-256 of the file's contents, read in blocks of 64 KiB.
IoResult<std::string> sha256_file(const std::filesystem::path& path);

// Equal lengths, then equal bytes with ASCII letters folded to lower case on both sides.
bool sha256_equal(std::string_view left, std::string_view right);

}  // namespace kestro::model_download
