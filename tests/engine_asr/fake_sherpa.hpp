#pragma once
// A recording stand-in for the recogniser functions of the library: create records the configuration it
// was given (texts copied, since the build owns them) and hands out numbered handles.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/asr.hpp"

namespace kestro::testing {

// The configuration fields the build sets, read back as values (null texts read as absent).
struct RecordedConfig {
  int32_t sample_rate = 0, feature_dim = 0;
  std::optional<std::string> transducer_encoder, transducer_decoder, transducer_joiner;
  std::optional<std::string> whisper_encoder, whisper_decoder, whisper_language, whisper_task;
  int32_t whisper_tail_paddings = 0;
  std::optional<std::string> tokens, provider, model_type, modeling_unit, decoding_method, hotwords_file;
  std::optional<std::string> paraformer, lm_model, rule_fsts, sense_voice;
  int32_t num_threads = 0, debug = 0, max_active_paths = 0;
  float hotwords_score = 0, blank_penalty = 0;
};

struct FakeSherpa {
  enum class CreateBehaviour { Succeed, ReturnNull, Throw };
  CreateBehaviour behaviour = CreateBehaviour::Succeed;
  std::vector<RecordedConfig> creates;
  std::vector<intptr_t> destroyed;  // handles, in order
  std::string next_text = "hello";
  bool result_missing = false;
  int streams_created = 0, streams_destroyed = 0, results_freed = 0;
  std::vector<std::pair<intptr_t, std::size_t>> decodes;  // handle, sample count

  // Resets the recorder and returns the function table that writes into it.
  static FakeSherpa& reset();
  static const engine::asr::SherpaFunctions& functions();
};

}  // namespace kestro::testing
