#pragma once
// A strict JSON cursor for the records of the command channel (standard input of the headless host and
// both ends of the owner socket). Its messages and positions are the ones the channel's users see:
// "missing field `command` at line 1 column 13", "trailing characters at line 2 column 1", and so on.
//
// Positions count bytes: the line is 1-based, the column is the number of bytes of that line before the
// point where reading stopped (so a failure on the first byte of a line reads as column 1 when the byte
// was looked at, column 0 when nothing of the line was read).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "app/json.hpp"
#include "app/result.hpp"

namespace kestro::settings_sync {

class JsonCursor {
 public:
  explicit JsonCursor(std::string_view input, std::size_t max_depth = kMaxJsonDepth);

  // Keeps every repeated member name of a free value under `repeated_member_name(name)` instead of
  // letting the later member replace the earlier one.
  void mark_repeated_members() { mark_repeated_ = true; }
  // The offset of the next byte to read.
  std::size_t position() const { return index_; }

  // The next byte after white space, without consuming it; nothing at the end of input.
  std::optional<unsigned char> peek_after_whitespace();
  void eat() { ++index_; }

  // Any JSON value, nesting limited. False on failure (see `message`).
  bool parse_value(Json& out);
  // A value that must be a string ("invalid type: ..., expected <expectation>" otherwise).
  bool parse_string_value(std::string& out, std::string_view expectation);
  // A value that must be a boolean.
  bool parse_bool_value(bool& out, std::string_view expectation);
  // Fails with the type-mismatch message for the value ahead (consuming scalars as the message needs).
  bool invalid_type(std::string_view expectation);

  // Object and array framing for record readers, with the same rules as for free values.
  bool enter_level();  // counts one level of nesting before the opening bracket is eaten
  void leave_level() { ++remaining_depth_; }
  // Next member name of an object (nothing when the object ends). `first` tracks the first member.
  bool next_key(bool& first, std::optional<std::string>& key);
  bool parse_colon();
  // Whether another array element follows.
  bool next_element(bool& first, bool& has_element);
  bool end_object();
  bool end_array();
  // Only white space may follow the value.
  bool finish();

  // A failure without a position yet: the position is where reading stopped once the record's framing
  // has been closed (`settle`).
  bool custom_error(std::string text);
  void settle();

  bool failed() const { return failed_; }
  // The failure text with " at line L column C".
  std::string message() const;

 private:
  bool peek_error(std::string text);      // at the byte looked at
  bool current_error(std::string text);   // after the last byte read
  bool error_at(std::size_t index, std::string text);
  bool parse_string(std::string& out);    // the opening quote is next
  bool parse_escape(std::string& out);
  bool parse_hex4(unsigned& value);
  bool parse_ident(std::string_view rest);
  bool parse_number(Json& out);
  bool parse_array(Json& out);
  bool parse_object(Json& out);
  std::optional<unsigned char> peek() const;

  std::string_view input_;
  std::size_t index_ = 0;
  std::size_t remaining_depth_;
  bool mark_repeated_ = false;
  bool failed_ = false;
  bool positioned_ = false;
  std::size_t error_index_ = 0;
  std::string error_;
};

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// One free JSON value by the channel's rules, repeated member names marked (see `mark_repeated_members`),
// for readers that refuse a member given twice. The error is the cursor's message.
Result<Json> parse_marking_repeats(std::string_view text);

// The kind of a JSON value as type-mismatch messages name it: `string "x"`, "integer `5`",
// "floating point `1.5`", "boolean `true`", "null", "sequence", "map".
std::string describe_unexpected(const Json& value);

}  // namespace kestro::settings_sync
