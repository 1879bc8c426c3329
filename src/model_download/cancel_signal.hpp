#pragma once
// What tells a download to stop: this process's cancel flag, and a cancel asked for by another process.
// A headless host runs one command and then ends, so its cancel commands reach the downloads of other
// processes (the desktop application's, another host's) through a request file in the models root: a
// new request replaces the file with a text of its own, and every download that has seen another text
// (or none) since it began takes that as its cancel.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/result.hpp"

namespace kestro::model_download {

// The request files of the two kinds of download in `root`.
inline constexpr const char* kSpeechCancelRequestFileName = ".cancel-download";
inline constexpr const char* kSmartTurnCancelRequestFileName = ".cancel-smart-turn-download";

class CancelSignal {
 public:
  // This process's flag alone.
  CancelSignal(const std::atomic<bool>& flag) : flag_(flag) {}  // NOLINT: a flag stands for its signal
  // The flag and the requests in `request_file` made from now on.
  CancelSignal(const std::atomic<bool>& flag, std::filesystem::path request_file);

  // Looks at the request file at most every 100 ms. For the one download that uses it, on one thread at
  // a time.
  bool requested() const;

 private:
  const std::atomic<bool>& flag_;
  std::optional<std::filesystem::path> request_file_;
  std::string seen_;
  mutable std::chrono::steady_clock::time_point next_look_{};
  mutable bool requested_elsewhere_ = false;
};

// The signal of a download over the models root `root` (this process's flag alone without one).
CancelSignal cancel_signal(const std::atomic<bool>& flag, const std::optional<std::filesystem::path>& root,
                           std::string_view request_file_name);

// Asks every download that `request_file` speaks for, in any process, to stop. Nothing is written when
// the models root is not there: no download can run without it.
Status request_cancel(const std::filesystem::path& request_file);

}  // namespace kestro::model_download
