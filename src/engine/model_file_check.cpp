/*
 * Checks the files of a resolved speech model before the recogniser loads them, for the types
 * "nemo_transducer" and "whisper"; every other type passes unchecked. The encoder's ONNX metadata
 * is read through `Metadata`, which copies the library's way of reading values: an empty value
 * counts as missing, and numbers go through `atoi`. The checks then compare the joiner's output
 * width and the tokens file against vocab_size for a transducer, or check the language lists and
 * the base64 tokens for Whisper. A file that is not present is skipped, not refused.
 * `read_token_table` parses "symbol id" lines with the same rules for blank and one-field lines
 * that the library follows.
 */
#include "engine/model_file_check.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "app/regular_file.hpp"
#include "engine/onnx_model_info.hpp"

namespace kestro::engine {

namespace {

namespace fs = std::filesystem;

// For a transducer, the tokens file must give this symbol the last id, which is vocab_size.
constexpr std::string_view kBlank = "<blk>";
// The library's way of reading: C-locale white space separates fields.
constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Splits on runs of white space, so an empty or all-blank line gives no fields. For example, "
// ab\t12 \r" gives "ab" and "12". The `min` turns the npos of a last field into the line's end.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  for (std::size_t at = line.find_first_not_of(kWhiteSpace); at != std::string_view::npos;
       at = line.find_first_not_of(kWhiteSpace, at)) {
    const std::size_t end = std::min(line.find_first_of(kWhiteSpace, at), line.size());
    fields.push_back(line.substr(at, end - at));
    at = end;
  }
  return fields;
}

// `atoi` of a field, as the library converts metadata values and lone ids.
int leading_number(std::string_view text) { return std::atoi(std::string(text).c_str()); }

// A whole text read as a stream reads a 32-bit integer: optional leading blanks, a sign, digits and
// nothing after them.
std::optional<std::int64_t> whole_integer(std::string_view text) {
  // An all-blank text fails here. After this step, `text` is not empty, so the `front()` calls
  // below have a character to read.
  const std::size_t start = text.find_first_not_of(kWhiteSpace);
  if (start == std::string_view::npos) return std::nullopt;
  text.remove_prefix(start);
  const bool negative = text.front() == '-';
  if (text.front() == '+' || text.front() == '-') text.remove_prefix(1);
  // A lone sign, or any character that is not a digit (trailing blanks included), fails.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::int64_t value = 0;
  for (char digit : text) {
    value = value * 10 + (digit - '0');
    // The bound is the int32 maximum plus one, so that "-2147483648" can pass. Stopping here also
    // keeps a long run of digits from overflowing the 64-bit value.
    if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return std::nullopt;
  }
  value = negative ? -value : value;
  // "2147483648" reaches this point, but only its negative passes: positive, it is above the
  // maximum and fails.
  if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return value;
}

// Every comma ends a piece, so "a,,b" gives "a", "", "b", "" gives one empty piece, and a trailing
// comma gives an empty last piece.
std::vector<std::string_view> split_on_commas(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const std::size_t comma = text.find(',');
    pieces.push_back(text.substr(0, comma));
    if (comma == std::string_view::npos) return pieces;
    text.remove_prefix(comma + 1);
  }
}

// ---- Metadata ----

class Metadata {
 public:
  // `values_` refers to `info.metadata`, so the `OnnxModelInfo` must outlive this object. Each use
  // below keeps both in the same scope.
  Metadata(const fs::path& file, const OnnxModelInfo& info) : file_(file.string()), values_(info.metadata) {}

  // The library treats an empty value as a missing one, and refuses negative numbers.
  Result<int> number(const std::string& key) const {
    const std::string* value = find(key);
    if (value == nullptr) return missing(key);
    // Through `atoi`, text that is not a number reads as 0 and passes, and "12x" reads as 12; only
    // a negative result is refused.
    const int number = leading_number(*value);
    if (number < 0) return failure("metadata " + in_quotes(key) + " is negative (" + *value + ")");
    return number;
  }
  // Comma-separated integers; empty pieces are dropped.
  Result<std::vector<std::int64_t>> numbers(const std::string& key) const {
    const std::string* value = find(key);
    if (value == nullptr) return missing(key);
    std::vector<std::int64_t> out;
    for (std::string_view piece : split_on_commas(*value)) {
      if (piece.empty()) continue;
      const auto number = whole_integer(piece);
      if (!number)
        return failure("metadata " + in_quotes(key) + " is not a list of integers (" + *value + ")");
      out.push_back(*number);
    }
    return out;
  }
  // Comma-separated texts, empty pieces included.
  Result<std::vector<std::string_view>> texts(const std::string& key) const {
    const std::string* value = find(key);
    if (value == nullptr) return missing(key);
    return split_on_commas(*value);
  }
  std::string text_or_empty(const std::string& key) const {
    const std::string* value = find(key);
    return value ? *value : std::string();
  }
  std::unexpected<std::string> failure(std::string_view what) const { return fail(file_, what); }

