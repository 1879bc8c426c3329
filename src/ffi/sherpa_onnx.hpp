/*
 * Declares the configuration records that the sherpa-onnx offline recogniser reads by offset,
 * field by field, and checks each one against x86-64 sizes and offsets at compile time. It also
 * names the functions that `sherpa_onnx()` hands out. A caller fills one
 * `SherpaOnnxOfflineRecognizerConfig`, whose nested parts cover features, models, the language
 * model and the homophone replacer. The function signatures chain the handles: a recogniser makes
 * a stream, the stream takes samples and is decoded by that recogniser, and its result is read as
 * JSON text. The JSON text, the stream and the recogniser each have their own destroy function.
 */
#pragma once
// Our own declarations of the sherpa-onnx 1.13.3 offline-recogniser C interface (the library ships no
// header). A wrong offset does not fail loudly — the library would read the wrong field — so every struct
// carries size and offset assertions for x86-64.
//
// The library (with ONNX Runtime beneath it) is not linked: it is loaded the first time a recogniser is
// needed, and its functions are reached through `kestro::ffi::sherpa_onnx()`.

#include <cstdint>

#include "app/result.hpp"
#include "ffi/layout.hpp"

extern "C" {

// These are opaque handles: only pointers to them cross the boundary, never their contents.
struct SherpaOnnxOfflineRecognizer;
struct SherpaOnnxOfflineStream;

// Holds two 32-bit fields with no padding, so 8 bytes, with `feature_dim` at byte 4.
struct SherpaOnnxFeatureConfig {
  int32_t sample_rate;
  int32_t feature_dim;
};

// Holds three C-string paths of 8 bytes each, so 24 bytes.
struct SherpaOnnxOfflineTransducerModelConfig {
  const char* encoder;
  const char* decoder;
  const char* joiner;
};

// Every single-file model family shares this shape.
struct SherpaOnnxOfflineSingleModelConfig {
  // One pointer, so each member of this type in the model config takes exactly 8 bytes. For
  // example, `paraformer` at 24 is followed by `nemo_ctc` at 32.
  const char* model;
};

// Four pointers (32 bytes) plus three 32-bit fields (12 bytes) make 44 bytes. The 8-byte alignment
// of the pointers rounds this up to 48.
struct SherpaOnnxOfflineWhisperModelConfig {
  const char* encoder;
  const char* decoder;
  const char* language;
  const char* task;
  int32_t tail_paddings;
  int32_t enable_token_timestamps;
  int32_t enable_segment_timestamps;
};

// Two pointers plus one 32-bit flag make 20 bytes, padded to 24.
struct SherpaOnnxOfflineSenseVoiceModelConfig {
  const char* model;
  const char* language;
  int32_t use_itn;
};

// Holds five pointers and no scalars, so 40 bytes with no padding.
struct SherpaOnnxOfflineMoonshineModelConfig {
  const char* preprocessor;
  const char* encoder;
  const char* uncached_decoder;
  const char* cached_decoder;
  const char* merged_decoder;
};

struct SherpaOnnxOfflineFireRedAsrModelConfig {
  const char* encoder;
  const char* decoder;
};

// Four pointers (32 bytes) plus `use_pnc` make 36 bytes, padded to 40.
struct SherpaOnnxOfflineCanaryModelConfig {
  const char* encoder;
  const char* decoder;
  const char* src_lang;
  const char* tgt_lang;
  int32_t use_pnc;
};

// Six pointers fill bytes 0 to 47, and the four 4-byte scalars fill 48 to 63. `language` sits at
// 64, and `itn` at 72 is followed by 4 bytes of padding so that `hotwords` starts at 80. The total
// is 88 bytes.
struct SherpaOnnxOfflineFunASRNanoModelConfig {
  const char* encoder_adaptor;
  const char* llm;
  const char* embedding;
  const char* tokenizer;
  const char* system_prompt;
  const char* user_prompt;
  int32_t max_new_tokens;
  // `temperature` and `top_p` are 32-bit floats, matching the C `float` the library reads. They
  // are not doubles.
  float temperature;
  float top_p;
  int32_t seed;
  const char* language;
  int32_t itn;
  const char* hotwords;
};

// Four pointers take bytes 0 to 31, then five 4-byte scalars take 32 to 51. Padding up to 56
// aligns `hotwords`, giving 64 bytes in all.
struct SherpaOnnxOfflineQwen3ASRModelConfig {
  const char* conv_frontend;
  const char* encoder;
  const char* decoder;
  const char* tokenizer;
  int32_t max_total_len;
  int32_t max_new_tokens;
  float temperature;
  float top_p;
  int32_t seed;
  const char* hotwords;
};

// Three pointers (24 bytes) plus two 32-bit flags make exactly 32 bytes, with no padding.
struct SherpaOnnxOfflineCohereTranscribeModelConfig {
  const char* encoder;
  const char* decoder;
  const char* language;
  int32_t use_punct;
  int32_t use_itn;
};

// Family blocks and shared scalars are interleaved, and the order must match the library exactly.
// Inserting, removing or resizing any member shifts every later offset that the checks below pin.
struct SherpaOnnxOfflineModelConfig {
  SherpaOnnxOfflineTransducerModelConfig transducer;
  SherpaOnnxOfflineSingleModelConfig paraformer;
  SherpaOnnxOfflineSingleModelConfig nemo_ctc;
  SherpaOnnxOfflineWhisperModelConfig whisper;
  SherpaOnnxOfflineSingleModelConfig tdnn;
  // The whisper block ends at 88 and `tdnn` takes 88 to 95, so the shared members start here at
  // 96. `num_threads` and `debug` pack into the 8 bytes at 104.
  const char* tokens;
  int32_t num_threads;
  int32_t debug;
  const char* provider;
  const char* model_type;
  const char* modeling_unit;
  const char* bpe_vocab;
  const char* telespeech_ctc;
  // The shared strings end at 152, where the family blocks resume. `sense_voice` (24 bytes) is
  // followed by `moonshine` at 176.
  SherpaOnnxOfflineSenseVoiceModelConfig sense_voice;
  SherpaOnnxOfflineMoonshineModelConfig moonshine;
  SherpaOnnxOfflineFireRedAsrModelConfig fire_red_asr;
  SherpaOnnxOfflineSingleModelConfig dolphin;
  SherpaOnnxOfflineSingleModelConfig zipformer_ctc;
  SherpaOnnxOfflineCanaryModelConfig canary;
  SherpaOnnxOfflineSingleModelConfig wenet_ctc;
  SherpaOnnxOfflineSingleModelConfig omnilingual;
  SherpaOnnxOfflineSingleModelConfig medasr;
  // This block spans 312 to 399, its full 88 bytes. `fire_red_asr_ctc` follows at 400.
  SherpaOnnxOfflineFunASRNanoModelConfig funasr_nano;
  SherpaOnnxOfflineSingleModelConfig fire_red_asr_ctc;
  // Public copies of the header end before these two; without them every later member is 96 bytes off.
  SherpaOnnxOfflineQwen3ASRModelConfig qwen3_asr;
  // It starts at 472, right after the 64-byte `qwen3_asr` block at 408. Its 32 bytes bring the
  // struct to 504.
  SherpaOnnxOfflineCohereTranscribeModelConfig cohere_transcribe;
};

// One pointer plus a 4-byte float make 12 bytes, padded to 16.
struct SherpaOnnxOfflineLMConfig {
  const char* model;
  float scale;
};

struct SherpaOnnxHomophoneReplacerConfig {
  const char* dict_dir;
  const char* lexicon;
  const char* rule_fsts;
};

// `model_config` spans 8 to 511 and `lm_config` spans 512 to 527. `max_active_paths` and
// `hotwords_score` are each padded to 8 bytes so the following pointers stay aligned. `hr` takes
// the last 24 bytes, 584 to 607.
struct SherpaOnnxOfflineRecognizerConfig {
  SherpaOnnxFeatureConfig feat_config;
  SherpaOnnxOfflineModelConfig model_config;
  SherpaOnnxOfflineLMConfig lm_config;
  const char* decoding_method;
  // This is a 4-byte field at 536, followed by 4 bytes of padding, so `hotwords_file` lands at
  // 544.
  int32_t max_active_paths;
  const char* hotwords_file;
  float hotwords_score;
  const char* rule_fsts;
  const char* rule_fars;
  // `blank_penalty` is 4 bytes at 576, padded so that `hr` starts at 584.
  float blank_penalty;
  SherpaOnnxHomophoneReplacerConfig hr;
};

}  // extern "C"

