// Model files that the recogniser library cannot use: each broken variant of the generated models must
// fail as a value, first by the check alone, then through a real build and decode in a child process, so
// that a case the check misses shows as the library ending the child rather than ending this program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/asr.hpp"
#include "engine/model_file_check.hpp"
#include "engine/onnx_model_info.hpp"
#include "fixtures/paths.hpp"
#include "fixtures/signals.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using kestro::engine::check_speech_model_files;
using kestro::engine::read_onnx_model_info;
using kestro::engine::read_token_table;
using kestro::model_download::ResolvedModel;

// Selects which working model folder and which broken folder a case draws its files from.
enum class Family { Transducer, Whisper };

// One table row: a broken variant, the dictation language, and either the failure text the check
// must give or the text a tone must decode to.
struct Case {
  Family family;
  const char* variant;   // folder under broken/<family>/ with the files that differ
  const char* language;  // the dictation language
  // A part of the check's failure text, or nullptr when the library takes the model; then `decoded` is
  // what a tone decodes to.
  const char* failure;
  // Only lone_id overrides this default; every other passing case expects the working model's
  // text.
  const char* decoded = "hello world";
};

// A model whose files come from the variant's folder where it has them, else from the working model.
ResolvedModel model_of(const Case& c) {
  const bool transducer = c.family == Family::Transducer;
  const fs::path base = kestro::testing::fixture_dir() / (transducer ? "nemo_tdt" : "whisper");
  const fs::path variant = kestro::testing::fixture_dir() / "broken" / (transducer ? "nemo_tdt" : "whisper") / c.variant;
  // Per-file fallback: a variant folder that holds only tokens.txt takes the .onnx files from the
  // working model, so each variant changes just the files it contains.
  auto file = [&](const char* name) { return fs::exists(variant / name) ? variant / name : base / name; };
  ResolvedModel m;
  // The id and model type depend only on the family; cases differ only in their files.
  m.id = transducer ? "parakeet-tdt-0.6b-v3-int8" : "whisper-large-v3-turbo-int8";
  m.format = "onnx";
  m.model_type = transducer ? "nemo_transducer" : "whisper";
  m.features = {16000, 80, transducer ? "per_feature" : "whisper"};
  m.encoder = file("encoder.onnx");
  m.decoder = file("decoder.onnx");
  // Only the transducer gets a joiner; a whisper model leaves it unset.
  if (transducer) m.joiner = file("joiner.onnx");
  m.tokens = file("tokens.txt");
  return m;
}

// Short names that keep each table row on one line.
constexpr Family T = Family::Transducer;
constexpr Family W = Family::Whisper;

// Cases with a failure text must be rejected by the check with that text in its error; cases with
// nullptr must pass the check and decode to their expected text. Some variants share a text:
// empty_pred_hidden reads like no_pred_hidden, and duplicate_id like missing_line, since a
// repeated id counts once.
const Case kCases[] = {
    {T, "no_vocab_size", "en", "metadata \"vocab_size\" is missing"},
    {T, "no_subsampling_factor", "en", "metadata \"subsampling_factor\" is missing"},
    {T, "no_pred_rnn_layers", "en", "metadata \"pred_rnn_layers\" is missing"},
    {T, "no_pred_hidden", "en", "metadata \"pred_hidden\" is missing"},
    {T, "empty_pred_hidden", "en", "metadata \"pred_hidden\" is missing"},
    {T, "negative_vocab_size", "en", "metadata \"vocab_size\" is negative (-3)"},
    {T, "unknown_normalize_type", "en", "normalize_type \"per_utterance\" is not one the recogniser implements"},
    {T, "url_without_tdt", "en", "the joiner has 9 outputs where vocab_size + 1 is 4"},
    {T, "tdt_url_rnnt_joiner", "en", "the encoder's url marks a TDT model, but the joiner's 4 outputs leave no durations"},
    {T, "no_blk", "en", "no <blk> line"},
    {T, "blk_not_last", "en", "<blk> has id 0, not the last id 3"},
    {T, "extra_line", "en", "5 ids where vocab_size + 1 is 4"},
    {T, "missing_line", "en", "3 ids where vocab_size + 1 is 4"},
    {T, "duplicate_id", "en", "3 ids where vocab_size + 1 is 4"},
    {T, "three_fields", "en", "line 2 is not \"symbol id\""},
    {T, "id_not_a_number", "en", "line 2 is not \"symbol id\""},
    {T, "id_out_of_range", "en", "ids run from 0 to 5, not from 0 to 3"},
    {T, "no_normalize_type", "en", nullptr},
    {T, "normalize_type_na", "en", nullptr},
    {T, "vocab_size_with_suffix", "en", nullptr},
    {T, "crlf_and_blank_lines", "en", nullptr},
    {T, "lone_id", "en", nullptr, " world"},
    {T, "rnnt", "en", nullptr},
    {W, "no_n_mels", "en", "metadata \"n_mels\" is missing"},
    {W, "no_n_text_layer", "en", "metadata \"n_text_layer\" is missing"},
    {W, "no_n_text_ctx", "en", "metadata \"n_text_ctx\" is missing"},
    {W, "no_n_text_state", "en", "metadata \"n_text_state\" is missing"},
    {W, "no_n_vocab", "en", "metadata \"n_vocab\" is missing"},
    {W, "no_sot", "en", "metadata \"sot\" is missing"},
    {W, "no_eot", "en", "metadata \"eot\" is missing"},
    {W, "no_blank_id", "en", "metadata \"blank_id\" is missing"},
    {W, "no_translate", "en", "metadata \"translate\" is missing"},
    {W, "no_transcribe", "en", "metadata \"transcribe\" is missing"},
    {W, "no_is_multilingual", "en", "metadata \"is_multilingual\" is missing"},
    {W, "no_no_timestamps", "en", "metadata \"no_timestamps\" is missing"},
    {W, "no_no_speech", "en", "metadata \"no_speech\" is missing"},
    {W, "no_sot_sequence", "en", "metadata \"sot_sequence\" is missing"},
    {W, "no_all_language_tokens", "en", "metadata \"all_language_tokens\" is missing"},
    {W, "no_all_language_codes", "en", "metadata \"all_language_codes\" is missing"},
    {W, "negative_n_mels", "en", "metadata \"n_mels\" is negative (-80)"},
    {W, "sot_sequence_not_numbers", "en", "metadata \"sot_sequence\" is not a list of integers (4,x,7)"},
    {W, "sot_sequence_empty", "en", "metadata \"sot_sequence\" is empty"},
    {W, "language_count_mismatch", "en", "1 language tokens for 2 language codes"},
    {W, "three_fields", "en", "line 1 is not \"symbol id\""},
    {W, "symbol_not_base64", "en", "the symbol of id 0 is not base64"},
    {W, "none", "de", "the model does not know the language \"de\""},
    {W, "two_languages", "de", nullptr},
    {W, "monolingual", "de", nullptr},
};