 private:
  const std::string* find(const std::string& key) const {
    auto found = values_.find(key);
    // A key that is present with an empty value is treated exactly like an absent key.
    return found == values_.end() || found->second.empty() ? nullptr : &found->second;
  }
  std::unexpected<std::string> missing(const std::string& key) const {
    return failure("metadata " + in_quotes(key) + " is missing");
  }

  std::string file_;
  const std::map<std::string, std::string>& values_;
};

Status require_numbers(const Metadata& metadata, std::initializer_list<const char*> keys) {
  // Keys are checked in the order given, and the first one missing or negative is the error.
  for (const char* key : keys) KESTRO_TRY(metadata.number(key));
  return {};
}

// ---- Files ----

// Far above any tokens file (a large vocabulary takes about one MiB).
constexpr std::size_t kTokensFileLimit = std::size_t{64} << 20;

Result<TokenTable> token_table(const fs::path& path) {
  // The file is read only up to the limit, and every error is prefixed with the file's path.
  auto text = app::read_regular_file(path, kTokensFileLimit);
  if (!text) return fail(path.string(), text.error().message);
  auto table = read_token_table(*text);
  if (!table) return fail(path.string(), table.error());
  return table;
}

bool present(const fs::path& path) {
  std::error_code ignored;
  // An error while checking counts as absent, so that file's checks are skipped instead of
  // failing.
  return fs::exists(path, ignored);
}

// ---- Transducer ----

Status check_transducer_tokens(const fs::path& path, int vocab_size) {
  auto table = token_table(path);
  if (!table) return std::unexpected(table.error());
  const std::string file = path.string();
  auto blank = table->ids_by_symbol.find(std::string(kBlank));
  if (blank == table->ids_by_symbol.end()) return fail(file, "no <blk> line");
  if (blank->second != vocab_size)
    return fail(file, "<blk> has id " + std::to_string(blank->second) + ", not the last id " +
                          std::to_string(vocab_size));
  // Worked example with vocab_size 1024: "<blk>" must have id 1024, and the table must hold 1025
  // ids.
  const std::size_t expected = static_cast<std::size_t>(vocab_size) + 1;
  if (table->symbols_by_id.size() != expected)
    return fail(file, std::to_string(table->symbols_by_id.size()) + " ids where vocab_size + 1 is " +
                          std::to_string(expected));
  // The ids must then be exactly 0 to vocab_size: the library looks every decoded id up.
  const auto [lowest, highest] = std::pair{table->symbols_by_id.begin()->first, table->symbols_by_id.rbegin()->first};
  if (lowest != 0 || highest != vocab_size)
    return fail(file, "ids run from " + std::to_string(lowest) + " to " + std::to_string(highest) +
                          ", not from 0 to " + std::to_string(vocab_size));
  return {};
}

// The joiner's last output dimension is vocab_size + 1 tokens, plus the durations of a TDT model; the
// encoder's url says which of the two the library takes it for.
Status check_transducer_joiner(const fs::path& path, int vocab_size, bool tdt) {
  auto info = read_onnx_model_info(path);
  if (!info) return std::unexpected(info.error());
  const std::string file = path.string();
  if (info->output_shapes.empty() || info->output_shapes.front().empty())
    return fail(file, "the first output has no declared shape");
  // The width is the last dimension of the first output.
  const std::int64_t outputs = info->output_shapes.front().back();
  // With vocab_size 1024 there are 1025 tokens. A plain joiner must then have exactly 1025
  // outputs, and a TDT joiner more, for example 1030, which leaves 5 for durations.
  const std::int64_t tokens = static_cast<std::int64_t>(vocab_size) + 1;
  if (tdt && outputs <= tokens)
    return fail(file, "the encoder's url marks a TDT model, but the joiner's " + std::to_string(outputs) +
                          " outputs leave no durations after " + std::to_string(tokens) + " tokens");
  if (!tdt && outputs != tokens)
    return fail(file, "the joiner has " + std::to_string(outputs) + " outputs where vocab_size + 1 is " +
                          std::to_string(tokens) + " (a TDT joiner needs \"tdt\" in the encoder's url)");
  return {};
}

Status check_transducer(const model_download::ResolvedModel& model) {
  // Without an encoder, nothing is checked, not even a joiner or tokens file that is present.
  if (!present(model.encoder)) return {};
  auto info = read_onnx_model_info(model.encoder);
  if (!info) return std::unexpected(info.error());
  const Metadata metadata(model.encoder, *info);
  auto vocab_size = metadata.number("vocab_size");
  if (!vocab_size) return std::unexpected(vocab_size.error());
  // These keys only have to be present and not negative; only vocab_size is used further on.
  KESTRO_TRY(require_numbers(metadata, {"subsampling_factor", "pred_rnn_layers", "pred_hidden"}));
  const std::string normalize = metadata.text_or_empty("normalize_type");
  // An empty or missing normalize_type is accepted along with the two named ones.
  if (normalize != "NA" && normalize != "per_feature" && !normalize.empty())
    return metadata.failure("normalize_type " + in_quotes(normalize) + " is not one the recogniser implements");
  // Any occurrence of "tdt" anywhere in the url counts.
  const bool tdt = metadata.text_or_empty("url").find("tdt") != std::string::npos;
  if (model.joiner && present(*model.joiner)) KESTRO_TRY(check_transducer_joiner(*model.joiner, *vocab_size, tdt));
  if (present(model.tokens)) KESTRO_TRY(check_transducer_tokens(model.tokens, *vocab_size));
  return {};
}

