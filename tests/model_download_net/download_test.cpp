/*
 * Drives download_file and its parts against a scripted HTTPS test server. It covers resuming by
 * Range header, replacing odd objects at the partial path, retries, size and SHA-256 verification,
 * cancellation, disk and time failures, trusted roots, redirects and progress throttling.
 * DownloadFileTest creates one HttpClient from test_config. Each call wraps that client, the
 * fixture's runtime, cancel flag and timings in a fresh FileDownloadContext. A file streams into
 * part_path(dir, file) and is installed as dir/filename, so tests inspect both paths, the recorded
 * progress values and the Range header of each request to /f.
 */
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "failing_disk.hpp"
#include "net_fixture.hpp"

namespace kestro::model_download::testing_net {
namespace {

namespace fs = std::filesystem;
using kestro::testing::read_file;
using kestro::testing::Reply;
using kestro::testing::write_file;

class DownloadFileTest : public NetTest {
 protected:
  DownloadFileTest() : client(HttpClient::create(test_config()).value()) {}

  FileDownloadContext context() { return FileDownloadContext{client, runtime, cancel, test_config().timings}; }

  // Every value the download reports is appended to progress, so tests can check the first and
  // last reports. The pin defaults to none.
  DownloadResult<void> download(const FileEntry& file, const std::optional<FilePin>& pin = std::nullopt) {
    auto ctx = context();
    return download_file(ctx, server.url("/f"), dir.path(), file, pin,
                         [this](std::uint64_t bytes) { progress.push_back(bytes); });
  }

  // Lists the Range header of each request to /f in arrival order, with nullopt where none was
  // sent.
  std::vector<std::optional<std::string>> ranges() const {
    std::vector<std::optional<std::string>> out;
    for (const auto& seen : server.requests_for("/f")) out.push_back(seen.range);
    return out;
  }

  HttpClient client;
  std::vector<std::uint64_t> progress;
};

// kBody holds 1572864 bytes and kHalfMiB holds 1048576, so a partial file of kHalfMiB bytes leaves
// 524288 bytes to fetch.
const std::string kBody = pattern_bytes(1536 * 1024);
constexpr std::size_t kHalfMiB = 1024 * 1024;

struct ResumeCase {
  const char* name;
  Reply reply;
  std::optional<std::string> expected_error;
  // first_progress is the first reported value, which counts the bytes already on disk that the
  // download keeps.
  std::uint64_t first_progress;
};

TEST_F(DownloadFileTest, ResumesAPartialFileByReply) {
  // Each case starts with 1048576 bytes on disk, so each request sends bytes=1048576-. A 206
  // appends the rest, and a 200 restarts from 0. A 206 carrying the whole body grows the file to
  // 2621440 bytes; that fails the size check and removes the partial file.
  const std::vector<ResumeCase> cases = {
      {"206 appends", Reply::ranged(kBody), std::nullopt, kHalfMiB},
      {"200 restarts", Reply::with_status(200, kBody), std::nullopt, 0},
      {"206 from byte 0 is too long", Reply::with_status(206, kBody), "size: size mismatch for encoder", kHalfMiB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir case_dir;
    server.script("/f", {c.reply});
    auto before = server.requests_for("/f").size();
    FileEntry file = file_for("encoder", "encoder.onnx", kBody);
    write_file(part_path(dir.path(), file), kBody.substr(0, kHalfMiB));
    progress.clear();
    auto result = download(file);
    if (c.expected_error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().display(), *c.expected_error);
      EXPECT_FALSE(fs::exists(part_path(dir.path(), file)));
    } else {
      ASSERT_TRUE(result) << result.error().display();
      EXPECT_EQ(read_file(dir / "encoder.onnx"), kBody);
      EXPECT_FALSE(fs::exists(part_path(dir.path(), file)));
    }
    auto seen = server.requests_for("/f");
    ASSERT_EQ(seen.size(), before + 1);
    EXPECT_EQ(seen.back().range, "bytes=1048576-");
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), c.first_progress);
    // Removing the installed file matters: an existing final file of the right size is accepted
    // without a request, which would break the next case's request count.
    fs::remove(dir / "encoder.onnx");
  }
}