// Each check stops the build when a field moves. The size checks also catch trailing padding that
// no offset check sees, such as whisper's 44 bytes of fields rounding to 48.
KESTRO_FFI_LAYOUT(SherpaOnnxFeatureConfig, 8);
KESTRO_FFI_AT(SherpaOnnxFeatureConfig, feature_dim, 4);
KESTRO_FFI_LAYOUT(SherpaOnnxOfflineTransducerModelConfig, 24);
KESTRO_FFI_AT(SherpaOnnxOfflineTransducerModelConfig, decoder, 8);
KESTRO_FFI_AT(SherpaOnnxOfflineTransducerModelConfig, joiner, 16);
KESTRO_FFI_LAYOUT(SherpaOnnxOfflineSingleModelConfig, 8);
KESTRO_FFI_LAYOUT(SherpaOnnxOfflineWhisperModelConfig, 48);
KESTRO_FFI_AT(SherpaOnnxOfflineWhisperModelConfig, language, 16);
KESTRO_FFI_AT(SherpaOnnxOfflineWhisperModelConfig, task, 24);
KESTRO_FFI_AT(SherpaOnnxOfflineWhisperModelConfig, tail_paddings, 32);
KESTRO_FFI_AT(SherpaOnnxOfflineWhisperModelConfig, enable_token_timestamps, 36);
KESTRO_FFI_AT(SherpaOnnxOfflineWhisperModelConfig, enable_segment_timestamps, 40);
KESTRO_FFI_LAYOUT(SherpaOnnxOfflineSenseVoiceModelConfig, 24);
KESTRO_FFI_AT(SherpaOnnxOfflineSenseVoiceModelConfig, use_itn, 16);
KESTRO_FFI_LAYOUT(SherpaOnnxOfflineMoonshineModelConfig, 40);
KESTRO_FFI_AT(SherpaOnnxOfflineMoonshineModelConfig, merged_decoder, 32);
KESTRO_FFI_LAYOUT(SherpaOnnxOfflineFireRedAsrModelConfig, 16);
KESTRO_FFI_LAYOUT(SherpaOnnxOfflineCanaryModelConfig, 40);
KESTRO_FFI_AT(SherpaOnnxOfflineCanaryModelConfig, use_pnc, 32);
KESTRO_FFI_LAYOUT(SherpaOnnxOfflineFunASRNanoModelConfig, 88);
KESTRO_FFI_AT(SherpaOnnxOfflineFunASRNanoModelConfig, max_new_tokens, 48);
KESTRO_FFI_AT(SherpaOnnxOfflineFunASRNanoModelConfig, temperature, 52);
KESTRO_FFI_AT(SherpaOnnxOfflineFunASRNanoModelConfig, top_p, 56);
KESTRO_FFI_AT(SherpaOnnxOfflineFunASRNanoModelConfig, seed, 60);
KESTRO_FFI_AT(SherpaOnnxOfflineFunASRNanoModelConfig, language, 64);
KESTRO_FFI_AT(SherpaOnnxOfflineFunASRNanoModelConfig, itn, 72);
KESTRO_FFI_AT(SherpaOnnxOfflineFunASRNanoModelConfig, hotwords, 80);
KESTRO_FFI_LAYOUT(SherpaOnnxOfflineQwen3ASRModelConfig, 64);
KESTRO_FFI_AT(SherpaOnnxOfflineQwen3ASRModelConfig, max_total_len, 32);
KESTRO_FFI_AT(SherpaOnnxOfflineQwen3ASRModelConfig, max_new_tokens, 36);
KESTRO_FFI_AT(SherpaOnnxOfflineQwen3ASRModelConfig, temperature, 40);
KESTRO_FFI_AT(SherpaOnnxOfflineQwen3ASRModelConfig, top_p, 44);
KESTRO_FFI_AT(SherpaOnnxOfflineQwen3ASRModelConfig, seed, 48);
KESTRO_FFI_AT(SherpaOnnxOfflineQwen3ASRModelConfig, hotwords, 56);
KESTRO_FFI_LAYOUT(SherpaOnnxOfflineCohereTranscribeModelConfig, 32);
KESTRO_FFI_AT(SherpaOnnxOfflineCohereTranscribeModelConfig, use_punct, 24);
KESTRO_FFI_AT(SherpaOnnxOfflineCohereTranscribeModelConfig, use_itn, 28);