// The trace label, such as "whisper/none in de", names the row a failure came from.
std::string name_of(const Case& c) {
  return std::string(c.family == T ? "transducer/" : "whisper/") + c.variant + " in " + c.language;
}

TEST(SpeechModelFileCheck, EachBrokenVariantFailsAndEachUsableOnePasses) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(name_of(c));
    // Only the check runs here and no library call is made, so a case it misses fails as an
    // expectation instead of ending the test program.
    const auto checked = check_speech_model_files(model_of(c), c.language);
    if (c.failure == nullptr) {
      // On an unexpected rejection the check's error text is printed.
      EXPECT_TRUE(checked) << checked.error();
    } else {
      // ASSERT returns from the whole test, so error() is never read from a result that holds a
      // value.
      ASSERT_FALSE(checked);
      // A substring match, so the check may put context such as the file path around the expected
      // text.
      EXPECT_NE(checked.error().find(c.failure), std::string::npos) << checked.error();
    }
  }
}

// Runs in the child: exits 0 when the real build and decode give what the case expects.
[[noreturn]] void build_and_decode_exactly_as_expected(const Case& c) {
  // A fresh cache in each child, so no recognizer built for an earlier case is reused.
  kestro::engine::RecognizerCache cache;
  const kestro::engine::ResolvedDictationModel model{model_of(c), std::string(c.language)};
  const auto decoded = kestro::engine::decode_samples(cache, kestro::testing::tone(1.5, 0.1), model, 16000);
  // A broken case must fail with exactly kCreateFailed, meaning the build rejected the model as a
  // value; a usable case must decode to its expected text.
  const bool as_expected = c.failure ? !decoded && decoded.error().detail() == kestro::engine::asr::kCreateFailed
                                     : decoded && *decoded == c.decoded;
  // Prints the outcome so that a wrong result shows its text or error in the death-test output.
  std::fprintf(stderr, "outcome: %s\n", decoded ? ("text \"" + *decoded + "\"").c_str() : decoded.error().detail().c_str());
  // std::_Exit does not flush stdio streams, so the line is flushed first.
  std::fflush(stderr);
  std::_Exit(as_expected ? 0 : 1);
}

TEST(SpeechModelFileCheck, TheRealLibraryNeverEndsTheProcess) {
  // The threadsafe style starts the child by re-executing the test binary instead of only forking,
  // so the child does not inherit the state of the parent's other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Case& c : kCases) {
    SCOPED_TRACE(name_of(c));
    // Each case needs exit code 0 and the outcome line on stderr; a library abort kills only that
    // child, and the loop goes on to the next case.
    EXPECT_EXIT(build_and_decode_exactly_as_expected(c), testing::ExitedWithCode(0), "outcome: ");
  }
}

