/*
 * Builds fixtures for update tests: base64 through OpenSSL, a signing key pair and signatures made
 * by a shell script, gzip tar archives written in memory with libarchive, bundle trees as archives
 * or on disk, and snapshots for comparing trees. Failures of the script or of the archive setup
 * and headers throw std::runtime_error. SigningKey keeps its keys in its own directory.
 * signature_file writes the bytes to a temporary file, has the script sign it, and reads back the
 * .minisig written beside it.
 */
#include "support/update_fixtures.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "model_download/errors.hpp"

namespace kestro::testing {
namespace {

std::string signing_script() { return std::string(KESTRO_SOURCE_DIR) + "/tests/fixtures/update_signing.sh"; }

void run(const std::string& command) {
  // Any nonzero status from std::system, whether from the shell or the script, counts as a
  // failure.
  if (std::system(command.c_str()) != 0) throw std::runtime_error("fixture command failed: " + command);
}

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

}  // namespace

std::string base64(std::string_view bytes) {
  // EVP_EncodeBlock writes 4 characters per 3-byte group plus a null. For example, 5 bytes need
  // 4*2+1 = 9 chars, it returns 8, and the resize drops the null.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

std::string unbase64(std::string_view text) {
  // EVP_DecodeBlock gives 3 bytes per 4 characters and counts padding as output bytes. So each
  // trailing '=' is subtracted: "TWE=" decodes to 3, minus 1 padding, leaving 2 bytes.
  std::string bytes(3 * (text.size() / 4) + 3, '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                     reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (length < 0) throw std::runtime_error("not base64");
  std::size_t padding = 0;
  for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) ++padding;
  bytes.resize(static_cast<std::size_t>(length) - padding);
  return bytes;
}

// secret_key_ is built from dir_, which relies on dir_ being declared first, since members
// initialise in declaration order. keygen writes key.pub and key.sec into that directory.
SigningKey::SigningKey() : secret_key_(dir_ / "key.sec") { run(signing_script() + " keygen " + quoted(dir_.path())); }

std::string SigningKey::pubkey() const { return base64(read_file(dir_ / "key.pub")); }

std::string SigningKey::signature_file(std::string_view bytes, bool legacy) const {
  TempDir work;
  const auto file = work / "archive.tar.gz";
  write_file(file, bytes);
  run(signing_script() + " sign " + quoted(dir_.path()) + " " + quoted(file) + (legacy ? " legacy" : ""));
  return read_file(work / "archive.tar.gz.minisig");
}

std::string tar_gz(const std::vector<ArchiveEntry>& entries) {
  std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), archive_write_free);
  archive_write_set_format_pax_restricted(writer.get());
  archive_write_add_filter_gzip(writer.get());
  // A fixed 64 MiB buffer. `used` receives the number of bytes actually written.
  std::string out(64 << 20, '\0');
  size_t used = 0;
  if (archive_write_open_memory(writer.get(), out.data(), out.size(), &used) != ARCHIVE_OK) {
    throw std::runtime_error("archive_write_open_memory");
  }
  for (const auto& e : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(entry.get(), e.name.c_str());
    archive_entry_set_perm(entry.get(), e.mode);
    switch (e.kind) {
      case ArchiveEntry::Kind::file:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.data.size()));
        break;
      case ArchiveEntry::Kind::folder:
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        break;
      case ArchiveEntry::Kind::symlink:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_symlink(entry.get(), e.link.c_str());
        break;
      case ArchiveEntry::Kind::hardlink:
        // A hard link is typed as a regular file carrying a link target and no size, so no data
        // follows its header.
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_hardlink(entry.get(), e.link.c_str());
        break;
      case ArchiveEntry::Kind::char_device:
        archive_entry_set_filetype(entry.get(), AE_IFCHR);
        // Device number 1,3.
        archive_entry_set_rdev(entry.get(), makedev(1, 3));
        break;
      case ArchiveEntry::Kind::fifo:
        archive_entry_set_filetype(entry.get(), AE_IFIFO);
        break;
    }
    if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK) {
      throw std::runtime_error(std::string("archive_write_header: ") + archive_error_string(writer.get()));
    }
    // Data is written only for files, matching the size set in the header.
    if (e.kind == ArchiveEntry::Kind::file && !e.data.empty()) {
      archive_write_data(writer.get(), e.data.data(), e.data.size());
    }
  }
  // Close before reading `used`, so the gzip stream's final bytes are counted.
  archive_write_close(writer.get());
  out.resize(used);
  return out;
}

std::string bundle_manifest(std::string_view version, std::string_view target, std::string_view arch) {
  // A one-line JSON object with no escaping. target and arch must have defaults, since callers
  // pass only the version.
  return R"({"version":")" + std::string(version) + R"(","target":")" + std::string(target) + R"(","arch":")" +
         std::string(arch) + "\"}\n";
}

std::vector<ArchiveEntry> bundle_entries(std::string_view version, const std::filesystem::path& program) {
  // The same layout write_bundle puts on disk. The library's contents name the version, so the two
  // versions differ byte for byte.
  return {
      ArchiveEntry::file("kestro-bundle.json", bundle_manifest(version)),
      ArchiveEntry::file("kestro", read_file(program), 0755),
      ArchiveEntry::folder("lib/"),
      ArchiveEntry::file("lib/libkestro_demo.so", "library of version " + std::string(version)),
  };
}

void write_bundle(const std::filesystem::path& dir, std::string_view version, const std::filesystem::path& program) {
  std::filesystem::create_directories(dir / "lib");
  write_file(dir / "kestro-bundle.json", bundle_manifest(version));
  std::filesystem::copy_file(program, dir / "kestro", std::filesystem::copy_options::overwrite_existing);
  // Sets 0755 explicitly, so the program's mode does not depend on the source file's mode.
  std::filesystem::permissions(dir / "kestro", std::filesystem::perms(0755));
  write_file(dir / "lib" / "libkestro_demo.so", "library of version " + std::string(version));
}

std::map<std::string, std::string> tree_snapshot(const std::filesystem::path& root) {
  std::map<std::string, std::string> snapshot;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    struct stat info {};
    ::lstat(entry.path().c_str(), &info);
    // Each value is the mode in decimal, plus the SHA-256 for regular files. Two trees compare
    // equal when they have the same paths, modes and file contents; times are ignored.
    std::string description = std::to_string(info.st_mode);
    if (S_ISREG(info.st_mode)) description += " " + model_download::sha256_file(entry.path()).value();
    snapshot[std::filesystem::relative(entry.path(), root).string()] = description;
  }
  return snapshot;
}

std::filesystem::path some_elf_program() { return "/bin/true"; }

}  // namespace kestro::testing
