// `asr::build` and `decode_samples` against a recording stand-in of the library: the contract texts, the
// configuration actually passed, and the recogniser cache's rules.
#include <gtest/gtest.h>

#include <vector>

#include "engine/asr.hpp"
#include "fake_sherpa.hpp"

namespace {

using kestro::engine::EngineError;
using kestro::engine::RecognizerCache;
using kestro::engine::ResolvedDictationModel;
using kestro::engine::asr::build;
using kestro::model_download::ResolvedModel;
using kestro::testing::FakeSherpa;

// A transducer model that passes every contract check: 16000 Hz, 80 features, per_feature
// normalisation and all four paths. Tests change one field at a time.
ResolvedModel transducer_model(std::string id = "parakeet-tdt-0.6b-v3-int8") {
  ResolvedModel m;
  m.id = std::move(id);
  m.format = "onnx";
  m.model_type = "nemo_transducer";
  m.features = {16000, 80, "per_feature"};
  m.encoder = "/models/p/encoder.onnx";
  m.decoder = "/models/p/decoder.onnx";
  m.joiner = "/models/p/joiner.onnx";
  m.tokens = "/models/p/tokens.txt";
  return m;
}

// Unlike the transducer, a whisper model has no joiner and no format, and its normalisation name
// differs.
ResolvedModel whisper_model() {
  ResolvedModel m;
  m.id = "whisper-large-v3-turbo-int8";
  m.model_type = "whisper";
  m.features = {16000, 80, "whisper"};
  m.encoder = "/models/w/encoder.onnx";
  m.decoder = "/models/w/decoder.onnx";
  m.tokens = "/models/w/tokens.txt";
  return m;
}

TEST(AsrBuild, ContractTexts) {
  struct Case {
    const char* name;
    ResolvedModel model;
    std::string text;
  };
  // Copies the base model, applies one change and returns the copy, so each case starts from a
  // valid model.
  auto with = [](ResolvedModel m, auto change) {
    change(m);
    return m;
  };
  const Case cases[] = {
      {"unknown type", with(transducer_model(), [](auto& m) { m.model_type = "Whisper"; }),
       "unsupported model_type \"Whisper\""},
      {"type with quote and newline", with(transducer_model(), [](auto& m) { m.model_type = "a\"b\\c\n\x01"; }),
       "unsupported model_type \"a\\\"b\\\\c\\n\\u{1}\""},
      {"no joiner and 8 kHz", with(transducer_model(), [](auto& m) { m.joiner.reset(); m.features.sample_rate = 8000; }),
       "joiner role missing; sample_rate 8000 != 16000"},
      {"every transducer check",
       with(transducer_model(), [](auto& m) { m.joiner.reset(); m.features = {8000, 64, "NA"}; }),
       "joiner role missing; sample_rate 8000 != 16000; feature_dim 64 != 80; normalize_type \"NA\" != \"per_feature\""},
      {"whisper rates", with(whisper_model(), [](auto& m) { m.features = {8000, 64, "anything"}; }),
       "sample_rate 8000 != 16000; feature_dim 64 != 80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSherpa& fake = FakeSherpa::reset();
    auto result = build(c.model, "en", FakeSherpa::functions());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), EngineError::model_contract(c.text));
    // Contract failures are found before the library is called, so no recognizer is created.
    EXPECT_TRUE(fake.creates.empty()) << "nothing is loaded";
  }
  EXPECT_EQ(EngineError::model_contract("sample_rate 8000 != 16000; feature_dim 64 != 80").detail(),
            "model contract mismatch: sample_rate 8000 != 16000; feature_dim 64 != 80");
}

TEST(AsrBuild, TransducerConfiguration) {
  FakeSherpa& fake = FakeSherpa::reset();
  auto recognizer = build(transducer_model(), "de", FakeSherpa::functions());
  ASSERT_TRUE(recognizer);
  ASSERT_EQ(fake.creates.size(), 1u);
  const auto& c = fake.creates[0];
  EXPECT_EQ(c.sample_rate, 16000);
  EXPECT_EQ(c.feature_dim, 80);
  EXPECT_EQ(c.transducer_encoder, "/models/p/encoder.onnx");
  EXPECT_EQ(c.transducer_decoder, "/models/p/decoder.onnx");
  EXPECT_EQ(c.transducer_joiner, "/models/p/joiner.onnx");
  EXPECT_EQ(c.whisper_encoder, std::nullopt);
  EXPECT_EQ(c.whisper_decoder, std::nullopt);
  EXPECT_EQ(c.whisper_language, std::nullopt);
  EXPECT_EQ(c.whisper_task, std::nullopt);
  EXPECT_EQ(c.tokens, "/models/p/tokens.txt");
  // Thread count, provider, decoding method and max_active_paths are fixed values.
  EXPECT_EQ(c.num_threads, 4);
  EXPECT_EQ(c.provider, "cpu");
  EXPECT_EQ(c.model_type, "nemo_transducer");
  EXPECT_EQ(c.debug, 0);
  EXPECT_EQ(c.decoding_method, "greedy_search");
  EXPECT_EQ(c.max_active_paths, 4);
  // Everything else keeps the library's defaults (zero / null).
  EXPECT_EQ(c.modeling_unit, std::nullopt);
  EXPECT_EQ(c.hotwords_file, std::nullopt);
  EXPECT_EQ(c.paraformer, std::nullopt);
  EXPECT_EQ(c.lm_model, std::nullopt);
  EXPECT_EQ(c.rule_fsts, std::nullopt);
  EXPECT_EQ(c.sense_voice, std::nullopt);
  EXPECT_EQ(c.hotwords_score, 0.0f);
  EXPECT_EQ(c.blank_penalty, 0.0f);
  EXPECT_EQ(recognizer->model_id(), "parakeet-tdt-0.6b-v3-int8");
  EXPECT_EQ(recognizer->language(), "de");
}

