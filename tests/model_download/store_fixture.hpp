#pragma once
// Tiny installed models: the store checks sizes against the install record, not against the pins, so a
// few bytes per file serve.

#include <filesystem>
#include <string>
#include <vector>

#include "model_download/store.hpp"
#include "support/temp_dir.hpp"

namespace kestro::model_download::fixture {

struct TinyFile {
  std::string role;
  std::string path;
  std::size_t size;
};

inline std::vector<TinyFile> transducer_files() {
  return {{"encoder", "encoder.int8.onnx", 1000},
          {"decoder", "decoder.int8.onnx", 300},
          {"joiner", "joiner.int8.onnx", 200},
          {"tokens", "tokens.txt", 50}};
}

inline std::vector<TinyFile> whisper_files() {
  return {{"encoder", "turbo-encoder.int8.onnx", 900},
          {"decoder", "turbo-decoder.int8.onnx", 400},
          {"tokens", "turbo-tokens.txt", 60}};
}

inline Sentinel tiny_sentinel(const std::string& id, const std::vector<TinyFile>& files) {
  Sentinel record{id, "1", std::string(40, 'a'), {}, "1700000000", "sherpa-onnx-offline-transducer",
                  "nemo_transducer", Features{16000, 80, "per_feature"}, {"en", "de"}};
  for (const auto& file : files) record.files.push_back({file.role, file.path, file.size, std::string(64, 'b')});
  return record;
}

// Writes the files (each `size` bytes) and the record; returns the record.
inline Sentinel install_tiny_model(const std::filesystem::path& root, const std::string& id,
                                   const std::vector<TinyFile>& files = transducer_files()) {
  const std::filesystem::path dir = root / id;
  std::filesystem::create_directories(dir);
  for (const auto& file : files) testing::write_file(dir / file.path, std::string(file.size, 'x'));
  Sentinel record = tiny_sentinel(id, files);
  if (!write_sentinel(dir, record)) throw std::runtime_error("write_sentinel failed");
  return record;
}

}  // namespace kestro::model_download::fixture
