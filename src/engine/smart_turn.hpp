#pragma once
// The system's end-of-turn detector: the Smart Turn model, resolved from the model store on every call
// (the store verifies the file each time), fed the log-mel features of the last 8 s of the turn, and run
// on a session that is loaded once per process and model path.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/after_dictation.hpp"
#include "engine/smart_turn_session.hpp"
#include "model_download/store.hpp"

namespace kestro::engine {

using model_download::SmartTurnResolver;

// What a detection reads of the world; `system_detection_context` gives the process-wide pieces.
struct DetectionContext {
  std::optional<std::filesystem::path> models_root;
  SmartTurnResolver resolve;
  std::function<bool(std::string_view language)> supports_language;
  smart_turn::SmartTurnSessionCache* sessions = nullptr;
  TraceLog log;
};
DetectionContext system_detection_context();

// Probability of the model's first output and whether it counts as complete (strictly above 0.8).
std::expected<CompletionResult, CompletionDetectorError> detect_completion_in(const DetectionContext& context,
                                                                             std::optional<std::uint64_t> session_id,
                                                                             std::string_view language,
                                                                             std::span<const float> turn_audio);

class SystemCompletionDetector final : public CompletionDetector {
 public:
  SystemCompletionDetector(std::optional<std::uint64_t> session_id, std::string language);
  static SystemCompletionDetector for_session(std::uint64_t session_id, std::string_view language);

  std::expected<CompletionResult, CompletionDetectorError> detect_completion(std::span<const float> turn_audio) override;

  const std::optional<std::uint64_t>& session_id() const { return session_id_; }
  const std::string& language() const { return language_; }

 private:
  std::optional<std::uint64_t> session_id_;
  std::string language_;
};

}  // namespace kestro::engine