// Something other than a plain file planted at the partial path is set aside: it neither blocks the
// download (a pipe nobody reads) nor ends up installed (a link to a file elsewhere).
TEST_F(DownloadFileTest, WhatIsNotAPlainFileAtThePartialPathIsReplaced) {
  testing::TempDir outside;
  const fs::path elsewhere = outside.path() / "elsewhere.bin";
  write_file(elsewhere, kBody);
  const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> cases = {
      {"pipe", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
      {"link to a whole file", [&](const fs::path& at) { fs::create_symlink(elsewhere, at); }},
      {"dangling link", [&](const fs::path& at) { fs::create_symlink(outside.path() / "missing", at); }},
      {"folder", [](const fs::path& at) { fs::create_directories(at / "inner"); }},
  };
  for (const auto& [name, plant] : cases) {
    SCOPED_TRACE(name);
    server.script("/f", {Reply::ranged(kBody)});
    FileEntry file = file_for("encoder", "encoder.onnx", kBody);
    plant(part_path(dir.path(), file));
    auto result = download(file);
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_FALSE(fs::is_symlink(dir / "encoder.onnx"));
    EXPECT_EQ(read_file(dir / "encoder.onnx"), kBody);
    // No Range header is sent, so nothing found at the partial path counted as bytes already
    // fetched.
    EXPECT_EQ(server.requests_for("/f").back().range, std::nullopt);
    fs::remove(dir / "encoder.onnx");
  }
  // The outside file keeps its content and the dangling link's target never appears, so no write
  // went through a link.
  EXPECT_EQ(read_file(elsewhere), kBody);
  EXPECT_FALSE(fs::exists(outside.path() / "missing"));
}

TEST_F(DownloadFileTest, FreshDownloadSendsNoRangeAndReportsTheWholeSizeLast) {
  server.script("/f", {Reply::ranged(kBody)});
  FileEntry file = file_for("tokens", "tokens.txt", kBody);
  ASSERT_TRUE(download(file));
  EXPECT_EQ(ranges(), (std::vector<std::optional<std::string>>{std::nullopt}));
  // A fresh download reports 0 first and the whole 1572864 bytes last.
  EXPECT_EQ(progress.front(), 0u);
  EXPECT_EQ(progress.back(), kBody.size());
}

TEST_F(DownloadFileTest, AFailingDirectoryFlushAfterTheRenameKeepsTheInstalledFile) {
  server.script("/f", {Reply::ranged(kBody)});
  FileEntry file = file_for("encoder", "encoder.onnx", kBody);
  // While failing is alive, fsync on any directory fails with EIO. A refused count of at least one
  // shows the directory flush after the rename ran, and the installed file must still be in place.
  testing::FailingDirectoryFlush failing;
  auto result = download(file);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_GE(failing.refused(), 1);
  EXPECT_EQ(read_file(dir / "encoder.onnx"), kBody);
  EXPECT_FALSE(fs::exists(part_path(dir.path(), file)));
}

TEST_F(DownloadFileTest, ADroppedConnectionResumesWithARange) {
  Reply dropped = Reply::ranged(kBody);
  // The first reply breaks after 716800 bytes, so the retry must ask for bytes=716800- and append
  // the rest.
  dropped.drop_after = 700 * 1024;
  server.script("/f", {dropped, Reply::ranged(kBody)});
  FileEntry file = file_for("encoder", "encoder.onnx", kBody);
  auto result = download(file);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(read_file(dir / "encoder.onnx"), kBody);
  auto seen = ranges();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::nullopt);
  EXPECT_EQ(seen[1], "bytes=" + std::to_string(700 * 1024) + "-");
}

TEST_F(DownloadFileTest, PersistentErrorsAreTriedFiveTimes) {
  // For each status the download gives up after five requests with the same error text; 416 is
  // treated like the others.
  for (int status : {404, 500, 503, 416}) {
    SCOPED_TRACE(status);
    auto before = server.requests_for("/f").size();
    server.script("/f", {Reply::with_status(status)});
    auto result = download(file_for("decoder", "decoder.onnx", kBody));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "network: unexpected status " + std::to_string(status));
    EXPECT_EQ(server.requests_for("/f").size() - before, 5u);
  }
}