TEST(AsrBuild, WhisperConfigurationAndLanguageDefault) {
  for (const std::optional<std::string>& language : {std::optional<std::string>("ja"), std::optional<std::string>()}) {
    FakeSherpa& fake = FakeSherpa::reset();
    auto recognizer = build(whisper_model(), language, FakeSherpa::functions());
    ASSERT_TRUE(recognizer) << "the normalisation type is not checked for whisper";
    const auto& c = fake.creates.at(0);
    EXPECT_EQ(c.transducer_encoder, std::nullopt);
    EXPECT_EQ(c.transducer_joiner, std::nullopt);
    EXPECT_EQ(c.whisper_encoder, "/models/w/encoder.onnx");
    EXPECT_EQ(c.whisper_decoder, "/models/w/decoder.onnx");
    // An absent language is sent to the library as "en", and the task is always "transcribe".
    EXPECT_EQ(c.whisper_language, language.value_or("en"));
    EXPECT_EQ(c.whisper_task, "transcribe");
    EXPECT_EQ(c.whisper_tail_paddings, 0);
    EXPECT_EQ(c.tokens, "/models/w/tokens.txt");
    EXPECT_EQ(c.model_type, std::nullopt);
    EXPECT_EQ(c.num_threads, 4);
    EXPECT_EQ(c.decoding_method, "greedy_search");
    EXPECT_EQ(recognizer->language(), language) << "the key keeps the language absent, not \"en\"";
  }
}

TEST(AsrBuild, LibraryFailuresAndBadPaths) {
  // A null handle and a thrown exception from create map to the same message.
  for (auto behaviour : {FakeSherpa::CreateBehaviour::ReturnNull, FakeSherpa::CreateBehaviour::Throw}) {
    FakeSherpa& fake = FakeSherpa::reset();
    fake.behaviour = behaviour;
    auto result = build(transducer_model(), "en", FakeSherpa::functions());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), EngineError::message("sherpa create returned None (bad model paths / contract)"));
  }
  FakeSherpa& fake = FakeSherpa::reset();
  ResolvedModel model = transducer_model();
  // Both joiner and tokens hold invalid bytes, but only the joiner, checked first, is named, with
  // its bad byte replaced; no create happens.
  model.joiner = std::string("/models/p/jo\xffiner.onnx");
  model.tokens = std::string("/models/p/tok\xfe.txt");
  auto result = build(model, "en", FakeSherpa::functions());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), EngineError::message("non-UTF-8 model path: /models/p/jo\xef\xbf\xbdiner.onnx"));
  EXPECT_TRUE(fake.creates.empty());

  // A library that cannot be loaded is reported with the loader's text, and nothing is created.
  kestro::engine::asr::SherpaFunctions unloadable = FakeSherpa::functions();
  // The loader's error text becomes the engine error unchanged.
  unloadable.load = []() -> kestro::Status { return kestro::fail("load libsherpa-onnx-c-api.so: cannot open"); };
  auto unloaded = build(transducer_model(), "en", unloadable);
  ASSERT_FALSE(unloaded);
  EXPECT_EQ(unloaded.error(), EngineError::message("load libsherpa-onnx-c-api.so: cannot open"));
  EXPECT_TRUE(fake.creates.empty());
}

TEST(RecognizerDecode, TextOrEmptyAndEveryObjectFreed) {
  FakeSherpa& fake = FakeSherpa::reset();
  {
    auto recognizer = build(transducer_model(), "en", FakeSherpa::functions());
    ASSERT_TRUE(recognizer);
    fake.next_text = " hello";
    EXPECT_EQ(recognizer->decode(std::vector<float>(1600, 0.1f), 16000), " hello") << "returned as produced";
    fake.result_missing = true;
    EXPECT_EQ(recognizer->decode(std::vector<float>(800, 0.1f), 16000), "");
    // An empty segment returns empty text before any library call.
    EXPECT_EQ(recognizer->decode({}, 16000), "");
    // Two streams were created and both destroyed, but only one result was freed, since the second
    // decode got none.
    EXPECT_EQ(fake.streams_created, 2) << "an empty segment creates no stream";
    EXPECT_EQ(fake.streams_destroyed, 2);
    EXPECT_EQ(fake.results_freed, 1);
    EXPECT_TRUE(fake.destroyed.empty());
  }
  // The fake numbers handles from 1 in create order, so handle 1 is the recognizer built above.
  EXPECT_EQ(fake.destroyed, std::vector<intptr_t>{1}) << "dropping the recogniser frees its handle";
}

