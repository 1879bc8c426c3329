#pragma once
// The JSON forms every subsystem uses, and a reader for outside input.
//
// - `Json` (members sorted by name in byte order) is the value form: merge patches, the headless host and
//   the settings-owner channel.
// - `OrderedJson` (declared member order) backs the file form (indented by two blanks, no trailing line
//   break) and the compact form (no white space).
// - `parse_json` is for every parse of outside input: it limits nesting, and can refuse duplicate member
//   names and a leading byte-order mark, which the underlying parser would otherwise accept silently.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/result.hpp"

namespace kestro {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Documents may nest arrays and objects up to 127 levels; the 128th level is refused.
inline constexpr std::size_t kMaxJsonDepth = 128;

enum class RepeatedMembers {
  KeepLast,  // the later of two equal member names counts
  Refuse,    // the parse fails
  Mark,      // every repetition is kept under the name prefixed with kRepeatedMemberMark
};
// Valid JSON never yields this byte inside a name (names are checked UTF-8), so a marked repetition can
// never meet a member of the document.
inline constexpr char kRepeatedMemberMark = '\xFF';
std::string repeated_member_name(std::string_view name);

struct JsonParseOptions {
  RepeatedMembers repeated_members = RepeatedMembers::KeepLast;
  bool reject_byte_order_mark = true;
  std::size_t max_depth = kMaxJsonDepth;
};

// One JSON text, optionally surrounded by white space. The error is a one-line description.
Result<Json> parse_json(std::string_view text, const JsonParseOptions& options = {});

// Writers. They fail only for texts that are not valid UTF-8.
Result<std::string> to_file_form(const OrderedJson& value);
Result<std::string> to_compact_form(const OrderedJson& value);
Result<std::string> to_compact_form(const Json& value);

// Free JSON (sorted) to declared-order JSON, keeping the sorted order of every object.
OrderedJson to_ordered(const Json& value);
// Adds `name` at the end of `object` (an object) without looking for it: for names known not to be
// there. An ordered object looks a name up from its first member, so adding n members by name would take
// time that grows as the square of n.
void append_new_member(OrderedJson& object, std::string name, OrderedJson value);
Json to_sorted(const OrderedJson& value);

// Number kinds: JSON integers (no fraction, no exponent) are told apart from floating numbers.
bool is_json_integer(const Json& value);
// What the readers make of an integer literal written with a minus sign. Unsigned numbers are written
// without a sign, so "-0", which has no signed integer form, becomes the floating -0.0.
Json signed_integer_literal(std::int64_t value);
std::optional<std::uint32_t> as_u32(const Json& value);
std::optional<std::uint64_t> as_u64(const Json& value);

// A short description of a value's type for error texts ("null", "boolean", "a number", ...).
std::string json_type_name(const Json& value);

// A command's arguments: the member `name` of `args` when `args` is an object and that member is a string.
std::optional<std::string> string_arg(const Json& args, std::string_view name);
// As `string_arg`, failing with "missing args.<name>".
Result<std::string> required_string_arg(const Json& args, std::string_view name);

}  // namespace kestro
