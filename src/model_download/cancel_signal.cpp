/*
 * Lets a download notice a cancel in two ways: from its own process through an atomic flag, or
 * from another process through a request file whose text changes. A CancelSignal records the
 * file's text when it is built. From then on, requested() rereads the file at most once per
 * interval and takes any different text, or none, as a cancel that stays set. request_cancel
 * writes a fresh text to a temporary file and renames it over the request file.
 */
#include "model_download/cancel_signal.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <unistd.h>

#include "app/unique_fd.hpp"

namespace kestro::model_download {
namespace {

constexpr auto kLookInterval = std::chrono::milliseconds(100);
constexpr std::size_t kLongestRequest = 128;

// The request file's text; empty when there is none (or it cannot be read).
std::string request_text(const std::filesystem::path& file) {
  // O_NONBLOCK keeps a pipe placed at the path from stalling the open, and O_NOFOLLOW refuses a
  // link.
  app::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return {};
  char buffer[kLongestRequest];
  // This is one read of at most 128 bytes, so longer texts are compared by this prefix only.
  const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// Different from every earlier request: the process, the time and a random number.
std::string new_request_text() {
  std::random_device random;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::to_string(::getpid()) + "-" + std::to_string(std::chrono::nanoseconds(now).count()) + "-" +
         std::to_string(random());
}

}  // namespace

// The baseline is read here, so requests written before this signal existed do not cancel it.
CancelSignal::CancelSignal(const std::atomic<bool>& flag, std::filesystem::path request_file)
    : flag_(flag), request_file_(std::move(request_file)), seen_(request_text(*request_file_)) {}

bool CancelSignal::requested() const {
  // Once another process's request has been seen, the answer stays true without reading the file
  // again.
  if (flag_.load(std::memory_order_relaxed) || requested_elsewhere_) return true;
  if (!request_file_) return false;
  const auto now = std::chrono::steady_clock::now();
  // next_look_ starts at the clock's epoch, so the first call reads the file.
  if (now < next_look_) return false;
  next_look_ = now + kLookInterval;
  requested_elsewhere_ = request_text(*request_file_) != seen_;
  return requested_elsewhere_;
}

CancelSignal cancel_signal(const std::atomic<bool>& flag, const std::optional<std::filesystem::path>& root,
                           std::string_view request_file_name) {
  if (!root) return CancelSignal(flag);
  return CancelSignal(flag, *root / request_file_name);
}

Status request_cancel(const std::filesystem::path& request_file) {
  const std::filesystem::path root = request_file.parent_path();
  // Only a missing folder skips the write; other access errors go on to the open, which reports
  // them.
  if (::access(root.c_str(), F_OK) != 0 && errno == ENOENT) return {};
  // Written beside it and renamed over it, so that a download never reads half a request.
  const std::filesystem::path temporary = root / (request_file.filename().string() + ".tmp." + std::to_string(::getpid()));
  (void)::unlink(temporary.c_str());
  app::UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return fail(temporary.string(), std::strerror(errno));
  const std::string text = new_request_text();
  if (::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    const std::string error = std::strerror(errno);
    (void)::unlink(temporary.c_str());
    return fail(temporary.string(), error);
  }
  // The file is closed before the rename, so the whole text is written by the time it takes the
  // request file's name.
  fd.reset();
  if (::rename(temporary.c_str(), request_file.c_str()) != 0) {
    const std::string error = std::strerror(errno);
    (void)::unlink(temporary.c_str());
    return fail(request_file.string(), error);
  }
  return {};
}

}  // namespace kestro::model_download
