// Proves our declarations of the two inference libraries against the real shared objects: a wrong offset
// or slot would make the libraries read the wrong field, so these tests decode and run generated models
// through the bare declarations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "ffi/onnxruntime.hpp"
#include "ffi/sherpa_onnx.hpp"
#include "fixtures/paths.hpp"
#include "platform/backend_module.hpp"
#include "fixtures/signals.hpp"

namespace {

using kestro::testing::fixture_dir;
using kestro::testing::tone;

// The loaded library; every test here needs it.
const kestro::ffi::SherpaOnnxApi& sherpa() {
  // sherpa_onnx() yields a result that converts to false on a failed load and carries a pointer to
  // the function table. A failed load throws with the loader's message instead of dereferencing an
  // empty result, and `**api` unwraps both the result and the pointer.
  auto api = kestro::ffi::sherpa_onnx();
  if (!api) throw std::runtime_error(api.error());
  return **api;
}

// Creates one stream for each call, feeds every sample, decodes, and copies the "text" field out
// of the library's JSON before freeing that JSON and then the stream. The recognizer stays owned
// by the caller, and `.at` throws if the result has no "text".
std::string decode_with(const SherpaOnnxOfflineRecognizer* recognizer, const std::vector<float>& samples) {
  const SherpaOnnxOfflineStream* stream = sherpa().CreateOfflineStream(recognizer);
  // The rate must match the 16000 written into feat_config by fill_common. The sample count is
  // narrowed to int32_t.
  sherpa().AcceptWaveformOffline(stream, 16000, samples.data(), static_cast<int32_t>(samples.size()));
  sherpa().DecodeOfflineStream(recognizer, stream);
  // The library owns this string. It is parsed and copied into `text` before
  // DestroyOfflineStreamResultJson frees it, so it is never read afterwards.
  const char* json = sherpa().GetOfflineStreamResultAsJson(stream);
  std::string text = nlohmann::json::parse(json).at("text").get<std::string>();
  sherpa().DestroyOfflineStreamResultJson(json);
  sherpa().DestroyOfflineStream(stream);
  return text;
}

// Pairs a fixture directory name with a function that fills the model fields for that family. The
// config stores only `c_str()` pointers into `keep`, so `keep` must outlive recognizer creation
// and must not be reassigned or grown once the pointers are taken.
struct Family {
  const char* name;
  void (*fill)(SherpaOnnxOfflineRecognizerConfig&, const std::string& dir, std::vector<std::string>& keep);
};

// The brace list fills feat_config's leading fields in declaration order, so a reordered
// declaration would hand the library other values without a compile error.
void fill_common(SherpaOnnxOfflineRecognizerConfig& config) {
  config.feat_config = {16000, 80};
  config.model_config.num_threads = 1;
  config.model_config.provider = "cpu";
  config.decoding_method = "greedy_search";
  config.max_active_paths = 4;
}

// Each entry's name is also the subdirectory of fixture_dir() that holds that family's model
// files.
const Family kFamilies[] = {
    {"nemo_tdt",
     [](SherpaOnnxOfflineRecognizerConfig& c, const std::string& dir, std::vector<std::string>& keep) {
       // `keep` is filled completely before any `c_str()` is taken, so no later reallocation can
       // move the strings the config points at.
       keep = {dir + "/encoder.onnx", dir + "/decoder.onnx", dir + "/joiner.onnx", dir + "/tokens.txt"};
       // Brace initialisation assigns encoder, decoder and joiner in the declared field order of
       // the transducer config.
       c.model_config.transducer = {keep[0].c_str(), keep[1].c_str(), keep[2].c_str()};
       c.model_config.tokens = keep[3].c_str();
       c.model_config.model_type = "nemo_transducer";
     }},
    {"whisper",
     [](SherpaOnnxOfflineRecognizerConfig& c, const std::string& dir, std::vector<std::string>& keep) {
       // Whisper has no joiner, so tokens sit at index 2 here rather than 3.
       keep = {dir + "/encoder.onnx", dir + "/decoder.onnx", dir + "/tokens.txt"};
       c.model_config.whisper.encoder = keep[0].c_str();
       c.model_config.whisper.decoder = keep[1].c_str();
       c.model_config.whisper.language = "en";
       c.model_config.whisper.task = "transcribe";
       c.model_config.tokens = keep[2].c_str();
     }},
};

TEST(SherpaOnnxDeclarations, VersionIsThePinnedOne) { EXPECT_STREQ(sherpa().GetVersionStr(), "1.13.3"); }

TEST(SherpaOnnxDeclarations, BothFamiliesDecodeToneAndSilence) {
  for (const Family& family : kFamilies) {
    SCOPED_TRACE(family.name);
    // The config is a plain C struct. Zeroing it leaves every field this test does not set as a
    // null pointer or zero, which is what the library sees for them.
    SherpaOnnxOfflineRecognizerConfig config;
    std::memset(&config, 0, sizeof config);
    fill_common(config);
    std::vector<std::string> keep;
    family.fill(config, (fixture_dir() / family.name).string(), keep);
    const SherpaOnnxOfflineRecognizer* recognizer = sherpa().CreateOfflineRecognizer(&config);
    ASSERT_NE(recognizer, nullptr);
    // Both families must turn the same tone into the same words. 24000 zero samples at 16 kHz are
    // 1.5 s of silence, which must decode to empty text.
    EXPECT_EQ(decode_with(recognizer, tone(1.5, 0.1)), "hello world");
    EXPECT_EQ(decode_with(recognizer, std::vector<float>(24000, 0.0f)), "");
    // Released only after decode_with has destroyed both of its streams.
    sherpa().DestroyOfflineRecognizer(recognizer);
  }
}

TEST(SherpaOnnxDeclarations, MissingFileMakesCreateReturnNull) {
  SherpaOnnxOfflineRecognizerConfig config;
  std::memset(&config, 0, sizeof config);
  fill_common(config);
  std::vector<std::string> keep;
  kFamilies[0].fill(config, (fixture_dir() / "nemo_tdt").string(), keep);
  // Reassigning keep[2] frees the buffer that transducer.joiner still points at, so the next line
  // must repoint it at once.
  keep[2] = (fixture_dir() / "nemo_tdt" / "absent.onnx").string();
  config.model_config.transducer.joiner = keep[2].c_str();
  // A null return means the recognizer was never created, so there is nothing to destroy.
  EXPECT_EQ(sherpa().CreateOfflineRecognizer(&config), nullptr);
}

// ONNX Runtime: the base, the version-24 table and the slots we use, on a generated stand-in.
struct OrtCall {
  // A reference to the loaded function table, used both for the call being checked and for reading
  // and releasing its status.
  const kestro::ffi::OrtFunctions& f;
  // A null status means success. Otherwise the message is copied into a std::string before
  // ReleaseStatus frees it. FAIL() returns only from check, so the test itself goes on to its next
  // step.
  void check(OrtStatus* status) {
    if (status == nullptr) return;
    std::string message = f.GetErrorMessage(status);
    f.ReleaseStatus(status);
    FAIL() << message;
  }
};

TEST(OnnxRuntimeDeclarations, VersionAndApiTable) {
  // Looks up OrtGetApiBase by name in the shared object instead of linking it, and returns an
  // error text when the lookup fails.
  auto get_api_base = kestro::platform::module_function<const OrtApiBase*()>("libonnxruntime.so", "OrtGetApiBase");
  ASSERT_TRUE(get_api_base) << get_api_base.error();
  const OrtApiBase* base = (*get_api_base)();
  ASSERT_NE(base, nullptr);
  EXPECT_STREQ(base->GetVersionString(), "1.24.4");
  // Asking for table 25 must give null, which shows the loaded library offers no table newer than
  // 24.
  EXPECT_EQ(base->GetApi(25), nullptr);
  ASSERT_NE(kestro::ffi::ort_functions(), nullptr);
}

TEST(OnnxRuntimeDeclarations, RunsAStandIn) {
  // Dereferenced without a check; VersionAndApiTable is the test that asserts this pointer is not
  // null.
  const kestro::ffi::OrtFunctions& f = *kestro::ffi::ort_functions();
  OrtCall call{f};
  OrtEnv* env = nullptr;
  call.check(f.CreateEnv(ORT_LOGGING_LEVEL_ERROR, "kestro-test", &env));
  OrtSessionOptions* options = nullptr;
  call.check(f.CreateSessionOptions(&options));
  OrtSession* session = nullptr;
  const std::string path = (fixture_dir() / "smart_turn" / "probe_10_700.onnx").string();
  call.check(f.CreateSession(env, path.c_str(), options, &session));
  ASSERT_NE(session, nullptr);
  size_t inputs = 0, outputs = 0;
  call.check(f.SessionGetInputCount(session, &inputs));
  call.check(f.SessionGetOutputCount(session, &outputs));
  EXPECT_EQ(inputs, 1u);
  EXPECT_EQ(outputs, 1u);
  OrtAllocator* allocator = nullptr;
  call.check(f.GetAllocatorWithDefaultOptions(&allocator));
  char* name = nullptr;
  // The name is allocated by `allocator`, so it must go back through AllocatorFree rather than
  // free or delete.
  call.check(f.SessionGetOutputName(session, 0, allocator, &name));
  EXPECT_STREQ(name, "probability");
  call.check(f.AllocatorFree(allocator, name));

  // 80 × 800 = 64000 zeros with a single nonzero value. For shape {1, 80, 800}, element
  // [0][10][700] has flat index 10 × 800 + 700 = 8700. The model's one output must equal this
  // value, so a wrong shape or stride would not give back 0.625.
  std::vector<float> features(80 * 800, 0.0f);
  features[10 * 800 + 700] = 0.625f;
  OrtMemoryInfo* memory = nullptr;
  call.check(f.CreateMemoryInfo("Cpu", OrtArenaAllocator, 0, OrtMemTypeDefault, &memory));
  const int64_t shape[] = {1, 80, 800};
  OrtValue* input = nullptr;
  // The tensor is built over `features` itself, so the vector must outlive `input`. The byte
  // length is 64000 × 4 = 256000, and 3 is the number of dimensions in `shape`.
  call.check(f.CreateTensorWithDataAsOrtValue(memory, features.data(), features.size() * sizeof(float), shape, 3,
                                              ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &input));
  const char* input_names[] = {"input_features"};
  const char* output_names[] = {"probability"};
  OrtValue* output = nullptr;
  // No run options, one named input and one named output; the runtime allocates `output`, and
  // ReleaseValue frees it below.
  call.check(f.Run(session, nullptr, input_names, &input, 1, output_names, 1, &output));
  OrtTensorTypeAndShapeInfo* info = nullptr;
  call.check(f.GetTensorTypeAndShape(output, &info));
  ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  size_t count = 0;
  call.check(f.GetTensorElementType(info, &type));
  call.check(f.GetTensorShapeElementCount(info, &count));
  EXPECT_EQ(type, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
  EXPECT_EQ(count, 1u);
  void* data = nullptr;
  call.check(f.GetTensorMutableData(output, &data));
  // Exact float equality holds because the value reaches the output unchanged.
  EXPECT_EQ(*static_cast<float*>(data), 0.625f);
  // Released in roughly the reverse order of creation, with the tensor info going before the
  // output it describes.
  f.ReleaseTensorTypeAndShapeInfo(info);
  f.ReleaseValue(output);
  f.ReleaseValue(input);
  f.ReleaseMemoryInfo(memory);
  f.ReleaseSession(session);
  f.ReleaseSessionOptions(options);
}

TEST(OnnxRuntimeDeclarations, ErrorStatusCarriesCodeAndMessage) {
  const kestro::ffi::OrtFunctions& f = *kestro::ffi::ort_functions();
  OrtEnv* env = nullptr;
  ASSERT_EQ(f.CreateEnv(ORT_LOGGING_LEVEL_ERROR, "kestro-test", &env), nullptr);
  OrtSessionOptions* options = nullptr;
  ASSERT_EQ(f.CreateSessionOptions(&options), nullptr);
  OrtSession* session = nullptr;
  const std::string path = (fixture_dir() / "smart_turn" / "garbage.onnx").string();
  // A file that is not a valid model must come back as a status rather than a session. That status
  // carries the protobuf error code and the parser's message.
  OrtStatus* status = f.CreateSession(env, path.c_str(), options, &session);
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(f.GetErrorCode(status), ORT_INVALID_PROTOBUF);
  // The message is copied into a std::string before ReleaseStatus, which frees the text it points
  // at.
  EXPECT_NE(std::string(f.GetErrorMessage(status)).find("Protobuf parsing failed"), std::string::npos);
  f.ReleaseStatus(status);
  f.ReleaseSessionOptions(options);
}

}  // namespace