TEST(TokenTable, ReadsLinesAsTheLibraryDoes) {
  struct Row {
    const char* text;
    std::map<std::int64_t, std::string> symbols;
  };
  // Covers CRLF and tab or double-space separators, a missing final newline, and a plus sign on
  // the id.
  const Row rows[] = {
      {"a 0\nb 1\n", {{0, "a"}, {1, "b"}}},
      {"a 0\r\n\tb  1 \r\n", {{0, "a"}, {1, "b"}}},
      {"a 0\nb 1", {{0, "a"}, {1, "b"}}},
      {"a 0\n7\n", {{0, "a"}, {7, " "}}},            // a lone field is an id with a blank symbol
      {"a 0\n5b 1\n\n", {{0, "a"}, {1, "5b"}, {5, " "}}},  // a blank line takes the previous symbol's number
      {"a 0\nb 0\n", {{0, "a"}}},                    // the first line of an id wins
      {"a +2\n", {{2, "a"}}},
      {"", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto table = read_token_table(row.text);
    ASSERT_TRUE(table) << table.error();
    EXPECT_EQ(table->symbols_by_id, row.symbols);
  }
  // For a repeated symbol, ids_by_symbol keeps the first id, 0.
  auto first_symbol = read_token_table("a 0\na 1\n");
  ASSERT_TRUE(first_symbol);
  EXPECT_EQ(first_symbol->ids_by_symbol.at("a"), 0);
  // Each bad line fails with its line number: three fields, a non-numeric id, trailing letters, a
  // lone sign, and 2147483648, which is one past the largest 32-bit signed integer.
  for (const char* bad : {"a 0 0\n", "a x\n", "a 1x\n", "a +\n", "a 2147483648\n"}) {
    SCOPED_TRACE(bad);
    auto table = read_token_table(bad);
    ASSERT_FALSE(table);
    EXPECT_EQ(table.error(), "line 1 is not \"symbol id\"");
  }
}

TEST(OnnxModelInfo, ReadsMetadataAndOutputShapesWithoutTheRuntime) {
  // Reads the generated encoder straight from its file, without loading the runtime.
  auto encoder = read_onnx_model_info(kestro::testing::fixture_dir() / "nemo_tdt" / "encoder.onnx");
  ASSERT_TRUE(encoder) << encoder.error();
  EXPECT_EQ(encoder->metadata.at("vocab_size"), "3");
  EXPECT_EQ(encoder->metadata.at("url"), "kestro-fixtures/synthetic-tdt");
  EXPECT_EQ(encoder->metadata.size(), 8u);
  ASSERT_EQ(encoder->output_shapes.size(), 2u);
  // Symbolic dimensions such as "N" and "T" read as -1; fixed ones read as their value.
  EXPECT_EQ(encoder->output_shapes[0], (std::vector<std::int64_t>{-1, 2, -1}));  // ["N", 2, "T"]

  auto joiner = read_onnx_model_info(kestro::testing::fixture_dir() / "nemo_tdt" / "joiner.onnx");
  ASSERT_TRUE(joiner) << joiner.error();
  EXPECT_TRUE(joiner->metadata.empty());
  ASSERT_EQ(joiner->output_shapes.size(), 1u);
  // vocab_size is 3 here, so vocab_size + 1 is 4; the joiner's last dimension, 9, is the figure
  // the url_without_tdt case reports against that 4.
  EXPECT_EQ(joiner->output_shapes[0], (std::vector<std::int64_t>{1, 1, 1, 9}));
}

TEST(OnnxModelInfo, DamagedFilesFailAsValues) {
  kestro::testing::TempDir dir;
  const std::string model = kestro::testing::read_file(kestro::testing::fixture_dir() / "nemo_tdt" / "encoder.onnx");
  // Damaged copies of the good encoder: empty, plain text, 7 bytes short, cut in half, and with
  // three bytes appended.
  const std::pair<const char*, std::string> files[] = {
      {"empty", ""},
      {"text", "this is not a model\n"},
      {"truncated", model.substr(0, model.size() - 7)},
      {"half", model.substr(0, model.size() / 2)},
      {"length beyond the end", model + "\x72\xff\x7f"},
  };
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    const fs::path path = dir / name;
    kestro::testing::write_file(path, bytes);
    auto info = read_onnx_model_info(path);
    ASSERT_FALSE(info);
    // Every damaged form gives the same message after the path.
    EXPECT_EQ(info.error(), path.string() + ": not a well-formed ONNX model");
  }
  auto missing = read_onnx_model_info(dir / "absent.onnx");
  ASSERT_FALSE(missing);
  // A missing file gives the system's error text after the path.
  EXPECT_EQ(missing.error(), (dir / "absent.onnx").string() + ": No such file or directory");
  // A FIFO exists but is not a regular file, and the expected error shows it is refused by type;
  // opening a FIFO for reading with no writer would block.
  ASSERT_EQ(::mkfifo((dir / "fifo.onnx").c_str(), 0600), 0);
  auto fifo = read_onnx_model_info(dir / "fifo.onnx");
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error(), (dir / "fifo.onnx").string() + ": not a regular file");
}

}  // namespace