// The 504 here is `cohere_transcribe` at 472 plus its 32 bytes. Because 504 is a multiple of 8, no
// trailing padding follows.
KESTRO_FFI_LAYOUT(SherpaOnnxOfflineModelConfig, 504);
KESTRO_FFI_AT(SherpaOnnxOfflineModelConfig, transducer, 0);
KESTRO_FFI_AT(SherpaOnnxOfflineModelConfig, paraformer, 24);
KESTRO_FFI_AT(SherpaOnnxOfflineModelConfig, nemo_ctc, 32);
KESTRO_FFI_AT(SherpaOnnxOfflineModelConfig, whisper, 40);
KESTRO_FFI_AT(SherpaOnnxOfflineModelConfig, tdnn, 88);
KESTRO_FFI_AT(SherpaOnnxOfflineModelConfig, tokens, 96);
KESTRO_FFI_AT(SherpaOnnxOfflineModelConfig, num_threads, 104);
KESTRO_FFI_AT(SherpaOnnxOfflineModelConfig, debug, 108);
KESTRO_FFI_AT(SherpaOnnxOfflineModelConfig, provider, 112);
KESTRO_FFI_AT(SherpaOnnxOfflineModelConfig, model_type, 120);
KESTRO_FFI_AT(SherpaOnnxOfflineModelConfig, modeling_unit, 128);
KESTRO_FFI_AT(SherpaOnnxOfflineModelConfig, bpe_vocab, 136);
KESTRO_FFI_AT(SherpaOnnxOfflineModelConfig, telespeech_ctc, 144);
KESTRO_FFI_AT(SherpaOnnxOfflineModelConfig, sense_voice, 152);
KESTRO_FFI_AT(SherpaOnnxOfflineModelConfig, moonshine, 176);
KESTRO_FFI_AT(SherpaOnnxOfflineModelConfig, fire_red_asr, 216);
KESTRO_FFI_AT(SherpaOnnxOfflineModelConfig, dolphin, 232);
KESTRO_FFI_AT(SherpaOnnxOfflineModelConfig, zipformer_ctc, 240);
KESTRO_FFI_AT(SherpaOnnxOfflineModelConfig, canary, 248);
KESTRO_FFI_AT(SherpaOnnxOfflineModelConfig, wenet_ctc, 288);
KESTRO_FFI_AT(SherpaOnnxOfflineModelConfig, omnilingual, 296);
KESTRO_FFI_AT(SherpaOnnxOfflineModelConfig, medasr, 304);
KESTRO_FFI_AT(SherpaOnnxOfflineModelConfig, funasr_nano, 312);
KESTRO_FFI_AT(SherpaOnnxOfflineModelConfig, fire_red_asr_ctc, 400);
KESTRO_FFI_AT(SherpaOnnxOfflineModelConfig, qwen3_asr, 408);
KESTRO_FFI_AT(SherpaOnnxOfflineModelConfig, cohere_transcribe, 472);

