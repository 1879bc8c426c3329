#pragma once
// The per-file download engine: brings one catalogue file into a model directory under its final name,
// resuming a partial file with a byte range, retrying network failures with doubling back-off, and
// moving the file into place only after its size and digest match (flushed to disk first).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/task_runtime.hpp"
#include "model_download/cancel_signal.hpp"
#include "model_download/download_config.hpp"
#include "model_download/errors.hpp"
#include "model_download/http_client.hpp"
#include "model_download/manifest.hpp"

namespace kestro::model_download {

// Called with the bytes of the current file present so far, counted from the start of the file.
using ProgressFn = std::function<void(std::uint64_t bytes)>;

// `<dir>/<path>.part`, beside the final file.
std::filesystem::path part_path(const std::filesystem::path& dir, const FileEntry& file);

// What one download needs besides the file: its client, the runtime whose blocking pool hashes, what
// tells it to stop, and the time limits.
struct FileDownloadContext {
  HttpClient& client;
  app::TaskRuntime& runtime;
  CancelSignal cancel;
  DownloadTimings timings;
};

// On success the final file exists with the catalogue size and digest and no partial file is left. A
// pinned file already in place is reported as verifying while it is hashed; one that is refused is named
// on standard error, and a failure of its new download that carries a message says it was removed.
DownloadResult<void> download_file(FileDownloadContext& context, std::string_view url,
                                   const std::filesystem::path& dir, const FileEntry& file,
                                   const std::optional<FilePin>& pin, const ProgressFn& progress);

// One request and its body for `file`, resuming at `offset`; success means the body ended normally. A
// body that would take the partial file past the file's size fails with `Size` before a byte too many
// is written.
DownloadResult<void> try_download_once(FileDownloadContext& context, std::string_view url, const FileEntry& file,
                                       const std::filesystem::path& partial, std::uint64_t offset,
                                       const ProgressFn& progress);

// `sha256_file` on the blocking pool, waited for at most `limit`; a late job is abandoned, not stopped.
DownloadResult<std::string> sha256_file_with_timeout(app::TaskRuntime& runtime, const std::filesystem::path& path,
                                                     std::chrono::milliseconds limit);

// The wait after failed attempt `attempt` (from 1): base x 2^(attempt-1), or base itself on overflow.
std::chrono::milliseconds retry_delay(std::chrono::milliseconds base, int attempt);

// The shared last-report instant of one download: at most one progress report per 250 ms.
class ProgressThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kInterval{250};

  // Starts as if the last report was 250 ms ago, so that the first one goes out at once.
  explicit ProgressThrottle(Clock::time_point now = Clock::now());
  // Whether a report may go out now; when it may, now becomes the last-report instant.
  bool admit(Clock::time_point now = Clock::now());

 private:
  Clock::time_point last_;
};

// The progress rule of every download flow: a count that reaches the file's size reports "verifying"
// (never throttled); any other count reports progress when the throttle admits it.
ProgressFn progress_rule(ProgressThrottle& throttle, std::uint64_t file_size, std::function<void()> verifying,
                         std::function<void(std::uint64_t bytes)> report);

}  // namespace kestro::model_download
