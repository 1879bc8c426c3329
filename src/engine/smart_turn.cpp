/*
 * Runs one end-of-turn detection: it checks the language, resolves the Smart Turn model through
 * the context's resolver, rejects non-finite audio, turns the audio into log-mel features on a
 * per-thread extractor, and runs the model through the context's session cache. Each step writes
 * key=value trace lines through the context's log, headed by line_head, so one detection can be
 * followed by its session id. SystemCompletionDetector holds only a session id and a language and
 * builds the system context on every call, while detect_completion_in accepts any other context.
 */
#include "engine/smart_turn.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/smart_turn_features.hpp"
#include "model_download/selection.hpp"

namespace kestro::engine {

namespace {

using model_download::SmartTurnResolveError;

// Written into every trace line as the detector field.
constexpr std::string_view kDetectorName = "SystemCompletionDetector";

// "event=E session_id=S detector=SystemCompletionDetector model_id=smart-turn-v3.2-cpu status=X".
std::string line_head(std::string_view event, const std::string& session, std::string_view status) {
  // Every line starts with the same five fields in this order; callers append their own fields
  // after status.
  std::string text;
  text.append("event=").append(event).append(" session_id=").append(session);
  text.append(" detector=").append(kDetectorName).append(" model_id=").append(kSmartTurnModelId);
  text.append(" status=").append(status);
  return text;
}

// A detector without a session id logs none, so every line still carries a session_id field.
std::string session_text(std::optional<std::uint64_t> id) { return id ? std::to_string(*id) : "none"; }

std::string probability_text(float probability) {
  char buffer[64];
  // Always six decimals: a probability of 0.8 prints as 0.800000.
  std::snprintf(buffer, sizeof buffer, "%.6f", static_cast<double>(probability));
  return buffer;
}

// Only an Invalid resolution counts as a corrupt model; every other variant, including a models
// root that was never set, reports the model as unavailable.
CompletionDetectorError resolution_failure(const SmartTurnResolveError& error) {
  return error.variant == SmartTurnResolveError::Variant::Invalid ? CompletionDetectorError::ModelCorrupt
                                                                  : CompletionDetectorError::ModelUnavailable;
}

// A run's ModelCorrupt stays ModelCorrupt; any other run error becomes the generic Failed.
CompletionDetectorError run_failure(smart_turn::RunError error) {
  return error == smart_turn::RunError::ModelCorrupt ? CompletionDetectorError::ModelCorrupt
                                                     : CompletionDetectorError::Failed;
}

}  // namespace

// Binds a detection to process-wide state: the models root as known at this call, the store's
// resolver and language check, the process session cache and the after-dictation debug log.
DetectionContext system_detection_context() {
  return DetectionContext{
      model_download::models_root(),
      [](const std::filesystem::path& root) { return model_download::resolved_smart_turn_model_in(root); },
      [](std::string_view language) { return model_download::smart_turn_supports_language(language); },
      &smart_turn::process_session_cache(),
      [](std::string_view line) { debug_after_dictation_log(line); },
  };
}

std::expected<CompletionResult, CompletionDetectorError> detect_completion_in(const DetectionContext& context,
                                                                             std::optional<std::uint64_t> session_id,
                                                                             std::string_view language,
                                                                             std::span<const float> turn_audio) {
  // Built once because several trace lines repeat them.
  const std::string session = session_text(session_id);
  const std::string samples = std::to_string(turn_audio.size());
  // The language is checked first, so an unsupported language fails without touching the model
  // store.
  if (!context.supports_language(language)) {
    context.log(line_head("inference", session, "blocked") + " language=" + std::string(language) +
                " reason=unsupported_language");
    return std::unexpected(CompletionDetectorError::UnsupportedLanguage);
  }

  context.log(line_head("model_resolution", session, "start"));
  // Without a models root, resolution fails as Unavailable with the store's not-initialised
  // message, which resolution_failure maps to ModelUnavailable.
  auto resolved = context.models_root
                      ? context.resolve(*context.models_root)
                      : std::unexpected(SmartTurnResolveError{SmartTurnResolveError::Variant::Unavailable,
                                                              model_download::kModelsRootNotInitialized});
  if (!resolved) {
    context.log(line_head("model_resolution", session, "error") + " error=" + resolved.error().display());
    return std::unexpected(resolution_failure(resolved.error()));
  }
  context.log(line_head("model_resolution", session, "resolved") + " path=" + resolved->onnx_path.string() +
              " size=" + std::to_string(resolved->size) + " sha256=" + resolved->sha256);

  // The extractor requires finite samples, so they are checked before extraction; an empty span
  // passes and becomes an all-zero window.
  if (!std::all_of(turn_audio.begin(), turn_audio.end(), [](float x) { return std::isfinite(x); })) {
    context.log(line_head("inference", session, "audio_error") + " samples=" + samples +
                " error=" + std::string(completion_detector_error_name(CompletionDetectorError::Failed)));
    return std::unexpected(CompletionDetectorError::Failed);
  }

  // A session's detections run on its worker thread, which keeps the extraction's buffers between them.
  thread_local smart_turn::LogMelExtractor extractor;
  // The span points into this thread's extractor and stays valid only until its next call;
  // run_smart_turn copies it before use.
  const std::span<const float> features = extractor.features(turn_audio);
  context.log(line_head("inference", session, "start") + " samples=" + samples +
              " window_samples=128000 features=64000");
  // Logs the error's name and yields an unexpected that converts to this function's result type.
  auto fail = [&](CompletionDetectorError error) {
    context.log(line_head("inference", session, "error") + " error=" + std::string(completion_detector_error_name(error)));
    return std::unexpected(error);
  };
  // Features are checked again before the model sees them; a non-finite feature fails the
  // detection as Failed.
  if (!std::all_of(features.begin(), features.end(), [](float x) { return std::isfinite(x); }))
    return fail(CompletionDetectorError::Failed);
  auto probability = smart_turn::run_smart_turn(*context.sessions, resolved->onnx_path, features);
  if (!probability) return fail(run_failure(probability.error()));

  // Strictly greater: a probability exactly equal to kCompletionThreshold is not complete.
  const CompletionResult result{*probability, *probability > kCompletionThreshold};
  context.log(line_head("inference", session, "done") + " probability=" + probability_text(result.probability) +
              " complete=" + (result.complete ? "true" : "false"));
  return result;
}

SystemCompletionDetector::SystemCompletionDetector(std::optional<std::uint64_t> session_id, std::string language)
    : session_id_(session_id), language_(std::move(language)) {}

// for_session always supplies an id; the constructor also accepts none.
SystemCompletionDetector SystemCompletionDetector::for_session(std::uint64_t session_id, std::string_view language) {
  return SystemCompletionDetector(session_id, std::string(language));
}

std::expected<CompletionResult, CompletionDetectorError> SystemCompletionDetector::detect_completion(
    std::span<const float> turn_audio) {
  // A fresh context per call, so a models root that changes is picked up by the next detection.
  return detect_completion_in(system_detection_context(), session_id_, language_, turn_audio);
}

}  // namespace kestro::engine