TEST(RetryDelay, DoublesFromTheBaseAndFallsBackOnOverflow) {
  using std::chrono::milliseconds;
  // retry_delay(base, n) doubles base n−1 times, giving 250, 500, 1000 and 2000 ms for attempts 1
  // to 4.
  EXPECT_EQ(retry_delay(milliseconds(250), 1), milliseconds(250));
  EXPECT_EQ(retry_delay(milliseconds(250), 2), milliseconds(500));
  EXPECT_EQ(retry_delay(milliseconds(250), 3), milliseconds(1000));
  EXPECT_EQ(retry_delay(milliseconds(250), 4), milliseconds(2000));
  // Attempt 4 would need eight times half the largest count, which overflows, so the base itself
  // is returned.
  EXPECT_EQ(retry_delay(milliseconds(std::numeric_limits<long long>::max() / 2), 4),
            milliseconds(std::numeric_limits<long long>::max() / 2));
}

TEST_F(DownloadFileTest, VerificationFailuresDeleteThePartialFileWithoutRetry) {
  struct Case {
    const char* name;
    std::string served;
    std::optional<FilePin> pin;
    std::string expected;
  };
  FileEntry file = file_for("joiner", "joiner.onnx", kBody);
  std::string other = kBody;
  other[10] ^= 1;
  // Bodies one byte short or long fail the size check. A copy with one bit flipped at offset 10
  // keeps the size but fails the digest. A pin holding the digest of "x" fails even though the
  // bytes match the catalogue, so the pin's digest takes precedence.
  const std::vector<Case> cases = {
      {"one byte short", kBody.substr(0, kBody.size() - 1), std::nullopt, "size: size mismatch for joiner"},
      {"one byte long", kBody + "x", std::nullopt, "size: size mismatch for joiner"},
      {"other content", other, std::nullopt, "sha256: sha256 mismatch for joiner"},
      {"pin disagrees", kBody, FilePin{sha256_hex("x"), kBody.size()}, "sha256: sha256 mismatch for joiner"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = server.requests_for("/f").size();
    server.script("/f", {Reply::with_status(200, c.served)});
    auto result = download(file, c.pin);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), c.expected);
    // Exactly one request per case shows that verification failures are not retried; both the
    // partial and the final file must be gone.
    EXPECT_EQ(server.requests_for("/f").size() - before, 1u);
    EXPECT_FALSE(fs::exists(part_path(dir.path(), file)));
    EXPECT_FALSE(fs::exists(dir / "joiner.onnx"));
  }
}

TEST_F(DownloadFileTest, ACompletePartialFileIsVerifiedWithoutARequest) {
  FileEntry file = file_for("tokens", "tokens.txt", kBody);
  // A partial file already at the catalogue size is verified and installed with no request, and
  // the size is reported once.
  write_file(part_path(dir.path(), file), kBody);
  ASSERT_TRUE(download(file));
  EXPECT_EQ(read_file(dir / "tokens.txt"), kBody);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(progress, (std::vector<std::uint64_t>{kBody.size()}));

  // A partial file longer than the catalogue size is rejected and deleted, again without any
  // request.
  write_file(part_path(dir.path(), file), kBody + "extra");
  fs::remove(dir / "tokens.txt");
  auto result = download(file);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "size: size mismatch for tokens");
  EXPECT_FALSE(fs::exists(part_path(dir.path(), file)));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(DownloadFileTest, AnExistingFinalFileIsJudgedAgainstThePin) {
  server.script("/f", {Reply::ranged(kBody)});
  FileEntry file = file_for("encoder", "encoder.onnx", kBody);
  FilePin pin{file.sha256, file.size};
  // A different pattern of the same length passes a size-only check but not a digest check.
  std::string same_size_other = pattern_bytes(kBody.size(), 7);

  // Right content: accepted by its digest, no request; upper-case catalogue digests compare equal.
  FileEntry upper = file;
  for (auto& c : upper.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  write_file(dir / "encoder.onnx", kBody);
  ASSERT_TRUE(download(upper, pin));
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(progress, (std::vector<std::uint64_t>{kBody.size()}));

  // Unpinned: accepted by its size alone.
  write_file(dir / "encoder.onnx", same_size_other);
  ASSERT_TRUE(download(file));
  EXPECT_EQ(read_file(dir / "encoder.onnx"), same_size_other);

  // Pinned with other content: replaced by a fresh download.
  ASSERT_TRUE(download(file, pin));
  EXPECT_EQ(read_file(dir / "encoder.onnx"), kBody);
  EXPECT_EQ(server.requests().size(), 1u);

  // A pin that disagrees with the catalogue: the final file is deleted.
  auto result = download(file, FilePin{sha256_hex("other"), kBody.size()});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "sha256: sha256 mismatch for encoder");
  EXPECT_FALSE(fs::exists(dir / "encoder.onnx"));
}

