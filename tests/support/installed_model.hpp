#pragma once
// Speech models that the store counts as installed, for tests.

#include <cstdint>
#include <filesystem>
#include <string>

namespace kestro::testing {

// An install record and three one-byte files: installed, but nothing a recogniser can load.
void install_fake_speech_model(const std::filesystem::path& models_root, const std::string& model_id);

enum class GeneratedFamily { Transducer, Whisper };
inline constexpr const char* kGeneratedTransducerId = "parakeet-tdt-0.6b-v3-int8";
inline constexpr const char* kGeneratedWhisperId = "whisper-large-v3-turbo-int8";

// Copies a generated model (a tone decodes to "hello world", silence to "") into
// `<models_root>/<model_id>/` with an install record for English at `sample_rate`. Throws on failure.
void install_generated_speech_model(const std::filesystem::path& models_root, GeneratedFamily family,
                                    const std::string& model_id, std::int32_t sample_rate = 16000);

// The generated transducer, whose tone decodes to the two words given instead ("first second").
void install_generated_transducer_saying(const std::filesystem::path& models_root, const std::string& model_id,
                                         const std::string& first, const std::string& second);

}  // namespace kestro::testing
