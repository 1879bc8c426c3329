#include "support/installed_model.hpp"

#include <gtest/gtest.h>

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
    record.files.push_back({role, name, 1, std::string(64, '0')});
  }
  ASSERT_TRUE(model_download::write_sentinel(dir, record));
}

}  // namespace kestro::testing