TEST_F(DownloadFileTest, CancellationBeforeStartDuringBackOffAndWhileStreaming) {
  FileEntry file = file_for("encoder", "encoder.onnx", kBody);
  // The "abc" content shows whether a cancellation left the partial file untouched.
  write_file(part_path(dir.path(), file), "abc");

  // With cancel already set, no request goes out and the partial file stays as it was.
  cancel = true;
  auto before_start = download(file);
  ASSERT_FALSE(before_start);
  EXPECT_EQ(before_start.error().display(), "cancelled: cancelled");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(read_file(part_path(dir.path(), file)), "abc");

  cancel = false;
  server.script("/f", {Reply::with_status(503)});
  // The hook raises cancel when the first 503 request arrives, so the download must stop during
  // back-off instead of sending a second request.
  server.on_request([this](const testing::SeenRequest&) { cancel = true; });
  auto during_back_off = download(file);
  ASSERT_FALSE(during_back_off);
  EXPECT_EQ(during_back_off.error().display(), "cancelled: cancelled");
  EXPECT_EQ(server.requests().size(), 1u);

  server.on_request(nullptr);
  cancel = false;
  // Removing the partial file makes this download start at byte 0, so its first report above zero
  // comes from streamed bytes.
  fs::remove(part_path(dir.path(), file));
  server.script("/f", {Reply::ranged(kBody)});
  auto ctx = context();
  auto streaming = download_file(ctx, server.url("/f"), dir.path(), file, std::nullopt, [this](std::uint64_t bytes) {
    // Cancel is raised at the first report above zero. The partial file keeps what had arrived,
    // more than 0 and less than the whole body, and the request total reaches two.
    if (bytes > 0) cancel = true;
  });
  ASSERT_FALSE(streaming);
  EXPECT_EQ(streaming.error().display(), "cancelled: cancelled");
  auto kept = fs::file_size(part_path(dir.path(), file));
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, kBody.size());
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(DownloadFileTest, AFullDiskFailsAtOnce) {
  FileEntry file = file_for("encoder", "encoder.onnx", kBody);
  server.script("/f", {Reply::ranged(kBody)});
  // The result is held in an optional so it can be set inside the FullDisk scope and checked after
  // full is destroyed.
  std::optional<DownloadResult<void>> result;
  {
    testing::FullDisk full;
    result = download(file);
  }
  ASSERT_FALSE(*result);
  // A full disk is reported as DiskFull after a single request, without retries.
  EXPECT_EQ(result->error().kind, DownloadErrorKind::DiskFull);
  EXPECT_EQ(result->error().display().rfind("diskFull: ", 0), 0u) << result->error().display();
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(DownloadFileTest, TimeLimitsOfOneAttempt) {
  struct Case {
    const char* name;
    Reply reply;
    std::string expected;
    std::uint64_t kept;
  };
  Reply stalled_head = Reply::ranged(kBody);
  stalled_head.stall_head = true;
  Reply stalled_body = Reply::ranged(kBody);
  stalled_body.stall_after = 128 * 1024;
  const std::vector<Case> cases = {
      {"head", stalled_head, "network: timed out after 1s waiting for download response", 0},
      {"body", stalled_body, "network: timed out after 1s waiting for download progress", 128 * 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir case_dir;
    server.script("/f", {c.reply});
    auto ctx = context();
    auto partial = case_dir / "f.part";
    // try_download_once makes one attempt from offset 0 into partial. A stalled head fails waiting
    // for the response and leaves no data. A body stalled after 131072 bytes fails waiting for
    // progress and keeps those bytes.
    auto result = try_download_once(ctx, server.url("/f"), file_for("encoder", "f", kBody), partial, 0,
                                    [](std::uint64_t) {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), c.expected);
    std::error_code ec;
    // Passing ec makes a missing partial file count as 0 instead of throwing.
    auto kept = fs::file_size(partial, ec);
    EXPECT_EQ(ec ? 0 : kept, c.kept);
  }
}

TEST_F(DownloadFileTest, HashingHasATimeLimitAndReportsAFailedJob) {
  write_file(dir / "f", "data");
  // A blocking job that waits on hold keeps the runtime busy, so the 50 ms limit expires first.
  // The message shows that limit as 0s.
  app::TaskRuntime busy(1, 1);
  std::promise<void> hold;
  auto held = hold.get_future().share();
  busy.spawn_blocking_detached([held] { held.wait(); });
  auto late = sha256_file_with_timeout(busy, dir / "f", std::chrono::milliseconds(50));
  hold.set_value();
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().display(), "network: timed out after 0s verifying download");

  // Once hold is released, the same runtime hashes the file and returns the hex SHA-256 of its
  // content.
  auto ok = sha256_file_with_timeout(busy, dir / "f", std::chrono::seconds(20));
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, sha256_hex("data"));

  busy.shutdown();
  // After shutdown the job cannot run, and the failure is reported as an io error rather than a
  // timeout.
  auto failed = sha256_file_with_timeout(busy, dir / "f", std::chrono::seconds(20));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display().rfind("io: verify task failed: ", 0), 0u) << failed.error().display();
}

