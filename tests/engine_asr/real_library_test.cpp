// The recogniser with the real library and the generated models, installed in a temporary model store
// and reached through the selection, as a dictation session reaches them.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "engine/asr.hpp"
#include "fixtures/paths.hpp"
#include "fixtures/signals.hpp"
#include "support/installed_model.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using kestro::engine::decode_samples;
using kestro::engine::dictation_model_from_selection_in;
using kestro::engine::EngineError;
using kestro::engine::RecognizerCache;
using kestro::model_download::SpeechModelSelection;
using kestro::testing::tone;

// Pairs the model id a selection names with the generated family installed under that id.
struct Family {
  const char* model_id;
  kestro::testing::GeneratedFamily generated;
};

const Family kTransducer{"parakeet-tdt-0.6b-v3-int8", kestro::testing::GeneratedFamily::Transducer};
const Family kWhisper{"whisper-large-v3-turbo-int8", kestro::testing::GeneratedFamily::Whisper};

void install(const fs::path& root, const Family& family) {
  kestro::testing::install_generated_speech_model(root, family.generated, family.model_id);
}

TEST(RecognizerWithLibrary, BothFamiliesDecodeToneAndSilence) {
  for (const Family* family : {&kTransducer, &kWhisper}) {
    SCOPED_TRACE(family->model_id);
    kestro::testing::TempDir root;
    install(root.path(), *family);
    // The model is found through the selection, as a dictation session finds it, so install and
    // lookup must agree on the id.
    auto model = dictation_model_from_selection_in(root.path(), SpeechModelSelection{family->model_id, "en", true});
    ASSERT_TRUE(model) << model.error().detail();
    EXPECT_EQ(model->language, "en");
    RecognizerCache cache;
    EXPECT_EQ(decode_samples(cache, tone(1.5, 0.1), *model, 16000), "hello world");
    // 16000 samples at a rate of 16000 is one second of silence, which must decode to empty text.
    EXPECT_EQ(decode_samples(cache, std::vector<float>(16000, 0.0f), *model, 16000), "");
    EXPECT_EQ(decode_samples(cache, {}, *model, 16000), "") << "an empty segment never reaches the library";
  }
}

TEST(RecognizerWithLibrary, MissingOrBrokenFileFailsWithoutACrash) {
  kestro::testing::TempDir root;
  install(root.path(), kTransducer);
  auto model = dictation_model_from_selection_in(root.path(), SpeechModelSelection{kTransducer.model_id, "en", true});
  ASSERT_TRUE(model);
  // Whether create returns null or throws, decode_samples must report this same error value.
  const EngineError create_failed = EngineError::message("sherpa create returned None (bad model paths / contract)");

  auto missing = *model;
  // Only the joiner points at a file that does not exist; the other paths stay valid.
  missing.model.joiner = root / "absent.onnx";
  RecognizerCache cache;
  auto result = decode_samples(cache, tone(0.5, 0.1), missing, 16000);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), create_failed);

  // An unparsable file makes the library throw out of its create function.
  auto garbage = *model;
  garbage.model.encoder = root / "garbage.onnx";
  // The garbage file is written to the encoder path after that path is set, so the create sees a
  // file that exists but does not parse.
  kestro::testing::write_file(garbage.model.encoder, "not a model");
  result = decode_samples(cache, tone(0.5, 0.1), garbage, 16000);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), create_failed);
}

TEST(DictationModelFromSelection, NotInstalledCarriesIdAndLanguage) {
  kestro::testing::TempDir root;
  const SpeechModelSelection selection{"parakeet-tdt-1.1b-int8", "en", false};
  // Tried with a models root that lacks the model and with no root at all; both must give the same
  // not-installed error.
  for (const auto& models_root : {std::optional<fs::path>(root.path()), std::optional<fs::path>()}) {
    auto result = dictation_model_from_selection_in(models_root, selection);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), EngineError::model_not_installed("parakeet-tdt-1.1b-int8", "en"));
    // The detail text names the language and the model to download.
    EXPECT_EQ(result.error().detail(), "en requires Parakeet TDT 1.1B; download it in Settings");
  }
}

}  // namespace
