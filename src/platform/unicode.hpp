#pragma once
// Unicode character properties and conversions. On Linux: ICU, in the backend module libkestro_icu.so,
// loaded on first use (a process that never looks at a character's properties never maps ICU).
//
// Decoding UTF-8 code point by code point needs no library: ICU's <unicode/utf8.h> macros are inline.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kestro::platform {

class UnicodeText {
 public:
  virtual ~UnicodeText() = default;
  // The White_Space property.
  virtual bool is_white_space(char32_t c) const = 0;
  // Lower case by the root locale's rules; ill-formed sequences become U+FFFD first.
  virtual std::string lower(std::string_view utf8) const = 0;
  // UTF-16 with every ill-formed sequence replaced by U+FFFD, and how many were replaced; none when the
  // text is too long to convert.
  virtual std::optional<std::u16string> to_utf16(std::string_view utf8, std::size_t* substitutions) const = 0;
  virtual std::string to_utf8(std::u16string_view utf16) const = 0;
};

// The process's one instance. A program whose own module cannot be loaded is an incomplete install with
// no Unicode rules to fall back on: the loader's text goes to standard error and the process aborts.
const UnicodeText& unicode();

// `utf8` with every ill-formed sequence replaced by U+FFFD (the text itself when it has none).
std::string well_formed_utf8(std::string_view utf8);

}  // namespace kestro::platform
