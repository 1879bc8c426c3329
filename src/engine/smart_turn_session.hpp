#pragma once
// The Smart Turn model on ONNX Runtime: one process-wide environment, and a session cache keyed by the
// model file's path. Loading is the costly step, so a session is created once per path and kept.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "app/poison_lock.hpp"
#include "ffi/onnxruntime.hpp"

namespace kestro::engine::smart_turn {

// "verbose", "info", "warning", "fatal" (exact); anything else, or nothing, is the error level.
OrtLoggingLevel ort_log_level(std::optional<std::string_view> value);

// Creates the process's runtime environment now, with the level of `ORT_LOG`. The runtime keeps the
// first environment's level for the process, and the recogniser library makes its own on first use, so
// a start-up that wants `ORT_LOG` to count calls this before any recogniser is built. False when the
// runtime offers no API of version 24 or refuses the environment.
bool prepare_runtime_environment();

// A loaded session and the file it came from; releases the session when dropped.
class LoadedSession {
 public:
  LoadedSession(std::filesystem::path path, OrtSession* session);
  ~LoadedSession();
  LoadedSession(LoadedSession&& other) noexcept;
  LoadedSession& operator=(LoadedSession&&) = delete;
  LoadedSession(const LoadedSession&) = delete;
  LoadedSession& operator=(const LoadedSession&) = delete;

  const std::filesystem::path& path() const { return path_; }
  OrtSession* session() const { return session_; }

 private:
  std::filesystem::path path_;
  OrtSession* session_;
};

struct SessionSlot {
  std::optional<LoadedSession> loaded;
  std::size_t loads = 0;  // sessions created through this cache
};

// `CachedSmartTurnSession`: held from the session's creation to the end of its run.
using SmartTurnSessionCache = PoisonLock<SessionSlot>;
SmartTurnSessionCache& process_session_cache();

enum class RunError { ModelCorrupt, Failed };

// Runs the model at `model_path` (loading it unless the cache holds it) on the (1, 80, 800) features and
// answers its first output's first value, which must be a finite 32-bit float.
std::expected<float, RunError> run_smart_turn(SmartTurnSessionCache& cache, const std::filesystem::path& model_path,
                                              std::span<const float> features);

}  // namespace kestro::engine::smart_turn
