// The end-of-turn detector against generated Smart Turn stand-ins installed in a temporary model store.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "engine/smart_turn.hpp"
#include "engine/smart_turn_features.hpp"
#include "fixtures/paths.hpp"
#include "model_download/errors.hpp"
#include "model_download/selection.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using kestro::engine::CompletionDetectorError;
using kestro::engine::CompletionResult;
using kestro::engine::DetectionContext;
using kestro::engine::detect_completion_in;
using kestro::model_download::FilePin;

const std::string kHead = " detector=SystemCompletionDetector model_id=smart-turn-v3.2-cpu status=";

std::vector<float> speech_like(std::size_t count) {
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i)
    out[i] = static_cast<float>(0.2 * std::sin(2 * M_PI * 220.0 * static_cast<double>(i) / 16000.0) *
                                (1.0 + 0.5 * std::sin(static_cast<double>(i) / 900.0)));
  return out;
}

class DetectorTest : public ::testing::Test {
 protected:
  // Installs a stand-in as the Smart Turn model, pinned to its own digest (or to another one). Each
  // stand-in keeps its own file name, since the session cache is keyed by the path.
  void install(const std::string& stand_in, bool pin_matches = true) {
    const fs::path dir = kestro::model_download::smart_turn_dir(root_.path());
    fs::create_directories(dir);
    const fs::path file = dir / stand_in;
    fs::copy_file(kestro::testing::fixture_dir() / "smart_turn" / stand_in, file, fs::copy_options::overwrite_existing);
    const std::string digest = kestro::model_download::sha256_file(file).value();
    pin_ = FilePin{pin_matches ? digest : std::string(64, 'a'), fs::file_size(file)};
    kestro::model_download::SmartTurnSentinel record{
        "smartTurn", "smart-turn-v3.2-cpu", "3.2", "rev",
        kestro::model_download::SentinelFile{"onnx", stand_in, pin_.size, pin_.sha256}, "1"};
    ASSERT_TRUE(kestro::model_download::write_smart_turn_sentinel(dir, record));
  }

  DetectionContext context() {
    return DetectionContext{
        root_.path(),
        [this](const fs::path& root) {
          ++resolutions_;
          return kestro::model_download::resolved_smart_turn_model_in_with_pin(root, pin_);
        },
        [](std::string_view language) { return kestro::model_download::smart_turn_supports_language(language); },
        &sessions_,
        [this](std::string_view line) { lines_.emplace_back(line); },
    };
  }

  std::expected<CompletionResult, CompletionDetectorError> detect(std::span<const float> audio,
                                                                  std::string_view language = "en") {
    return detect_completion_in(context(), 7, language, audio);
  }

  std::size_t loads() { return (*sessions_.lock())->loads; }

  kestro::testing::TempDir root_;
  FilePin pin_;
  kestro::engine::smart_turn::SmartTurnSessionCache sessions_;
  std::vector<std::string> lines_;
  int resolutions_ = 0;
};

TEST_F(DetectorTest, ThresholdIsStrictlyAboveZeroPointEight) {
  const std::vector<float> audio = speech_like(16000);
  install("constant_0.8.onnx");
  auto at = detect(audio);
  ASSERT_TRUE(at);
  EXPECT_EQ(at->probability, 0.8f);
  EXPECT_FALSE(at->complete);
  install("constant_above_0.8.onnx");
  auto above = detect(audio);
  ASSERT_TRUE(above);
  EXPECT_EQ(above->probability, std::nextafter(0.8f, 1.0f));
  EXPECT_TRUE(above->complete);
  EXPECT_EQ(loads(), 2u) << "a new model path replaces the cached session";
}

TEST_F(DetectorTest, ProbesSeeTheFeaturesBandMajor) {
  const std::vector<float> audio = speech_like(90000);
  const std::vector<float> features = kestro::engine::smart_turn::log_mel_features(audio);
  for (auto [band, frame] : {std::pair{0, 0}, std::pair{10, 700}, std::pair{79, 799}}) {
    install("probe_" + std::to_string(band) + "_" + std::to_string(frame) + ".onnx");
    auto result = detect(audio);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->probability, features[static_cast<std::size_t>(band) * 800 + frame]) << band << "," << frame;
  }
}

TEST_F(DetectorTest, BadOutputsFail) {
  for (const char* stand_in : {"constant_nan.onnx", "int64_output.onnx", "empty_output.onnx", "no_output.onnx"}) {
    SCOPED_TRACE(stand_in);
    install(stand_in);
    lines_.clear();
    auto result = detect(speech_like(8000));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), CompletionDetectorError::Failed);
    EXPECT_EQ(lines_.back(), "event=inference session_id=7" + kHead + "error error=Failed");
  }
}

