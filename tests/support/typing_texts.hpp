#pragma once
// Texts that dictation types, for the typing tests and the typing benchmark: short ones in many scripts,
// and long ones with many different characters that no Latin keymap has.

#include <cstddef>
#include <string>
#include <vector>

namespace kestro::testing {

struct NamedText {
  std::string name;
  std::string text;  // UTF-8
};

// Accented Latin, Cyrillic, Greek, CJK, Arabic and Hebrew, emoji with joiners and flags, combining marks.
std::vector<NamedText> script_texts();

// `length` characters with `distinct` different ones outside the keymap (at most 400: Cyrillic, Greek,
// Hebrew, Arabic, Latin with accents, CJK and emoji), each at least once, in words among ASCII letters and
// punctuation; the same text every time.
std::string many_distinct_characters(std::size_t length, std::size_t distinct);

// `count` different characters in a row from `first` on (from U+0410: Cyrillic letters, which no Latin
// keymap has), without a space, so that a recogniser's single token may hold them.
std::string consecutive_characters(char32_t first, std::size_t count);

// The number of characters (code points) of a UTF-8 text.
std::size_t code_point_count(const std::string& text);

}  // namespace kestro::testing
