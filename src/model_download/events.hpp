#pragma once
// How downloads are announced: the six download events, their payloads, and the sinks they go through
// (every window of the desktop application, or a list for the headless host's answer). Speech events
// pass through the registry first, so that a superseded or finished download stays silent.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.hpp"
#include "app/json.hpp"
#include "app/poison_lock.hpp"
#include "app/result.hpp"
#include "model_download/errors.hpp"
#include "model_download/registry.hpp"

namespace kestro::model_download {

inline constexpr const char* kStateEvent = "model-download://state";
inline constexpr const char* kProgressEvent = "model-download://progress";
inline constexpr const char* kErrorEvent = "model-download://error";
inline constexpr const char* kSmartTurnStateEvent = "smart-turn-model-download://state";
inline constexpr const char* kSmartTurnProgressEvent = "smart-turn-model-download://progress";
inline constexpr const char* kSmartTurnErrorEvent = "smart-turn-model-download://error";
inline constexpr const char* kHeadlessEventsPoisoned = "headless download events poisoned";

class DownloadEventSink {
 public:
  virtual ~DownloadEventSink() = default;
  // Never fails; a delivery problem loses the event.
  virtual void emit_value(std::string_view event, const Json& payload) = 0;
};

// The desktop sink: every window, through the application handle.
class AppEventSink final : public DownloadEventSink {
 public:
  explicit AppEventSink(app::AppHandle& app) : app_(app) {}
  void emit_value(std::string_view event, const Json& payload) override;

 private:
  app::AppHandle& app_;
};

// Collects {"event", "payload"} objects for the headless host's answer.
class HeadlessDownloadSink final : public DownloadEventSink {
 public:
  void emit_value(std::string_view event, const Json& payload) override;
  // The collected list, emptied; fails with "headless download events poisoned".
  Result<std::vector<Json>> take();

  void poison_for_test() { events_.poison_for_test(); }

 private:
  PoisonLock<std::vector<Json>> events_;
};

// Payload objects (members in byte order of their names, optional ones left out when empty).
Json state_payload(std::string_view model_id, std::string_view phase, const std::optional<std::string>& message);
Json progress_payload(const ProgressPayload& progress);

// Hands `payload` to the sink unless it cannot be written as JSON text.
void sink_emit(DownloadEventSink& sink, std::string_view event, const Json& payload);

void raw_emit_state(DownloadEventSink& sink, std::string_view model_id, std::string_view phase,
                    const std::optional<std::string>& message);
void emit_state_for_token(DownloadEventSink& sink, SpeechDownloadRegistry& registry, std::uint64_t token,
                          std::string_view model_id, std::uint8_t phase, const std::optional<std::string>& message);
void emit_progress_for_token(DownloadEventSink& sink, SpeechDownloadRegistry& registry, std::uint64_t token,
                             const ProgressPayload& progress);
void emit_error_for_token(DownloadEventSink& sink, SpeechDownloadRegistry& registry, std::uint64_t token,
                          std::string_view model_id, const DownloadError& error);
// Re-announces a record without changing it: its state, and its progress when all of it is known.
void emit_speech_snapshot(DownloadEventSink& sink, const SpeechDownloadState& record);

void emit_smart_turn_state(DownloadEventSink& sink, std::string_view phase, const std::optional<std::string>& message);
void emit_smart_turn_progress(DownloadEventSink& sink, std::uint64_t bytes, std::uint64_t total);
void emit_smart_turn_error(DownloadEventSink& sink, const DownloadError& error);

}  // namespace kestro::model_download
