/*
 * Builds and runs sherpa-onnx offline recognisers for single finished speech segments. build first
 * checks the resolved model against a fixed contract (16000 Hz, 80 features, per_feature
 * normalisation for transducers) and turns its paths into UTF-8 texts. It then loads the library
 * when the function table has a loader, checks the model files and creates the recogniser from a
 * zeroed configuration, with any exception caught. Recognizer owns the handle and releases it
 * through the same function table; each decode uses a fresh stream and reads the "text" member of
 * the JSON result. decode_samples holds the cache lock across both building and decoding, and
 * reuses the cached recogniser while the model id and language are unchanged.
 */
#include "engine/asr.hpp"

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "app/json.hpp"
#include "engine/model_file_check.hpp"
#include "engine/smart_turn_session.hpp"
#include "platform/unicode.hpp"

namespace kestro::engine {

namespace asr {

namespace {

// The only two model_type values accepted; contract_error rejects any other before any path or
// file is looked at.
constexpr const char* kTransducer = "nemo_transducer";
constexpr const char* kWhisper = "whisper";
// The model's declared feature settings must equal these values exactly, or contract_error reports
// a violation.
constexpr std::int32_t kSampleRate = 16000;
constexpr std::int32_t kFeatureDim = 80;
constexpr std::int32_t kThreads = 4;
constexpr std::int32_t kMaxActivePaths = 4;

// The text of a path for the library, or the failure that names it with its invalid bytes replaced.
struct PathText {
  std::string text;
  bool valid_utf8 = true;
};

// Converts the native bytes to UTF-16 and counts substitutions. If the conversion fails, the raw
// bytes come back marked invalid. With no substitutions, the bytes come back unchanged and valid.
// With any substitution, the re-encoded UTF-8 form comes back, still marked invalid, so that the
// error message shows readable text.
PathText path_text(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  std::size_t substitutions = 0;
  const auto utf16 = platform::unicode().to_utf16(bytes, &substitutions);
  if (!utf16) return {bytes, false};
  if (substitutions == 0) return {bytes, true};
  return {platform::unicode().to_utf8(*utf16), false};
}

// The configuration borrows these texts; they must outlive the create call.
struct ModelPaths {
  std::string encoder, decoder, joiner, tokens;
};

// The joiner is dereferenced only for transducers; build calls this only after contract_error has
// confirmed that a transducer has a joiner. The first path that is not UTF-8 stops the loop, and
// the error names that path.
EngineResult<ModelPaths> model_paths(const model_download::ResolvedModel& model, bool transducer) {
  ModelPaths paths;
  struct Entry {
    const std::filesystem::path* path;
    std::string* out;
  };
  // The entries point into both model and paths, and both outlive the loop; paths is returned only
  // after every entry has been filled.
  std::vector<Entry> entries = {{&model.encoder, &paths.encoder}, {&model.decoder, &paths.decoder}};
  if (transducer) entries.push_back({&*model.joiner, &paths.joiner});
  entries.push_back({&model.tokens, &paths.tokens});
  for (const Entry& entry : entries) {
    PathText text = path_text(*entry.path);
    if (!text.valid_utf8) return std::unexpected(EngineError::message("non-UTF-8 model path: " + text.text));
    *entry.out = std::move(text.text);
  }
  return paths;
}

// The configuration stores c_str() pointers into paths and whisper_language. In build both are
// locals that live until create_guarded has returned.
SherpaOnnxOfflineRecognizerConfig configuration(bool transducer, const ModelPaths& paths,
                                                const std::string& whisper_language) {
  SherpaOnnxOfflineRecognizerConfig config;
  std::memset(&config, 0, sizeof config);  // every field not set here takes the library's default
  config.feat_config.sample_rate = kSampleRate;
  config.feat_config.feature_dim = kFeatureDim;
  SherpaOnnxOfflineModelConfig& m = config.model_config;
  if (transducer) {
    m.transducer = {paths.encoder.c_str(), paths.decoder.c_str(), paths.joiner.c_str()};
    m.model_type = kTransducer;
  } else {
    m.whisper.encoder = paths.encoder.c_str();
    m.whisper.decoder = paths.decoder.c_str();
    // whisper_language is the dictation language, or "en" when none was given; the transducer
    // branch does not use it.
    m.whisper.language = whisper_language.c_str();
    m.whisper.task = "transcribe";
  }
  m.tokens = paths.tokens.c_str();
  m.num_threads = kThreads;
  m.provider = "cpu";
  m.debug = 0;
  config.decoding_method = "greedy_search";
  config.max_active_paths = kMaxActivePaths;
  return config;
}

// A thrown exception and a null return are both reported as nullptr, and build maps either one to
// kCreateFailed.
const SherpaOnnxOfflineRecognizer* create_guarded(const SherpaFunctions& functions,
                                                  const SherpaOnnxOfflineRecognizerConfig& config) {
  // An unparsable model file throws a C++ exception out of the C function.
  try {
    return functions.create(&config);
  } catch (...) {
    return nullptr;
  }
}

// Any problem gives the empty text: a null pointer, unparsable JSON, a non-object, or a missing or
// non-string "text". For example, {"text": 5} gives "".
std::string text_of_result(const char* json) {
  if (json == nullptr) return {};
  auto parsed = parse_json(json, JsonParseOptions{});
  if (!parsed || !parsed->is_object()) return {};
  auto member = parsed->find("text");
  if (member == parsed->end() || !member->is_string()) return {};
  return member->get<std::string>();
}

// Destroys the stream on every way out of decode, including the early return when result_json
// gives null. It cannot be copied, so the stream is destroyed only once. It holds a reference to
// the function table, which must outlive it.
class StreamGuard {
 public:
  StreamGuard(const SherpaFunctions& functions, const SherpaOnnxOfflineStream* stream)
      : functions_(functions), stream_(stream) {}
  ~StreamGuard() {
    if (stream_ != nullptr) functions_.destroy_stream(stream_);
  }
  StreamGuard(const StreamGuard&) = delete;
  StreamGuard& operator=(const StreamGuard&) = delete;

