#pragma once
// Offline recognition of one finished speech segment through the sherpa-onnx offline recogniser:
// `asr::build` checks the installed model against the recogniser's contract and creates the recogniser,
// `Recognizer::decode` recognises one segment, and `decode_samples` keeps one recogniser in the engine's
// cache, rebuilding it only when the model or the dictation language changes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "engine/state.hpp"
#include "ffi/sherpa_onnx.hpp"
#include "model_download/selection.hpp"
#include "model_download/store.hpp"

namespace kestro::engine {

namespace asr {

// The library functions a recogniser's life goes through. Production uses the real library, loaded by
// `load` before the first create; tests swap in recording fakes (which need no `load`).
struct SherpaFunctions {
  const SherpaOnnxOfflineRecognizer* (*create)(const SherpaOnnxOfflineRecognizerConfig*);
  void (*destroy)(const SherpaOnnxOfflineRecognizer*);
  const SherpaOnnxOfflineStream* (*create_stream)(const SherpaOnnxOfflineRecognizer*);
  void (*accept_waveform)(const SherpaOnnxOfflineStream*, int32_t sample_rate, const float* samples, int32_t n);
  void (*decode)(const SherpaOnnxOfflineRecognizer*, const SherpaOnnxOfflineStream*);
  const char* (*result_json)(const SherpaOnnxOfflineStream*);
  void (*destroy_result_json)(const char*);
  void (*destroy_stream)(const SherpaOnnxOfflineStream*);
  Status (*load)() = nullptr;
};

const SherpaFunctions& library_functions();

inline constexpr const char* kCreateFailed = "sherpa create returned None (bad model paths / contract)";

// One created recogniser and the key it was built for (model id, language). Owns the handle.
class Recognizer final : public CachedRecognizer {
 public:
  Recognizer(std::string model_id, std::optional<std::string> language, const SherpaOnnxOfflineRecognizer* handle,
             const SherpaFunctions& functions);
  ~Recognizer() override;
  Recognizer(Recognizer&& other) noexcept;
  Recognizer& operator=(Recognizer&&) = delete;
  Recognizer(const Recognizer&) = delete;
  Recognizer& operator=(const Recognizer&) = delete;

  const std::string& model_id() const override { return model_id_; }
  const std::optional<std::string>& language() const override { return language_; }
  // The library's text exactly as produced; a missing or unreadable result, or an empty segment (which is
  // never handed to the library), is the empty text.
  std::string decode(std::span<const float> samples, std::int32_t sample_rate) override;

 private:
  std::string model_id_;
  std::optional<std::string> language_;
  const SherpaOnnxOfflineRecognizer* handle_;
  const SherpaFunctions* functions_;
};

// Checks the contract, fills the configuration for "nemo_transducer" or "whisper" and creates the
// recogniser. Does not touch any cache.
EngineResult<Recognizer> build(const model_download::ResolvedModel& model, const std::optional<std::string>& language,
                               const SherpaFunctions& functions = library_functions());

// The contract violations of `model` joined by "; ", or the unsupported-type text; nothing when it fits.
std::optional<EngineError> contract_error(const model_download::ResolvedModel& model);

// The debug form of a text: in double quotes, with `"` and `\` preceded by a backslash and control
// characters escaped (`\n`, `\u{1b}`).
std::string debug_quoted(std::string_view text);

}  // namespace asr

// The resolved speech model of a session with its dictation language.
struct ResolvedDictationModel {
  model_download::ResolvedModel model;
  std::optional<std::string> language;
};

// Decodes with the cached recogniser, building (and caching) a new one when the cache holds none for the
// model's id and the language. A failed build leaves the cache as it was.
EngineResult<std::string> decode_samples(RecognizerCache& cache, std::span<const float> samples,
                                         const ResolvedDictationModel& model, std::int32_t sample_rate,
                                         const asr::SherpaFunctions& functions = asr::library_functions());

// The installed model of the selection, with the selection's language; `ModelNotInstalled` otherwise.
EngineResult<ResolvedDictationModel> dictation_model_from_selection_in(
    const std::optional<std::filesystem::path>& models_root, const model_download::SpeechModelSelection& selection);
EngineResult<ResolvedDictationModel> dictation_model_from_selection(
    const model_download::SpeechModelSelection& selection);

}  // namespace kestro::engine
