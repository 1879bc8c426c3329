#pragma once
// The recogniser library ends the whole process (status 255, or an abort) on model files it cannot use:
// a missing metadata key, a tokens file without its blank line or of the wrong length, a TDT joiner
// without its marker, a language the model does not know. This module reads the files the way the
// library will, without loading any weights, so that such a model fails as a value before the library
// sees it.
//
// Files that do not exist are left to the library, which refuses them without ending the process.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "app/result.hpp"
#include "model_download/store.hpp"

namespace kestro::engine {

// Checks the files of a "nemo_transducer" or "whisper" model for the library's create and for its
// decoding in `whisper_language` (the language passed to the library; empty asks it to detect one).
// The failure names the file and what does not hold.
Status check_speech_model_files(const model_download::ResolvedModel& model, std::string_view whisper_language);

// A tokens file read as the library reads it, line by line: "symbol id"; a lone field is an id (its
// leading number) with a blank symbol; a blank line adds the leading number of the symbol before it as
// an id with a blank symbol. The first line of an id, or of a symbol, wins. Fails on a line with more
// than two fields or an id that is not an integer.
struct TokenTable {
  std::map<std::int64_t, std::string> symbols_by_id;
  std::map<std::string, std::int64_t> ids_by_symbol;
};
Result<TokenTable> read_token_table(std::string_view text);

}  // namespace kestro::engine