TEST_F(DetectorTest, CorruptFiles) {
  install("garbage.onnx");
  auto unloadable = detect(speech_like(8000));
  ASSERT_FALSE(unloadable);
  EXPECT_EQ(unloadable.error(), CompletionDetectorError::ModelCorrupt);
  EXPECT_EQ(lines_.back(), "event=inference session_id=7" + kHead + "error error=ModelCorrupt");

  install("constant_0.8.onnx", /*pin_matches=*/false);
  lines_.clear();
  auto mismatch = detect(speech_like(8000));
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error(), CompletionDetectorError::ModelCorrupt);
  EXPECT_EQ(loads(), 0u) << "the runtime is never given a file that fails its pin";
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_EQ(lines_[1], "event=model_resolution session_id=7" + kHead +
                           "error error=smart turn model is invalid: onnx file hash does not match the compiled "
                           "smart turn pin");
}

TEST_F(DetectorTest, OrderOfChecks) {
  std::vector<float> audio = speech_like(4000);
  audio[100] = std::numeric_limits<float>::quiet_NaN();
  // The model is resolved before the audio is checked.
  auto missing = detect(audio);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), CompletionDetectorError::ModelUnavailable);
  EXPECT_EQ(lines_.back(), "event=model_resolution session_id=7" + kHead + "error error=smart turn model is not installed");

  install("constant_0.8.onnx");
  lines_.clear();
  auto bad_audio = detect(audio);
  ASSERT_FALSE(bad_audio);
  EXPECT_EQ(bad_audio.error(), CompletionDetectorError::Failed);
  EXPECT_EQ(lines_.back(), "event=inference session_id=7" + kHead + "audio_error samples=4000 error=Failed");

  lines_.clear();
  const int before = resolutions_;
  auto blocked = detect(audio, "xx");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), CompletionDetectorError::UnsupportedLanguage);
  EXPECT_EQ(resolutions_, before) << "no model file is read";
  EXPECT_EQ(lines_, std::vector<std::string>{"event=inference session_id=7" + kHead +
                                             "blocked language=xx reason=unsupported_language"});
}

TEST_F(DetectorTest, NoModelsRootIsUnavailable) {
  DetectionContext without_root = context();
  without_root.models_root.reset();
  auto result = detect_completion_in(without_root, std::nullopt, "en", speech_like(100));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), CompletionDetectorError::ModelUnavailable);
  EXPECT_EQ(lines_.back().rfind("event=model_resolution session_id=none" + kHead +
                                    "error error=smart turn model is unavailable: models root not initialized",
                                0),
            0u)
      << lines_.back();
}

TEST_F(DetectorTest, TraceLinesOfADetectionAndOneLoadPerPath) {
  install("sigmoid_tail.onnx");
  auto first = detect({});
  ASSERT_TRUE(first);
  const fs::path model = kestro::model_download::smart_turn_dir(root_.path()) / "sigmoid_tail.onnx";
  const std::string sigmoid_text = [&] {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.6f", static_cast<double>(first->probability));
    return std::string(buffer);
  }();
  EXPECT_EQ(lines_, (std::vector<std::string>{
                        "event=model_resolution session_id=7" + kHead + "start",
                        "event=model_resolution session_id=7" + kHead + "resolved path=" + model.string() +
                            " size=" + std::to_string(pin_.size) + " sha256=" + pin_.sha256,
                        "event=inference session_id=7" + kHead + "start samples=0 window_samples=128000 features=64000",
                        "event=inference session_id=7" + kHead + "done probability=" + sigmoid_text + " complete=" +
                            (first->complete ? "true" : "false"),
                    }));
  ASSERT_TRUE(detect(speech_like(200000)));
  EXPECT_EQ(loads(), 1u);
}

TEST(OrtLogLevel, FromTheEnvironmentText) {
  using kestro::engine::smart_turn::ort_log_level;
  EXPECT_EQ(ort_log_level("verbose"), ORT_LOGGING_LEVEL_VERBOSE);
  EXPECT_EQ(ort_log_level("info"), ORT_LOGGING_LEVEL_INFO);
  EXPECT_EQ(ort_log_level("warning"), ORT_LOGGING_LEVEL_WARNING);
  EXPECT_EQ(ort_log_level("fatal"), ORT_LOGGING_LEVEL_FATAL);
  for (auto other : {std::optional<std::string_view>("error"), std::optional<std::string_view>("INFO"),
                     std::optional<std::string_view>(""), std::optional<std::string_view>()})
    EXPECT_EQ(ort_log_level(other), ORT_LOGGING_LEVEL_ERROR);
  EXPECT_TRUE(kestro::engine::smart_turn::prepare_runtime_environment());
}

TEST(SystemCompletionDetector, ForSessionCopiesIdAndLanguage) {
  auto detector = kestro::engine::SystemCompletionDetector::for_session(42, "de");
  EXPECT_EQ(detector.session_id(), 42u);
  EXPECT_EQ(detector.language(), "de");
  auto unsupported = kestro::engine::SystemCompletionDetector::for_session(1, "xx");
  EXPECT_EQ(unsupported.detect_completion({}).error(), CompletionDetectorError::UnsupportedLanguage);
}

}  // namespace
