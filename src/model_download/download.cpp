#include "model_download/download.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/diagnostics.hpp"
#include "app/durable_file.hpp"
#include "app/unique_fd.hpp"

namespace kestro::model_download {
namespace fs = std::filesystem;
namespace {

std::string whole_seconds(std::chrono::milliseconds limit) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + "s";
}

DownloadError io_from_errno() { return map_io(IoError::from_errno(errno)); }

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Writes the body into the partial file: appended after a 206, from the start after a 200. A body that
// would make the file longer than its catalogue size is cut off before the first byte too many.
class PartialWriter final : public HttpReceiver {
 public:
  PartialWriter(const FileEntry& file, const fs::path& partial, std::uint64_t offset, const CancelSignal& cancel,
                const ProgressFn& progress)
      : file_(file), partial_(partial), offset_(offset), cancel_(cancel), progress_(progress) {}

  bool on_head(long status) override {
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    if (status == 206) {
      flags |= O_APPEND;
    } else if (status == 200) {
      flags |= O_TRUNC;
      offset_ = 0;
    } else {
      char text[48];
      std::snprintf(text, sizeof text, "unexpected status %03ld", status);
      failure_ = DownloadError::network(text);
      return false;
    }
    // Without blocking and without following a link: whatever stands at the path must be a plain file.
    fd_.reset(::open(partial_.c_str(), flags | O_NOFOLLOW | O_NONBLOCK, 0666));
    if (fd_.get() < 0) {
      failure_ = io_from_errno();
      return false;
    }
    struct stat info {};
    if (::fstat(fd_.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
      failure_ = DownloadError::io(partial_.string() + ": not a regular file");
      return false;
    }
    progress_(offset_);
    return true;
  }

  bool on_piece(std::string_view piece) override {
    if (cancel_.requested()) {
      failure_ = DownloadError::cancelled();
      return false;
    }
    if (piece.size() > file_.size - std::min(offset_, file_.size)) {
      failure_ = DownloadError::size(file_.role);
      return false;
    }
    if (!write_all(fd_.get(), piece)) {
      failure_ = io_from_errno();
      return false;
    }
    offset_ += piece.size();
    progress_(offset_);
    return true;
  }

  std::optional<DownloadError>& failure() { return failure_; }

 private:
  const FileEntry& file_;
  const fs::path& partial_;
  std::uint64_t offset_;
  const CancelSignal& cancel_;
  const ProgressFn& progress_;
  app::UniqueFd fd_;
  std::optional<DownloadError> failure_;
};

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// The length of the partial file; one that cannot be read counts as empty. Anything but a plain file
// at the path (a link, a pipe, a folder) is not a partial download of ours and is removed first, so it
// can neither block the writer nor be renamed into place.
std::uint64_t partial_length(const fs::path& partial) {
  std::error_code ec;
  auto status = fs::symlink_status(partial, ec);
  if (ec || !fs::exists(status)) return 0;
  if (!fs::is_regular_file(status)) {
    fs::remove_all(partial, ec);
    return 0;
  }
  auto length = fs::file_size(partial, ec);
  return ec ? 0 : length;
}

DownloadResult<void> flush_file(const fs::path& path) {
  app::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0 || ::fsync(fd.get()) != 0) return std::unexpected(io_from_errno());
  return {};
}

// Durable by the time the final name appears: the content first, the directory entry after. Once
// renamed the file is installed, so a failing directory flush is not the file's failure.
DownloadResult<void> move_into_place(const fs::path& partial, const fs::path& final_path) {
  KESTRO_TRY(flush_file(partial));
  std::error_code ec;
  fs::rename(partial, final_path, ec);
  if (ec) return std::unexpected(map_io(IoError::from_error_code(ec)));
  app::flush_directory(final_path.parent_path());
  return {};
}

// What became of a final file already in place: accepted, or not (there was none, or it was removed so
// that it is downloaded again, and `removed` says why in words for the download's error detail).
struct Existing {
  bool accepted = false;
  std::optional<std::string> removed;
};

// One line on standard error for every file in place that is refused, naming it and why.
void report_removed(const fs::path& final_path, const std::string& why) {
  app::diagnostic_line("model download: ", final_path.string() + " " + why + "; removed it");
}

Existing remove_refused(const fs::path& final_path, const FileEntry& file, const std::string& why,
                        const std::string& in_short) {
  remove_quietly(final_path);
  report_removed(final_path, why);
  return Existing{false, "the " + file.path + " in place " + in_short + " and was removed"};
}

// Step one: a final file already in place may be accepted, replaced, or refused. A pinned file of the
// right size is reported as being verified while it is hashed.
DownloadResult<Existing> check_existing(const fs::path& final_path, const FileEntry& file,
                                        const std::optional<FilePin>& pin, const ProgressFn& progress) {
  std::error_code ec;
  auto status = fs::status(final_path, ec);
  if (ec || !fs::exists(status)) return Existing{};
  const bool regular = fs::is_regular_file(status);
  std::uint64_t length = regular ? fs::file_size(final_path, ec) : 0;
  if (!regular || ec || length != file.size) {
    if (!pin) return Existing{};
    if (!regular) return remove_refused(final_path, file, "is not a regular file", "was not a regular file");
    return remove_refused(final_path, file,
                          "has " + std::to_string(length) + " bytes where " + std::to_string(file.size) + " are pinned",
                          "was not its pinned size");
  }
  if (!pin) {
    progress(file.size);
    return Existing{true, std::nullopt};
  }
  if (pin->size != length || !sha256_equal(pin->sha256, file.sha256)) {
    remove_quietly(final_path);
    report_removed(final_path, "cannot be checked: the catalogue's size or digest differs from the pinned one");
    return std::unexpected(DownloadError::sha256(file.role));
  }
  progress(file.size);
  auto digest = sha256_file(final_path);
  if (!digest) return std::unexpected(map_io(digest.error()));
  if (sha256_equal(*digest, pin->sha256)) return Existing{true, std::nullopt};
  return remove_refused(final_path, file, "has the digest " + *digest + " where " + pin->sha256 + " is pinned",
                        "did not match its pinned digest");
}

// A failure that carries a message says, after it, what became of the file in place before.
DownloadError with_note(DownloadError error, const std::string& note) {
  switch (error.kind) {
    case DownloadErrorKind::Network:
    case DownloadErrorKind::Io:
    case DownloadErrorKind::DiskFull:
    case DownloadErrorKind::Manifest:
      error.text += "; " + note;
      break;
    case DownloadErrorKind::Sha256:
    case DownloadErrorKind::Size:
    case DownloadErrorKind::Cancelled:
      break;
  }
  return error;
}

DownloadResult<void> verify_and_move(FileDownloadContext& context, const fs::path& partial, const fs::path& final_path,
                                     const FileEntry& file, const std::optional<FilePin>& pin) {
  std::error_code ec;
  auto length = fs::file_size(partial, ec);
  if (ec) return std::unexpected(map_io(IoError::from_error_code(ec)));
  if (length != file.size) {
    remove_quietly(partial);
    return std::unexpected(DownloadError::size(file.role));
  }
  if (pin && !sha256_equal(pin->sha256, file.sha256)) {
    remove_quietly(partial);
    return std::unexpected(DownloadError::sha256(file.role));
  }
  auto digest = sha256_file_with_timeout(context.runtime, partial, context.timings.verify);
  if (!digest) return std::unexpected(digest.error());
  if (!sha256_equal(*digest, file.sha256)) {
    remove_quietly(partial);
    return std::unexpected(DownloadError::sha256(file.role));
  }
  return move_into_place(partial, final_path);
}

}  // namespace