TEST_F(DownloadFileTest, OnlyTheConfiguredRootsAreTrusted) {
  server.script("/f", {Reply::ranged(kBody)});
  testing::TestCa stranger;
  // Neither an unrelated CA nor the built-in roots accept the test server's certificate. Both
  // attempts fail as Network errors, and no request reaches the server.
  for (const std::string& roots : {stranger.ca_pem(), built_in_download_config().trusted_roots_pem}) {
    DownloadConfig config = test_config();
    config.trusted_roots_pem = roots;
    auto other_client = HttpClient::create(config).value();
    FileDownloadContext ctx{other_client, runtime, cancel, config.timings};
    auto result = try_download_once(ctx, server.url("/f"), file_for("encoder", "f", kBody), dir / "f.part", 0,
                                    [](std::uint64_t) {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, DownloadErrorKind::Network);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(ProgressThrottleTest, AdmitsOneReportPerInterval) {
  using namespace std::chrono_literals;
  // The interval is 250 ms: a report 249 ms after an admitted one is refused, and one at 250 ms is
  // admitted.
  const auto t0 = ProgressThrottle::Clock::time_point(10s);
  ProgressThrottle throttle(t0);
  EXPECT_TRUE(throttle.admit(t0));
  EXPECT_FALSE(throttle.admit(t0 + 249ms));
  EXPECT_TRUE(throttle.admit(t0 + 250ms));
  EXPECT_FALSE(throttle.admit(t0 - 1s));  // a last report in the future counts as no time passed

  ProgressThrottle throttled(t0);
  std::vector<std::string> seen;
  // With a total of 100, values below 100 pass through the throttle. At 100 only the first
  // callback runs, each time, and its bytes are not reported.
  auto rule = progress_rule(throttled, 100, [&] { seen.push_back("verifying"); },
                            [&](std::uint64_t bytes) { seen.push_back(std::to_string(bytes)); });
  rule(0);
  rule(10);   // dropped: within the interval
  rule(100);  // never throttled
  rule(100);
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[0], "0");
  EXPECT_EQ(seen[seen.size() - 1], "verifying");
  EXPECT_EQ(seen[seen.size() - 2], "verifying");
}

}  // namespace
}  // namespace kestro::model_download::testing_net

namespace kestro::model_download::testing_net {
namespace {

TEST_F(DownloadFileTest, RedirectsAreFollowedOverHttpsOnly) {
  // A 302 to an HTTPS path on the same server is followed, and the file is installed from there.
  Reply moved = Reply::with_status(302);
  moved.location = server.url("/moved");
  server.script("/f", {moved});
  server.script("/moved", {Reply::ranged(kBody)});
  FileEntry file = file_for("encoder", "encoder.onnx", kBody);
  auto result = download(file);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(read_file(dir / "encoder.onnx"), kBody);

  Reply elsewhere = Reply::with_status(302);
  // A redirect to a file: address is refused as a Network error before the partial file is
  // created.
  elsewhere.location = "file:///etc/passwd";
  server.script("/f", {elsewhere});
  auto ctx = context();
  auto refused = try_download_once(ctx, server.url("/f"), file, dir / "other.part", 0, [](std::uint64_t) {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, DownloadErrorKind::Network);
  EXPECT_FALSE(fs::exists(dir / "other.part"));
}

}  // namespace
}  // namespace kestro::model_download::testing_net
