/*
 * Parses channel records as strict JSON through a cursor that keeps only its first failure and
 * that failure's byte offset, so a chain of calls returning false ends in one message. parse_value
 * picks a branch from the first non-white byte: word literals, strings, numbers, arrays or
 * objects. Arrays and objects are built from the same framing calls that record readers use
 * directly: enter_level, then next_element or next_key with parse_colon, then end_array or
 * end_object. Strings are unescaped into UTF-8 and then checked whole. Integers stay integers when
 * they fit 64 bits and become doubles otherwise, and type mismatches are named through
 * describe_unexpected and format_float.
 */
#include "settings_sync/strict_json.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <system_error>

#include "engine/asr.hpp"

namespace kestro::settings_sync {
namespace {

// These texts are for input that ends inside a value, a string, an object or a list, and every
// place that can reach such an end uses them.
constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kEofString = "EOF while parsing a string";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kInvalidNumber = "invalid number";

// Only these four bytes count as white space, so a form feed or any non-ASCII space stops the
// skipping and then fails as an unexpected byte.
bool is_whitespace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Returns -1 for a byte that is not a hex digit in either case, so parse_hex4 can report an
// invalid escape.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// Shortest round-trip digits, laid out as decimal or scientific notation the way the channel's messages
// print floating numbers ("1.5", "100000.0", "1e300").
std::string format_float(double value) {
  char buffer[64];
  // With no precision given, to_chars writes the shortest digits that read back to the same
  // double, for example 1.5 as "1.5e+00" and 100000.0 as "1e+05".
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (ec != std::errc()) return "NaN";
  std::string text(buffer, end);
  std::string sign;
  if (!text.empty() && text[0] == '-') sign = "-", text.erase(0, 1);
  const auto e = text.find('e');
  std::string mantissa = text.substr(0, e);
  // atoi reads the signed exponent after the 'e', so "+05" gives 5 and "-03" gives -3. digits then
  // holds the mantissa without its point.
  const int exponent = std::atoi(text.c_str() + e + 1);
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point
  // k is the number of zeros that follow the digits before the point. For 100000.0, digits is "1",
  // point is 6 and k is 5, which gives "100000.0". For 1.5, point is 1 and k is -1, so the digits
  // are split into "1.5".
  const int k = point - length;
  std::string out = sign;
  if (k >= 0 && point <= 16) {
    out += digits + std::string(static_cast<std::size_t>(k), '0') + ".0";
  } else if (point > 0 && point <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (length == 1) {
    out += digits + "e" + std::to_string(point - 1);
  } else {
    out += digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(point - 1);
  }
  return out;
}

}  // namespace

// The lead byte decides how many continuation bytes follow. The decoded value is then compared
// with the smallest value that a sequence of that length may carry, which rejects overlong forms:
// 0xC0 0x80 decodes to 0, which is below 0x80.
bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    std::uint32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, code = c & 0x07;
    } else {
      return false;
    }
    // The last continuation byte is at i + extra, so a sequence cut short by the end of the text
    // fails here before any byte past the end is read.
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    static constexpr std::uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    // 0xED 0xA0 0x80 decodes to the surrogate 0xD800, and 0xF4 0x90 0x80 0x80 decodes to 0x110000.
    // Both fail here.
    if (code < kMinimum[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

std::string describe_unexpected(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + format_float(value.get<double>()) + "`";
    case Json::value_t::string: return "string " + engine::asr::debug_quoted(value.get<std::string>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

JsonCursor::JsonCursor(std::string_view input, std::size_t max_depth)
    : input_(input), remaining_depth_(max_depth) {}

std::optional<unsigned char> JsonCursor::peek() const {
  if (index_ >= input_.size()) return std::nullopt;
  return static_cast<unsigned char>(input_[index_]);
}

std::optional<unsigned char> JsonCursor::peek_after_whitespace() {
  while (index_ < input_.size() && is_whitespace(static_cast<unsigned char>(input_[index_]))) ++index_;
  return peek();
}

// Only the first failure is kept, and later calls leave its text and position alone. Each error
// helper returns false, so a parser can return the helper's result directly.
bool JsonCursor::error_at(std::size_t index, std::string text) {
  if (failed_) return false;
  failed_ = true;
  positioned_ = true;
  error_index_ = index;
  error_ = std::move(text);
  return false;
}

bool JsonCursor::peek_error(std::string text) {
  // The position counts the byte looked at. It is capped at the input length, so a failure at the
  // end of input points just past the last byte.
  return error_at(std::min(input_.size(), index_ + 1), std::move(text));
}

bool JsonCursor::current_error(std::string text) { return error_at(index_, std::move(text)); }

// The position stays open here. settle later fills it with the offset reached by then, so a record
// reader can close its framing first and the failure reads as after it.
bool JsonCursor::custom_error(std::string text) {
  if (failed_) return false;
  failed_ = true;
  positioned_ = false;
  error_ = std::move(text);
  return false;
}

void JsonCursor::settle() {
  // A failure that already has a position keeps it, so settling twice, or after a framing failure,
  // never moves it.
  if (failed_ && !positioned_) {
    positioned_ = true;
    error_index_ = index_;
  }
}

// The column is the number of bytes from the start of the failing line. For input "{\n x" failing
// at offset 3, the last newline before it is at offset 1, so the line is 2 and the column is 1.
std::string JsonCursor::message() const {
  const auto before = input_.substr(0, error_index_);
  const auto last_newline = before.rfind('\n');
  const std::size_t start_of_line = last_newline == std::string_view::npos ? 0 : last_newline + 1;
  std::size_t line = 1;
  for (std::size_t i = 0; i < start_of_line; ++i) {
    if (input_[i] == '\n') ++line;
  }
  return error_ + " at line " + std::to_string(line) + " column " + std::to_string(error_index_ - start_of_line);
}

// The counter drops before the bracket is eaten, so the failure points at the bracket. A max_depth
// of N allows N - 1 nested levels, so a max_depth of 1 refuses every array and object.
bool JsonCursor::enter_level() {
  if (--remaining_depth_ == 0) return peek_error("recursion limit exceeded");
  return true;
}

// Each byte is eaten before it is compared, so "nulx" fails just after the x, and "nu" at the end
// of input fails with the EOF text.
bool JsonCursor::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    const auto next = peek();
    if (!next) return current_error(kEofValue);
    eat();
    if (*next != static_cast<unsigned char>(expected)) return current_error("expected ident");
  }
  return true;
}

bool JsonCursor::parse_hex4(unsigned& value) {
  // When fewer than four bytes are left, the cursor jumps to the end, so the EOF failure points at
  // the end of input rather than inside the short escape.
  if (input_.size() - index_ < 4) {
    index_ = input_.size();
    return current_error(kEofString);
  }
  value = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = hex_value(static_cast<unsigned char>(input_[index_]));
    eat();
    if (digit < 0) return current_error("invalid escape");
    value = (value << 4) | static_cast<unsigned>(digit);
  }
  return true;
}

bool JsonCursor::parse_escape(std::string& out) {
  const auto next = peek();
  if (!next) return current_error(kEofString);
  eat();
  switch (*next) {
    case '"': out.push_back('"'); return true;
    case '\\': out.push_back('\\'); return true;
    case '/': out.push_back('/'); return true;
    case 'b': out.push_back('\b'); return true;
    case 'f': out.push_back('\f'); return true;
    case 'n': out.push_back('\n'); return true;
    case 'r': out.push_back('\r'); return true;
    case 't': out.push_back('\t'); return true;
    case 'u': break;
    default: return current_error("invalid escape");
  }
  unsigned first = 0;
  if (!parse_hex4(first)) return false;
  // A unit from 0xDC00 to 0xDFFF cannot start a pair and fails here. A unit outside 0xD800–0xDFFF
  // is a whole code point by itself.
  if (first >= 0xDC00 && first <= 0xDFFF) return current_error("lone leading surrogate in hex escape");
  if (first < 0xD800 || first > 0xDBFF) {
    append_utf8(out, first);
    return true;
  }
  for (char expected : {'\\', 'u'}) {
    const auto c = peek();
    if (!c) return current_error(kEofString);
    eat();
    if (*c != static_cast<unsigned char>(expected)) return current_error("unexpected end of hex escape");
  }
  unsigned second = 0;
  if (!parse_hex4(second)) return false;
  if (second < 0xDC00 || second > 0xDFFF) return current_error("lone leading surrogate in hex escape");
  append_utf8(out, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
  return true;
}

// Raw bytes are copied as they come and escapes are decoded into UTF-8. The whole text is checked
// as UTF-8 only after the closing quote is eaten, so an invalid byte sequence is reported after
// that quote, not at the bad byte.
bool JsonCursor::parse_string(std::string& out) {
  out.clear();
  for (;;) {
    const auto c = peek();
    if (!c) return current_error(kEofString);
    eat();
    if (*c == '"') break;
    if (*c == '\\') {
      if (!parse_escape(out)) return false;
    } else if (*c < 0x20) {
      return current_error("control character (\\u0000-\\u001F) found while parsing a string");
    } else {
      out.push_back(static_cast<char>(*c));
    }
  }
  if (!is_valid_utf8(out)) return current_error("invalid unicode code point");
  return true;
}

// Scans the number grammar first and converts the whole token afterwards. A leading zero followed
// by a digit, a point with no digit after it, and an exponent with no digit all fail during the
// scan.
bool JsonCursor::parse_number(Json& out) {
  const std::size_t start = index_;
  bool negative = false;
  if (peek() == '-') {
    negative = true;
    eat();
  }
  const auto first = peek();
  if (!first) return current_error(kEofValue);
  eat();
  if (*first == '0') {
    if (const auto next = peek(); next && is_digit(*next)) return peek_error(kInvalidNumber);
  } else if (is_digit(*first)) {
    while (peek() && is_digit(*peek())) eat();
  } else {
    return current_error(kInvalidNumber);
  }
  bool is_float = false;
  if (peek() == '.') {
    is_float = true;
    eat();
    if (!peek()) return peek_error(kEofValue);
    if (!is_digit(*peek())) return peek_error(kInvalidNumber);
    while (peek() && is_digit(*peek())) eat();
  }
  if (peek() == 'e' || peek() == 'E') {
    is_float = true;
    eat();
    if (peek() == '+' || peek() == '-') eat();
    const auto digit = peek();
    if (!digit) return current_error(kEofValue);
    eat();
    if (!is_digit(*digit)) return current_error(kInvalidNumber);
    while (peek() && is_digit(*peek())) eat();
  }
  const std::string token(input_.substr(start, index_ - start));
  // A number with no point or exponent stays an integer if it fits: a negative one in signed 64
  // bits, any other in unsigned 64 bits. A token that fits neither, such as 18446744073709551616,
  // falls through and becomes a double.
  if (!is_float) {
    if (negative) {
      std::int64_t value = 0;
      auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
      if (ec == std::errc() && ptr == token.data() + token.size()) {
        out = signed_integer_literal(value);
        return true;
      }
    } else {
      std::uint64_t value = 0;
      auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
      if (ec == std::errc() && ptr == token.data() + token.size()) {
        out = value;
        return true;
      }
    }
  }
  // The scan has already checked the token's form, so strtod reads all of it. A result that
  // overflows to infinity, as 1e400 does, fails here, while a value too small for a double is
  // accepted.
  const double value = std::strtod(token.c_str(), nullptr);
  if (!std::isfinite(value)) return current_error("number out of range");
  out = value;
  return true;
}

// Leaves the closing bracket unread for end_array. For "[1,]" the comma is eaten and the bracket
// after it fails as a trailing comma, and for "[1 2" the missing comma fails.
bool JsonCursor::next_element(bool& first, bool& has_element) {
  auto c = peek_after_whitespace();
  if (!c) return peek_error(kEofList);
  if (*c == ']') {
    has_element = false;
    return true;
  }
  if (!first) {
    if (*c != ',') return peek_error("expected `,` or `]`");
    eat();
    c = peek_after_whitespace();
  }
  first = false;
  if (!c) return peek_error(kEofValue);
  if (*c == ']') return peek_error("trailing comma");
  has_element = true;
  return true;
}

// Works like next_element, but the member name must be a string. The closing brace stays unread
// for end_object.
bool JsonCursor::next_key(bool& first, std::optional<std::string>& key) {
  auto c = peek_after_whitespace();
  if (!c) return peek_error(kEofObject);
  if (*c == '}') {
    key.reset();
    return true;
  }
  if (!first) {
    if (*c != ',') return peek_error("expected `,` or `}`");
    eat();
    c = peek_after_whitespace();
  }
  first = false;
  if (!c) return peek_error(kEofValue);
  if (*c == '}') return peek_error("trailing comma");
  if (*c != '"') return peek_error("key must be a string");
  eat();
  std::string name;
  if (!parse_string(name)) return false;
  key = std::move(name);
  return true;
}

bool JsonCursor::parse_colon() {
  const auto c = peek_after_whitespace();
  if (!c) return peek_error(kEofObject);
  if (*c != ':') return peek_error("expected `:`");
  eat();
  return true;
}

// The brace is eaten before an earlier failure is reported, so a pending custom_error settles
// after the close. A failure recorded while the members were read still makes the close return
// false.
bool JsonCursor::end_object() {
  const auto c = peek_after_whitespace();
  if (c == '}') {
    eat();
    return !failed_;
  }
  if (!c) return peek_error(kEofObject);
  if (*c == ',') return peek_error("trailing comma");
  return peek_error("trailing characters");
}

bool JsonCursor::end_array() {
  const auto c = peek_after_whitespace();
  if (c == ']') {
    eat();
    return !failed_;
  }
  if (!c) return peek_error(kEofList);
  // Past a comma, the look-ahead only chooses between the two messages. Both point at the byte
  // that follows the comma and its white space.
  if (*c == ',') {
    eat();
    const auto after = peek_after_whitespace();
    return peek_error(after == ']' ? "trailing comma" : "trailing characters");
  }
  return peek_error("trailing characters");
}

Result<Json> parse_marking_repeats(std::string_view text) {
  JsonCursor cursor(text);
  cursor.mark_repeated_members();
  Json value;
  if (!cursor.parse_value(value) || !cursor.finish()) return fail(cursor.message());
  return value;
}

bool JsonCursor::finish() {
  if (peek_after_whitespace()) return peek_error("trailing characters");
  return true;
}

bool JsonCursor::parse_array(Json& out) {
  out = Json::array();
  bool first = true;
  for (;;) {
    bool has_element = false;
    if (!next_element(first, has_element)) return false;
    if (!has_element) return true;
    Json element;
    if (!parse_value(element)) return false;
    out.push_back(std::move(element));
  }
}

bool JsonCursor::parse_object(Json& out) {
  out = Json::object();
  bool first = true;
  for (;;) {
    std::optional<std::string> key;
    if (!next_key(first, key)) return false;
    if (!key) return true;
    if (!parse_colon()) return false;
    Json member;
    if (!parse_value(member)) return false;
    // When marking is on, a name already in the object is stored under repeated_member_name. When
    // it is off, the later member's value replaces the earlier one.
    if (mark_repeated_ && out.contains(*key)) {
      out[repeated_member_name(*key)] = std::move(member);
    } else {
      out[*key] = std::move(member);
    }
  }
}

bool JsonCursor::parse_value(Json& out) {
  const auto c = peek_after_whitespace();
  if (!c) return peek_error(kEofValue);
  switch (*c) {
    // The value is assigned before the rest of the word is checked, so out may already hold it
    // when the check fails.
    case 'n': eat(); out = nullptr; return parse_ident("ull");
    case 't': eat(); out = true; return parse_ident("rue");
    case 'f': eat(); out = false; return parse_ident("alse");
    case '"': {
      eat();
      std::string text;
      if (!parse_string(text)) return false;
      out = std::move(text);
      return true;
    }
    case '[': {
      // leave_level runs whether or not the contents parsed, so a failed nested value does not
      // stay counted. end_array is tried only after the body succeeded.
      if (!enter_level()) return false;
      eat();
      const bool ok = parse_array(out);
      leave_level();
      return ok && end_array();
    }
    case '{': {
      if (!enter_level()) return false;
      eat();
      const bool ok = parse_object(out);
      leave_level();
      return ok && end_object();
    }
    default:
      // Any other first byte, including a plus sign or a leading point, starts no value.
      if (*c == '-' || is_digit(*c)) return parse_number(out);
      return peek_error("expected value");
  }
}

// Arrays and objects are only named, not read, so their failure points at the opening bracket.
// Scalars are read whole so the message can quote them, and the failure then points after them. A
// malformed scalar reports its own parse failure instead of the type mismatch.
bool JsonCursor::invalid_type(std::string_view expectation) {
  const auto c = peek_after_whitespace();
  if (!c) return peek_error(kEofValue);
  Json found;
  if (*c == '[') {
    found = Json::array();
  } else if (*c == '{') {
    found = Json::object();
  } else if (*c == 'n' || *c == 't' || *c == 'f' || *c == '"' || *c == '-' || is_digit(*c)) {
    if (!parse_value(found)) return false;
  } else {
    return peek_error("expected value");
  }
  return current_error("invalid type: " + describe_unexpected(found) + ", expected " + std::string(expectation));
}

bool JsonCursor::parse_string_value(std::string& out, std::string_view expectation) {
  if (peek_after_whitespace() != '"') return invalid_type(expectation);
  eat();
  return parse_string(out);
}

bool JsonCursor::parse_bool_value(bool& out, std::string_view expectation) {
  const auto c = peek_after_whitespace();
  if (c == 't') {
    eat();
    out = true;
    return parse_ident("rue");
  }
  if (c == 'f') {
    eat();
    out = false;
    return parse_ident("alse");
  }
  return invalid_type(expectation);
}

}  // namespace kestro::settings_sync
