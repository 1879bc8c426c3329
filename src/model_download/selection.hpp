#pragma once
// Which speech model dictates: one decision from the spoken language and the configured model, over the
// compiled catalogue and the model store, and the repair of a stored choice that the decision overrides.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "app/result.hpp"

namespace kestro::model_download {

struct SpeechModelSelection {
  std::string model_id;
  std::string language;  // normalised
  bool installed = false;

  // Whether the stored choice must be rewritten: unless the trimmed configured id equals `model_id`.
  bool repairs(const std::optional<std::string>& configured_model_id) const;
  bool operator==(const SpeechModelSelection&) const = default;
};

// Success with nothing: no compatible model can be chosen. The error is a catalogue error's display text.
Result<std::optional<SpeechModelSelection>> active_speech_model_selection_in(
    const std::optional<std::filesystem::path>& root, std::string_view language,
    const std::optional<std::string>& configured_model_id);
Result<std::optional<SpeechModelSelection>> active_speech_model_selection(
    std::string_view language, const std::optional<std::string>& configured_model_id);

// Selects from the settings in force and stores a corrected `dictation.activeModelId`, announcing it
// with the origin "model-runtime" only when the stored value changed.
Result<std::optional<SpeechModelSelection>> repair_active_speech_model_selection_in(
    app::AppHandle& app, const std::optional<std::filesystem::path>& root);
Result<std::optional<SpeechModelSelection>> repair_active_speech_model_selection(app::AppHandle& app);

// Whether the compiled Smart Turn asset lists the language (trimmed; blank or "auto" read as "en").
bool smart_turn_supports_language(std::string_view language);

// Trims Unicode white space at both ends.
std::string_view trim_white_space(std::string_view text);

}  // namespace kestro::model_download