fs::path part_path(const fs::path& dir, const FileEntry& file) { return dir / (file.path + ".part"); }

std::chrono::milliseconds retry_delay(std::chrono::milliseconds base, int attempt) {
  const int shift = attempt - 1;
  if (shift < 0 || shift >= 62) return base;
  long long result = 0;
  if (__builtin_mul_overflow(static_cast<long long>(base.count()), 1LL << shift, &result)) return base;
  return std::chrono::milliseconds(result);
}

DownloadResult<void> try_download_once(FileDownloadContext& context, std::string_view url, const FileEntry& file,
                                       const fs::path& partial, std::uint64_t offset, const ProgressFn& progress) {
  HttpRequest request{
      .url = std::string(url),
      .range_from = offset > 0 ? std::optional<std::uint64_t>(offset) : std::nullopt,
      .head_timeout = context.timings.response,
      .piece_timeout = context.timings.chunk,
      .body_timeout = std::nullopt,
  };
  PartialWriter writer(file, partial, offset, context.cancel, progress);
  auto done = context.client.get(request, writer);
  if (done) return {};
  switch (done.error().kind) {
    case HttpFailure::Kind::head_timeout:
      return std::unexpected(DownloadError::network("timed out after " + whole_seconds(context.timings.response) +
                                                    " waiting for download response"));
    case HttpFailure::Kind::body_timeout:
      return std::unexpected(DownloadError::network("timed out after " + whole_seconds(context.timings.chunk) +
                                                    " waiting for download progress"));
    case HttpFailure::Kind::stopped:
      if (writer.failure()) return std::unexpected(*writer.failure());
      return std::unexpected(DownloadError::network("download stopped"));
    case HttpFailure::Kind::transport:
      break;
  }
  return std::unexpected(DownloadError::network(done.error().message));
}

