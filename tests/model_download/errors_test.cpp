/*
 * Tests the download error helpers. It checks that each error kind displays as its kind name, a
 * colon and the detail, and that only the checksum and size kinds carry a file role. It checks
 * that map_io turns OS error numbers into DiskFull or Io while keeping the message, using both
 * constants and a real write to /dev/full. It also checks that sha256_file returns digests and OS
 * errors, and that sha256_equal ignores case only for ASCII letters.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "model_download/errors.hpp"
#include "support/temp_dir.hpp"

namespace kestro::model_download {
namespace {

using testing::TempDir;
using testing::write_file;

// Each row pairs a constructed error with its expected display text and file role; the sha256 and
// size errors show that the detail adds a fixed "… mismatch for" phrase around the role.
TEST(DownloadErrorText, EveryKindDisplaysKindThenDetail) {
  struct Case {
    DownloadError error;
    std::string display;
    // Only the rows built from a file role (sha256, size) expect a role; every other kind expects
    // std::nullopt.
    std::optional<std::string> file_role;
  };
  const Case cases[] = {
      {DownloadError::network("unexpected status 404"), "network: unexpected status 404", std::nullopt},
      {DownloadError::sha256("encoder"), "sha256: sha256 mismatch for encoder", "encoder"},
      {DownloadError::size("tokens"), "size: size mismatch for tokens", "tokens"},
      {DownloadError::io("Permission denied"), "io: Permission denied", std::nullopt},
      {DownloadError::disk_full("No space left"), "diskFull: No space left", std::nullopt},
      {DownloadError::cancelled(), "cancelled: cancelled", std::nullopt},
      {DownloadError::manifest("manifest parse error: x"), "manifest: manifest parse error: x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display);
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.file_role(), c.file_role);
  }
}

// The two no-space error numbers map to DiskFull; any other number, and an error made in code with
// no OS number, maps to Io.
TEST(MapIo, DiskFullBySymbolicErrorNumbers) {
  struct Case {
    IoError error;
    DownloadErrorKind kind;
  };
  const Case cases[] = {
      {IoError::from_errno(ENOSPC), DownloadErrorKind::DiskFull},
      {IoError::from_errno(EDQUOT), DownloadErrorKind::DiskFull},
      // 39 is not "disk full" on this system.
      {IoError::from_errno(ENOTEMPTY), DownloadErrorKind::Io},
      {IoError::from_errno(EACCES), DownloadErrorKind::Io},
      {IoError::custom(IoError::Kind::InvalidData, "made by the program"), DownloadErrorKind::Io},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.message);
    DownloadError mapped = map_io(c.error);
    EXPECT_EQ(mapped.kind, c.kind);
    // The mapping changes only the kind; the text is the IoError message unchanged, whichever kind
    // is chosen.
    EXPECT_EQ(mapped.text, c.error.message);
  }
  EXPECT_TRUE(map_io(IoError::from_errno(ENOSPC)).display().starts_with("diskFull: "));
}

// Gets a genuine no-space error from the kernel rather than a constant, so the test proves the
// errno the OS reports is one map_io recognises.
TEST(MapIo, RealWriteToFullDeviceIsDiskFull) {
  // /dev/full is only written to here, never renamed over.
  int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  char byte = 'x';
  ssize_t written = ::write(fd, &byte, 1);
  // errno is saved before close(), since a later call may overwrite it.
  int error = errno;
  ::close(fd);
  // The one-byte write must fail; if it succeeded, errno would hold no meaningful error.
  ASSERT_LT(written, 0);
  EXPECT_EQ(map_io(IoError::from_errno(error)).kind, DownloadErrorKind::DiskFull);
}

TEST(Sha256File, DigestsInLowerCaseHex) {
  TempDir dir;
  struct Case {
    std::string name;
    std::string contents;
    std::string digest;
  };
  // The third row is 2 * 65536 + 1 = 131073 bytes, so it runs one byte past two 65536-byte blocks.
  const Case cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"three blocks", std::string(65536 * 2 + 1, 'a'),
       "7e009ea4ef882e385b3c0bcbbfa8d009bb0a633bdd764415c09182ee0e75da73"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / c.name, c.contents);
    auto digest = sha256_file(dir / c.name);
    ASSERT_TRUE(digest) << digest.error().message;
    EXPECT_EQ(*digest, c.digest);
  }
}

// A missing path fails at open with ENOENT; a directory can be opened, so its failure is EISDIR
// from the read.
TEST(Sha256File, OpenAndReadErrorsAreReturned) {
  TempDir dir;
  auto missing = sha256_file(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().os_error, ENOENT);
  EXPECT_TRUE(missing.error().is_not_found());
  auto directory = sha256_file(dir.path());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().os_error, EISDIR);
}

TEST(Sha256Equal, FoldsAsciiCaseOnly) {
  const std::string lower = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  std::string upper = lower;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(sha256_equal(lower, upper));
  EXPECT_TRUE(sha256_equal(upper, lower));
  // Strings of different lengths never match, whether the shorter one is first or second.
  EXPECT_FALSE(sha256_equal(lower, lower.substr(1)));
  EXPECT_FALSE(sha256_equal(lower.substr(0, 63), lower));
  // Equal length alone is not enough: a space in place of the first digit makes them unequal.
  EXPECT_FALSE(sha256_equal(lower, " " + lower.substr(1)));
  EXPECT_TRUE(sha256_equal("", ""));
  // Only A-Z fold: "@" (one below "A") is not "`" (one below "a").
  EXPECT_FALSE(sha256_equal("@", "`"));
}

}  // namespace
}  // namespace kestro::model_download
