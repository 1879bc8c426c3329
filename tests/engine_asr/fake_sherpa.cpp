/*
 * Implements the fake recogniser functions on one process-wide FakeSherpa record: each function
 * appends what it was given to that record, and create picks its outcome from the record's
 * behaviour field. Handles are integers cast to pointers, and a stream reuses its recognizer's
 * number. Tests call reset first, then pass functions() to the code under test.
 */
#include "fake_sherpa.hpp"

#include <cstring>
#include <stdexcept>

namespace kestro::testing {

namespace {

// A function-local static, so every function here and reset share one record, created on first
// use.
FakeSherpa& state() {
  static FakeSherpa fake;
  return fake;
}

// Null reads as absent rather than empty, so a test can tell an unset path from a set one.
std::optional<std::string> text(const char* value) {
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Copies each text while create runs, because the pointed-to texts belong to the caller.
RecordedConfig record(const SherpaOnnxOfflineRecognizerConfig& c) {
  const SherpaOnnxOfflineModelConfig& m = c.model_config;
  RecordedConfig r;
  r.sample_rate = c.feat_config.sample_rate;
  r.feature_dim = c.feat_config.feature_dim;
  r.transducer_encoder = text(m.transducer.encoder);
  r.transducer_decoder = text(m.transducer.decoder);
  r.transducer_joiner = text(m.transducer.joiner);
  r.whisper_encoder = text(m.whisper.encoder);
  r.whisper_decoder = text(m.whisper.decoder);
  r.whisper_language = text(m.whisper.language);
  r.whisper_task = text(m.whisper.task);
  r.whisper_tail_paddings = m.whisper.tail_paddings;
  r.tokens = text(m.tokens);
  r.provider = text(m.provider);
  r.model_type = text(m.model_type);
  r.modeling_unit = text(m.modeling_unit);
  r.decoding_method = text(c.decoding_method);
  r.hotwords_file = text(c.hotwords_file);
  r.paraformer = text(m.paraformer.model);
  r.lm_model = text(c.lm_config.model);
  r.rule_fsts = text(c.rule_fsts);
  r.sense_voice = text(m.sense_voice.model);
  r.num_threads = m.num_threads;
  r.debug = m.debug;
  r.max_active_paths = c.max_active_paths;
  r.hotwords_score = c.hotwords_score;
  r.blank_penalty = c.blank_penalty;
  return r;
}

const SherpaOnnxOfflineRecognizer* create(const SherpaOnnxOfflineRecognizerConfig* config) {
  FakeSherpa& fake = state();
  // The configuration is recorded before the behaviour is applied, so failed creates are counted
  // too.
  fake.creates.push_back(record(*config));
  switch (fake.behaviour) {
    case FakeSherpa::CreateBehaviour::ReturnNull: return nullptr;
    case FakeSherpa::CreateBehaviour::Throw: throw std::runtime_error("Protobuf parsing failed");
    case FakeSherpa::CreateBehaviour::Succeed: break;
  }
  // The handle is the count of recorded creates, so the first create returns 1 and the second 2,
  // and a successful create never returns null.
  return reinterpret_cast<const SherpaOnnxOfflineRecognizer*>(static_cast<intptr_t>(fake.creates.size()));
}

void destroy(const SherpaOnnxOfflineRecognizer* handle) {
  state().destroyed.push_back(reinterpret_cast<intptr_t>(handle));
}

const SherpaOnnxOfflineStream* create_stream(const SherpaOnnxOfflineRecognizer* handle) {
  ++state().streams_created;
  return reinterpret_cast<const SherpaOnnxOfflineStream*>(handle);
}

void accept(const SherpaOnnxOfflineStream* stream, int32_t, const float*, int32_t n) {
  // Keeps the stream's number and the sample count n; the sample rate and samples are ignored.
  state().decodes.emplace_back(reinterpret_cast<intptr_t>(stream), static_cast<std::size_t>(n));
}

void decode(const SherpaOnnxOfflineRecognizer*, const SherpaOnnxOfflineStream*) {}

const char* result_json(const SherpaOnnxOfflineStream*) {
  FakeSherpa& fake = state();
  if (fake.result_missing) return nullptr;
  const std::string json = "{\"lang\":\"\",\"text\":\"" + fake.next_text + "\",\"tokens\":[]}";
  // Allocated with new[], matching the delete[] in destroy_result_json.
  char* copy = new char[json.size() + 1];
  std::memcpy(copy, json.c_str(), json.size() + 1);
  return copy;
}

void destroy_result_json(const char* json) {
  ++state().results_freed;
  delete[] json;
}

void destroy_stream(const SherpaOnnxOfflineStream*) { ++state().streams_destroyed; }

}  // namespace

FakeSherpa& FakeSherpa::reset() {
  // Assigns a fresh record in place, so the static's address, used by any table already handed
  // out, stays the same.
  state() = FakeSherpa{};
  return state();
}

const engine::asr::SherpaFunctions& FakeSherpa::functions() {
  static const engine::asr::SherpaFunctions table{create, destroy, create_stream, accept, decode, result_json,
                                                  destroy_result_json, destroy_stream};
  return table;
}

}  // namespace kestro::testing