DownloadResult<std::string> sha256_file_with_timeout(app::TaskRuntime& runtime, const fs::path& path,
                                                     std::chrono::milliseconds limit) {
  auto job = runtime.spawn_blocking([path] { return sha256_file(path); });
  if (job.wait_for(limit) != std::future_status::ready) {
    return std::unexpected(DownloadError::network("timed out after " + whole_seconds(limit) + " verifying download"));
  }
  try {
    auto digest = job.get();
    if (!digest) return std::unexpected(map_io(digest.error()));
    return std::move(*digest);
  } catch (const std::exception& failure) {
    return std::unexpected(DownloadError::io(std::string("verify task failed: ") + failure.what()));
  } catch (...) {
    return std::unexpected(DownloadError::io("verify task failed: unknown failure"));
  }
}

namespace {

// Step two and three: the attempts, then the verification and the move into place.
DownloadResult<void> fetch_and_move(FileDownloadContext& context, std::string_view url, const fs::path& dir,
                                    const FileEntry& file, const std::optional<FilePin>& pin,
                                    const ProgressFn& progress) {
  const fs::path partial = part_path(dir, file);
  for (int attempt = 1;; ++attempt) {
    if (context.cancel.requested()) return std::unexpected(DownloadError::cancelled());
    std::uint64_t offset = partial_length(partial);
    if (offset >= file.size) {
      progress(file.size);
      break;
    }
    auto tried = try_download_once(context, url, file, partial, offset, progress);
    if (tried) break;
    // A body longer than the file: what it left is no part of the file.
    if (tried.error().kind == DownloadErrorKind::Size) remove_quietly(partial);
    if (tried.error().kind != DownloadErrorKind::Network || attempt >= kDownloadAttempts) {
      return std::unexpected(tried.error());
    }
    std::this_thread::sleep_for(retry_delay(context.timings.retry_base, attempt));
  }
  return verify_and_move(context, partial, dir / file.path, file, pin);
}

}  // namespace

DownloadResult<void> download_file(FileDownloadContext& context, std::string_view url, const fs::path& dir,
                                   const FileEntry& file, const std::optional<FilePin>& pin,
                                   const ProgressFn& progress) {
  auto existing = check_existing(dir / file.path, file, pin, progress);
  if (!existing) return std::unexpected(existing.error());
  if (existing->accepted) return {};
  auto fetched = fetch_and_move(context, url, dir, file, pin, progress);
  if (!fetched && existing->removed) return std::unexpected(with_note(fetched.error(), *existing->removed));
  return fetched;
}

ProgressThrottle::ProgressThrottle(Clock::time_point now)
    : last_(now.time_since_epoch() >= kInterval ? now - kInterval : now) {}

bool ProgressThrottle::admit(Clock::time_point now) {
  if (now < last_ || now - last_ < kInterval) return false;
  last_ = now;
  return true;
}

ProgressFn progress_rule(ProgressThrottle& throttle, std::uint64_t file_size, std::function<void()> verifying,
                         std::function<void(std::uint64_t bytes)> report) {
  return [&throttle, file_size, verifying = std::move(verifying), report = std::move(report)](std::uint64_t bytes) {
    if (bytes >= file_size) {
      verifying();
    } else if (throttle.admit()) {
      report(bytes);
    }
  };
}

}  // namespace kestro::model_download
