#pragma once
// A speech model the store counts as installed without real model files: an install record and three
// one-byte files.

#include <filesystem>
#include <string>

namespace kestro::testing {

void install_fake_speech_model(const std::filesystem::path& models_root, const std::string& model_id);

}  // namespace kestro::testing