KESTRO_FFI_LAYOUT(SherpaOnnxOfflineLMConfig, 16);
KESTRO_FFI_AT(SherpaOnnxOfflineLMConfig, scale, 8);
KESTRO_FFI_LAYOUT(SherpaOnnxHomophoneReplacerConfig, 24);
KESTRO_FFI_AT(SherpaOnnxHomophoneReplacerConfig, rule_fsts, 16);

// The 608 here is `hr` at 584 plus its 24 bytes. The 504-byte model block placed at offset 8 ends
// at 512, which is where `lm_config` starts.
KESTRO_FFI_LAYOUT(SherpaOnnxOfflineRecognizerConfig, 608);
KESTRO_FFI_AT(SherpaOnnxOfflineRecognizerConfig, model_config, 8);
KESTRO_FFI_AT(SherpaOnnxOfflineRecognizerConfig, lm_config, 512);
KESTRO_FFI_AT(SherpaOnnxOfflineRecognizerConfig, decoding_method, 528);
KESTRO_FFI_AT(SherpaOnnxOfflineRecognizerConfig, max_active_paths, 536);
KESTRO_FFI_AT(SherpaOnnxOfflineRecognizerConfig, hotwords_file, 544);
KESTRO_FFI_AT(SherpaOnnxOfflineRecognizerConfig, hotwords_score, 552);
KESTRO_FFI_AT(SherpaOnnxOfflineRecognizerConfig, rule_fsts, 560);
KESTRO_FFI_AT(SherpaOnnxOfflineRecognizerConfig, rule_fars, 568);
KESTRO_FFI_AT(SherpaOnnxOfflineRecognizerConfig, blank_penalty, 576);
KESTRO_FFI_AT(SherpaOnnxOfflineRecognizerConfig, hr, 584);

