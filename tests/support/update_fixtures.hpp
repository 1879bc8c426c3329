#pragma once
// Fixtures for the updater's tests: a Minisign key pair made for the test (tests/fixtures/
// update_signing.sh), update archives written entry by entry (hostile ones included), installed bundle
// folders, and a snapshot of a folder tree to tell whether anything in it changed.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.hpp"

namespace kestro::testing {

std::string base64(std::string_view bytes);
std::string unbase64(std::string_view text);

class SigningKey {
 public:
  SigningKey();
  // The configuration's form: base64 of the whole public key file.
  std::string pubkey() const;
  // The text of a signature file for `bytes`: "ED" (prehashed), or "Ed" when `legacy`.
  std::string signature_file(std::string_view bytes, bool legacy = false) const;
  // The feed's form: base64 of the signature file.
  std::string signature(std::string_view bytes, bool legacy = false) const {
    return base64(signature_file(bytes, legacy));
  }
  const std::filesystem::path& secret_key_file() const { return secret_key_; }

 private:
  TempDir dir_;
  std::filesystem::path secret_key_;
};

struct ArchiveEntry {
  enum class Kind { file, folder, symlink, hardlink, char_device, fifo };
  std::string name;
  Kind kind = Kind::file;
  std::string data;
  unsigned mode = 0644;
  std::string link;  // target of a symbolic or hard link

  static ArchiveEntry file(std::string name, std::string data, unsigned mode = 0644) {
    return {std::move(name), Kind::file, std::move(data), mode, {}};
  }
  static ArchiveEntry folder(std::string name) { return {std::move(name), Kind::folder, {}, 0755, {}}; }
};

// A gzip-compressed tar archive of exactly these entries, in this order.
std::string tar_gz(const std::vector<ArchiveEntry>& entries);

// The manifest text of a bundle.
std::string bundle_manifest(std::string_view version, std::string_view target = "linux", std::string_view arch = "x86_64");

// The entries of a whole bundle: the manifest, `kestro` (the given program's bytes, mode 0755), a
// folder lib/ with one library file.
std::vector<ArchiveEntry> bundle_entries(std::string_view version, const std::filesystem::path& program);

// Writes a bundle folder `dir` with those entries.
void write_bundle(const std::filesystem::path& dir, std::string_view version, const std::filesystem::path& program);

// Every entry below `root`: relative path -> type, mode and the SHA-256 of the contents.
std::map<std::string, std::string> tree_snapshot(const std::filesystem::path& root);

// A small ELF program of the system, for bundles whose `kestro` never runs.
std::filesystem::path some_elf_program();

}  // namespace kestro::testing