// ---- Whisper ----

bool is_base64_symbol(std::string_view symbol) {
  // The base64 alphabet plus '=' padding and space. Space is accepted because `read_token_table`
  // gives the symbol " " to blank and one-field lines. An empty symbol also passes.
  return std::all_of(symbol.begin(), symbol.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=' || c == ' ';
  });
}

Status check_whisper_tokens(const fs::path& path) {
  auto table = token_table(path);
  if (!table) return std::unexpected(table.error());
  // Every symbol is decoded from base64; a character outside its alphabet ends the process.
  for (const auto& [symbol, id] : table->ids_by_symbol) {
    if (!is_base64_symbol(symbol))
      return fail(path.string(), "the symbol of id " + std::to_string(id) + " is not base64");
  }
  return {};
}

Status check_whisper(const model_download::ResolvedModel& model, std::string_view language) {
  // The encoder's checks and the tokens check are independent: either runs whenever its own file
  // is present.
  if (present(model.encoder)) {
    auto info = read_onnx_model_info(model.encoder);
    if (!info) return std::unexpected(info.error());
    const Metadata metadata(model.encoder, *info);
    KESTRO_TRY(require_numbers(metadata, {"n_mels", "n_text_layer", "n_text_ctx", "n_text_state", "n_vocab", "sot",
                                          "eot", "blank_id", "translate", "transcribe", "is_multilingual",
                                          "no_timestamps", "no_speech"}));
    auto sot_sequence = metadata.numbers("sot_sequence");
    if (!sot_sequence) return std::unexpected(sot_sequence.error());
    if (sot_sequence->empty()) return metadata.failure("metadata \"sot_sequence\" is empty");
    // is_multilingual has already passed `require_numbers` above, so this result holds a value.
    if (*metadata.number("is_multilingual") != 0) {
      auto language_tokens = metadata.numbers("all_language_tokens");
      if (!language_tokens) return std::unexpected(language_tokens.error());
      auto language_codes = metadata.texts("all_language_codes");
      if (!language_codes) return std::unexpected(language_codes.error());
      if (language_tokens->size() != language_codes->size())
        return metadata.failure(std::to_string(language_tokens->size()) + " language tokens for " +
                                std::to_string(language_codes->size()) + " language codes");
      // An empty language skips the check. Codes are compared as split, empty pieces included.
      if (!language.empty() && std::find(language_codes->begin(), language_codes->end(), language) ==
                                   language_codes->end())
        return metadata.failure("the model does not know the language " + in_quotes(language));
    }
  }
  if (present(model.tokens)) KESTRO_TRY(check_whisper_tokens(model.tokens));
  return {};
}

}  // namespace

Result<TokenTable> read_token_table(std::string_view text) {
  TokenTable table;
  std::string previous_symbol;
  std::size_t line_number = 0;
  // The last line is read even without a final '\n'. A trailing '\n' adds no empty line, because
  // the text is empty after it.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++line_number;
    const std::vector<std::string_view> fields = fields_of(line);
    std::string symbol = " ";
    std::int64_t id = 0;
    // A line with no fields gets the symbol " " and an id taken by `atoi` from the previous line's
    // symbol. For example, "hello 5" followed by a blank line gives that blank line the id 0.
    if (fields.empty()) {
      id = leading_number(previous_symbol);
    } else if (fields.size() == 1) {
      // A single field is taken as the id, and the symbol stays " ".
      id = leading_number(fields[0]);
    } else {
      // Only exactly two fields pass, with a second field that is a whole int32; three or more
      // fields fail.
      const auto number = fields.size() == 2 ? whole_integer(fields[1]) : std::nullopt;
      if (!number) return fail("line " + std::to_string(line_number) + " is not \"symbol id\"");
      symbol = std::string(fields[0]);
      id = *number;
    }
    // Blank and one-field lines leave " " as the previous symbol, so a blank line after them reads
    // `atoi(" ")`, which is 0.
    previous_symbol = symbol;
    table.symbols_by_id.emplace(id, symbol);
    table.ids_by_symbol.emplace(std::move(symbol), id);
  }
  return table;
}

Status check_speech_model_files(const model_download::ResolvedModel& model, std::string_view whisper_language) {
  // Every model type other than these two passes with no check.
  if (model.model_type == "nemo_transducer") return check_transducer(model);
  if (model.model_type == "whisper") return check_whisper(model, whisper_language);
  return {};
}

}  // namespace kestro::engine