class DecodeSamplesTest : public ::testing::Test {
 protected:
  void SetUp() override { fake_ = &FakeSherpa::reset(); }
  // Decodes 160 silent samples at 16000 Hz through the shared cache, building or reusing a
  // recognizer for the given model and language.
  kestro::engine::EngineResult<std::string> decode(const ResolvedModel& model, std::optional<std::string> language) {
    return kestro::engine::decode_samples(cache_, std::vector<float>(160, 0.0f),
                                          ResolvedDictationModel{model, std::move(language)}, 16000,
                                          FakeSherpa::functions());
  }
  const kestro::engine::CachedRecognizer* cached() {
    auto guard = cache_.lock();
    // Returns null if the guard is empty or the cache holds no recognizer.
    return guard ? (*guard)->get() : nullptr;
  }
  FakeSherpa* fake_ = nullptr;
  RecognizerCache cache_;
};

TEST_F(DecodeSamplesTest, ReusesTheRecogniserForTheSameKey) {
  // Without next_text set, the fake answers "hello". The second call with the same model and
  // language reuses the recognizer, so two decodes need only one create.
  EXPECT_EQ(decode(transducer_model(), "en"), "hello");
  EXPECT_EQ(decode(transducer_model(), "en"), "hello");
  EXPECT_EQ(fake_->creates.size(), 1u);
  EXPECT_EQ(fake_->decodes.size(), 2u);
}

TEST_F(DecodeSamplesTest, RebuildsOnANewModelOrLanguage) {
  ASSERT_TRUE(decode(transducer_model(), "en"));
  ASSERT_TRUE(decode(transducer_model(), "de"));
  // Each rebuild destroys the recognizer it replaces: handle 1 goes when "de" arrives, and handle
  // 2 when the model changes.
  EXPECT_EQ(fake_->creates.size(), 2u) << "the language is part of the key for transducers too";
  EXPECT_EQ(fake_->destroyed, std::vector<intptr_t>{1});
  ASSERT_TRUE(decode(transducer_model("parakeet-tdt-1.1b-int8"), "de"));
  EXPECT_EQ(fake_->creates.size(), 3u);
  EXPECT_EQ(fake_->destroyed, (std::vector<intptr_t>{1, 2}));
  EXPECT_EQ(cached()->model_id(), "parakeet-tdt-1.1b-int8");
  EXPECT_EQ(fake_->decodes.back().first, 3) << "decoded with the new recogniser";
}

TEST_F(DecodeSamplesTest, WhisperWithoutLanguageKeepsAnAbsentKey) {
  ASSERT_TRUE(decode(whisper_model(), std::nullopt));
  ASSERT_TRUE(decode(whisper_model(), std::nullopt));
  EXPECT_EQ(fake_->creates.size(), 1u);
  ASSERT_TRUE(decode(whisper_model(), "en"));
  EXPECT_EQ(fake_->creates.size(), 2u) << "absent and \"en\" are different keys";
}

TEST_F(DecodeSamplesTest, AFailedBuildKeepsTheOldRecogniser) {
  ASSERT_TRUE(decode(transducer_model(), "en"));
  fake_->behaviour = FakeSherpa::CreateBehaviour::ReturnNull;
  // The create attempt for "de" is recorded but returns null, and the cached "en" recognizer is
  // neither destroyed nor replaced.
  auto failed = decode(transducer_model(), "de");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().detail(), "sherpa create returned None (bad model paths / contract)");
  EXPECT_TRUE(fake_->destroyed.empty());
  ASSERT_NE(cached(), nullptr);
  EXPECT_EQ(cached()->language(), "en");
  ResolvedModel broken = transducer_model();
  broken.features.feat_dim = 64;
  // A contract failure is caught before create, so it adds nothing to creates.
  EXPECT_FALSE(decode(broken, "fr"));
  fake_->behaviour = FakeSherpa::CreateBehaviour::Succeed;
  // The two creates are the first success and the failed "de" attempt; "en" is answered by the
  // kept recognizer.
  EXPECT_EQ(decode(transducer_model(), "en"), "hello");
  EXPECT_EQ(fake_->creates.size(), 2u) << "the old key is served by the kept recogniser";
}

TEST_F(DecodeSamplesTest, PoisonedCacheIsADecodeError) {
  cache_.poison_for_test();
  auto result = decode(transducer_model(), "en");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), EngineError::decode("recognizer mutex poisoned"));
  EXPECT_EQ(result.error().kind_code(), "decode");
}

}  // namespace