namespace kestro::ffi {

// This file name is passed to the platform module loader. Every function in `SherpaOnnxApi` is
// resolved from this one library.
inline constexpr const char* kSherpaOnnxLibrary = "libsherpa-onnx-c-api.so";

// The functions we call, by the library's names without their "SherpaOnnx" prefix.
struct SherpaOnnxApi {
  // This takes the whole 608-byte config. The returned handle is what the stream and decode calls
  // below take.
  const SherpaOnnxOfflineRecognizer* (*CreateOfflineRecognizer)(const SherpaOnnxOfflineRecognizerConfig* config);
  void (*DestroyOfflineRecognizer)(const SherpaOnnxOfflineRecognizer* recognizer);
  const SherpaOnnxOfflineStream* (*CreateOfflineStream)(const SherpaOnnxOfflineRecognizer* recognizer);
  // The sample count is a signed 32-bit value, so a single call carries at most INT32_MAX samples.
  void (*AcceptWaveformOffline)(const SherpaOnnxOfflineStream* stream, int32_t sample_rate, const float* samples,
                                int32_t n);
  void (*DecodeOfflineStream)(const SherpaOnnxOfflineRecognizer* recognizer, const SherpaOnnxOfflineStream* stream);
  // The text returned here is the one to pass to `DestroyOfflineStreamResultJson`.
  const char* (*GetOfflineStreamResultAsJson)(const SherpaOnnxOfflineStream* stream);
  // Frees with delete[]: never pass the text to free().
  void (*DestroyOfflineStreamResultJson)(const char* json);
  void (*DestroyOfflineStream)(const SherpaOnnxOfflineStream* stream);
  const char* (*GetVersionStr)();
};

// Loads the library on the first call; that call's failure ("load libsherpa-onnx-c-api.so: <reason>") is
// the answer of every later call too.
Result<const SherpaOnnxApi*> sherpa_onnx();

}  // namespace kestro::ffi
