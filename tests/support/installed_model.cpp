/*
 * Lays out model folders under a models root and writes their sentinel records, either with
 * one-byte placeholder files or with copies of the generated transducer or Whisper fixtures. The
 * recorded digests are a fixed run of 64 '0' characters, not computed from the files.
 */
#include "support/installed_model.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <vector>

#include "fixtures/paths.hpp"
#include "model_download/store.hpp"
#include "support/temp_dir.hpp"

namespace kestro::testing {

void install_fake_speech_model(const std::filesystem::path& models_root, const std::string& model_id) {
  const std::filesystem::path dir = models_root / model_id;
  std::filesystem::create_directories(dir);
  model_download::Sentinel record;
  record.id = model_id;
  record.version = "1";
  record.revision = "r";
  record.completed_at = "0";
  record.format = "onnx";
  record.model_type = "nemo_transducer";
  record.features = {16000, 80, "per_feature"};
  for (const char* role : {"encoder", "decoder", "tokens"}) {
    const std::string name = std::string(role) + ".bin";
    write_file(dir / name, "x");
    // Each file is the single byte "x", recorded with size 1.
    record.files.push_back({role, name, 1, std::string(64, '0')});
  }
  // ASSERT_TRUE in a void function fails the current test and returns from here when the sentinel
  // cannot be written.
  ASSERT_TRUE(model_download::write_sentinel(dir, record));
}

namespace {

void install_generated(const std::filesystem::path& models_root, GeneratedFamily family, const std::string& model_id,
                       std::int32_t sample_rate, const std::string& tokens) {
  namespace fs = std::filesystem;
  const bool transducer = family == GeneratedFamily::Transducer;
  // The transducer needs a joiner besides encoder, decoder and tokens; the Whisper family has
  // three files.
  const std::vector<std::pair<const char*, const char*>> files =
      transducer ? std::vector<std::pair<const char*, const char*>>{{"encoder", "encoder.onnx"},
                                                                    {"decoder", "decoder.onnx"},
                                                                    {"joiner", "joiner.onnx"},
                                                                    {"tokens", "tokens.txt"}}
                 : std::vector<std::pair<const char*, const char*>>{
                       {"encoder", "encoder.onnx"}, {"decoder", "decoder.onnx"}, {"tokens", "tokens.txt"}};
  const fs::path dir = models_root / model_id;
  fs::create_directories(dir);
  model_download::Sentinel record;
  record.id = model_id;
  record.format = "onnx";
  record.model_type = transducer ? "nemo_transducer" : "whisper";
  // The feature type follows the family; the sample rate comes from the caller.
  record.features = {sample_rate, 80, transducer ? "per_feature" : "whisper"};
  record.languages = {"en"};
  for (const auto& [role, name] : files) {
    // overwrite_existing lets a folder be installed again over an earlier copy.
    fs::copy_file(fixture_dir() / (transducer ? "nemo_tdt" : "whisper") / name, dir / name,
                  fs::copy_options::overwrite_existing);
    // Custom tokens replace the copied tokens file before its size is taken, so the sentinel
    // records the written size.
    if (!tokens.empty() && std::string(role) == "tokens") write_file(dir / name, tokens);
    record.files.push_back({role, name, fs::file_size(dir / name), std::string(64, '0')});
  }
  // Failure throws here instead of asserting, unlike install_fake_speech_model.
  if (!model_download::write_sentinel(dir, record)) throw std::runtime_error("install generated model " + model_id);
}

}  // namespace

void install_generated_speech_model(const std::filesystem::path& models_root, GeneratedFamily family,
                                    const std::string& model_id, std::int32_t sample_rate) {
  install_generated(models_root, family, model_id, sample_rate, {});
}

void install_generated_transducer_saying(const std::filesystem::path& models_root, const std::string& model_id,
                                         const std::string& first, const std::string& second) {
  // The tokens of the generated transducer, its two words replaced ("\u2581" marks a word's start).
  const std::string tokens = "<unk> 0\n\u2581" + first + " 1\n\u2581" + second + " 2\n<blk> 3\n";
  install_generated(models_root, GeneratedFamily::Transducer, model_id, 16000, tokens);
}
}  // namespace kestro::testing