 private:
  const SherpaFunctions& functions_;
  const SherpaOnnxOfflineStream* stream_;
};

}  // namespace

namespace {

// Every call but `load` comes after a successful `load`: a recogniser exists only once it was created.
const ffi::SherpaOnnxApi& library() { return **ffi::sherpa_onnx(); }

}  // namespace

// The table is built once, on first use; C++ makes that static initialisation thread-safe. Every
// entry except load dereferences the loaded library through library(), so those entries rely on
// load having succeeded.
const SherpaFunctions& library_functions() {
  static const SherpaFunctions functions{
      [](const SherpaOnnxOfflineRecognizerConfig* config) { return library().CreateOfflineRecognizer(config); },
      [](const SherpaOnnxOfflineRecognizer* recognizer) { library().DestroyOfflineRecognizer(recognizer); },
      [](const SherpaOnnxOfflineRecognizer* recognizer) { return library().CreateOfflineStream(recognizer); },
      [](const SherpaOnnxOfflineStream* stream, int32_t rate, const float* samples, int32_t n) {
        library().AcceptWaveformOffline(stream, rate, samples, n);
      },
      [](const SherpaOnnxOfflineRecognizer* recognizer, const SherpaOnnxOfflineStream* stream) {
        library().DecodeOfflineStream(recognizer, stream);
      },
      [](const SherpaOnnxOfflineStream* stream) { return library().GetOfflineStreamResultAsJson(stream); },
      [](const char* json) { library().DestroyOfflineStreamResultJson(json); },
      [](const SherpaOnnxOfflineStream* stream) { library().DestroyOfflineStream(stream); },
      []() -> Status {
        // The only entry that checks whether the library loaded: it passes the loading error on as
        // a Status instead of dereferencing it.
        auto api = ffi::sherpa_onnx();
        if (!api) return std::unexpected(api.error());
        return {};
      },
  };
  return functions;
}

std::string debug_quoted(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\u{";
          if (c >= 0x10) out += kHex[c >> 4];
          out += kHex[c & 0xf];
          out += '}';
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// An unsupported type is returned at once, on its own. Otherwise every violation is collected in
// order: a transducer with no joiner and an 8000 Hz rate gives "joiner role missing; sample_rate
// 8000 != 16000".
std::optional<EngineError> contract_error(const model_download::ResolvedModel& model) {
  const bool transducer = model.model_type == kTransducer;
  if (!transducer && model.model_type != kWhisper)
    return EngineError::model_contract("unsupported model_type " + debug_quoted(model.model_type));
  std::vector<std::string> violations;
  if (transducer && !model.joiner) violations.push_back("joiner role missing");
  if (model.features.sample_rate != kSampleRate)
    violations.push_back("sample_rate " + std::to_string(model.features.sample_rate) + " != 16000");
  if (model.features.feat_dim != kFeatureDim)
    violations.push_back("feature_dim " + std::to_string(model.features.feat_dim) + " != 80");
  // Normalisation is checked only for transducers; a Whisper model may declare any normalize_type.
  if (transducer && model.features.normalize_type != "per_feature")
    violations.push_back("normalize_type " + debug_quoted(model.features.normalize_type) + " != " +
                         debug_quoted("per_feature"));
  if (violations.empty()) return std::nullopt;
  std::string text = violations[0];
  for (std::size_t i = 1; i < violations.size(); ++i) text += "; " + violations[i];
  return EngineError::model_contract(std::move(text));
}

// The order matters. The contract is checked before paths are touched, paths before the library is
// loaded, and the file check before create, because the library itself does not return an error on
// bad files.
EngineResult<Recognizer> build(const model_download::ResolvedModel& model, const std::optional<std::string>& language,
                               const SherpaFunctions& functions) {
  if (auto violation = contract_error(model)) return std::unexpected(std::move(*violation));
  const bool transducer = model.model_type == kTransducer;
  auto paths = model_paths(model, transducer);
  if (!paths) return std::unexpected(std::move(paths.error()));
  // Test fakes leave load null, so no library is loaded for them.
  if (functions.load != nullptr) {
    if (auto loaded = functions.load(); !loaded) return std::unexpected(EngineError::message(loaded.error()));
  }
  const std::string whisper_language = language.value_or("en");
  // The library ends the process on files it cannot use; they must fail here, as a value.
  if (auto usable = check_speech_model_files(model, whisper_language); !usable) {
    // The detailed reason goes only to standard error; the returned error carries just
    // kCreateFailed.
    std::fprintf(stderr, "speech model: %s\n", usable.error().c_str());
    return std::unexpected(EngineError::message(kCreateFailed));
  }
  const SherpaOnnxOfflineRecognizerConfig config = configuration(transducer, *paths, whisper_language);
  // The runtime keeps the log level of its first environment; ours carries ORT_LOG and must come first.
  (void)smart_turn::prepare_runtime_environment();
  const SherpaOnnxOfflineRecognizer* handle = create_guarded(functions, config);
  if (handle == nullptr) return std::unexpected(EngineError::message(kCreateFailed));
  // The language is stored as given, possibly empty, not as the "en" default. So the cache key
  // compares what the selection asked for.
  return Recognizer(model.id, language, handle, functions);
}

Recognizer::Recognizer(std::string model_id, std::optional<std::string> language,
                       const SherpaOnnxOfflineRecognizer* handle, const SherpaFunctions& functions)
    : model_id_(std::move(model_id)), language_(std::move(language)), handle_(handle), functions_(&functions) {}

// A moved-from recogniser holds a null handle and destroys nothing.
Recognizer::~Recognizer() {
  if (handle_ != nullptr) functions_->destroy(handle_);
}

// The source's handle is set to null, so only one object ever destroys it; move assignment is
// deleted, so a handle is never overwritten.
Recognizer::Recognizer(Recognizer&& other) noexcept
    : model_id_(std::move(other.model_id_)), language_(std::move(other.language_)),
      handle_(std::exchange(other.handle_, nullptr)), functions_(other.functions_) {}

std::string Recognizer::decode(std::span<const float> samples, std::int32_t sample_rate) {
  // The library's Whisper path crashes the process on an empty waveform; nothing heard is no text.
  if (samples.empty()) return {};
  // Each decode creates its own stream from the shared handle; a null stream gives the empty text.
  const SherpaOnnxOfflineStream* stream = functions_->create_stream(handle_);
  if (stream == nullptr) return {};
  StreamGuard guard(*functions_, stream);
  // The sample count is narrowed to int32_t, as the library's function type requires.
  functions_->accept_waveform(stream, sample_rate, samples.data(), static_cast<std::int32_t>(samples.size()));
  functions_->decode(handle_, stream);
  const char* json = functions_->result_json(stream);
  if (json == nullptr) return {};
  std::string text = text_of_result(json);
  // The text has already been copied into a std::string, so the library's JSON can be freed here;
  // the guard then frees the stream.
  functions_->destroy_result_json(json);
  return text;
}

}  // namespace asr

EngineResult<std::string> decode_samples(RecognizerCache& cache, std::span<const float> samples,
                                         const ResolvedDictationModel& model, std::int32_t sample_rate,
                                         const asr::SherpaFunctions& functions) {
  // A lock that cannot be taken becomes a decode error. The lock is held through building and
  // decoding, so concurrent callers are served one at a time.
  auto guard = cache.lock();
  if (!guard) return std::unexpected(EngineError::decode(kRecognizerMutexPoisoned));
  std::unique_ptr<CachedRecognizer>& cached = **guard;
  // Reused only when both the model id and the language match; an absent language and "en" count
  // as different.
  const bool reusable = cached && cached->model_id() == model.model.id && cached->language() == model.language;
  if (!reusable) {
    auto built = asr::build(model.model, model.language, functions);
    if (!built) return std::unexpected(std::move(built.error()));
    cached.reset();  // the old recogniser is destroyed before the new one is stored
    cached = std::make_unique<asr::Recognizer>(std::move(*built));
  }
  return cached->decode(samples, sample_rate);
}

// Reports ModelNotInstalled both when there is no models root and when the model does not resolve
// under it.
EngineResult<ResolvedDictationModel> dictation_model_from_selection_in(
    const std::optional<std::filesystem::path>& models_root, const model_download::SpeechModelSelection& selection) {
  if (models_root) {
    if (auto resolved = model_download::resolved_model_in(*models_root, selection.model_id))
      return ResolvedDictationModel{std::move(*resolved), selection.language};
  }
  return std::unexpected(EngineError::model_not_installed(selection.model_id, selection.language));
}

EngineResult<ResolvedDictationModel> dictation_model_from_selection(
    const model_download::SpeechModelSelection& selection) {
  return dictation_model_from_selection_in(model_download::models_root(), selection);
}

}  // namespace kestro::engine
