/*
 * Wraps nlohmann::json for outside input and for output. parse_json drives the library's SAX
 * parser through CheckedSax, which builds the same value as the DOM parser while counting nesting
 * and tracking the member names of each open object. The writers dump in strict UTF-8 mode and
 * turn exceptions into failures. to_ordered and to_sorted convert recursively between the two JSON
 * forms. The other helpers read integers and string arguments.
 */
#include "app/json.hpp"

#include <algorithm>
#include <set>
#include <vector>

namespace kestro {
namespace {

// Builds the value like the library's own DOM parser, but counts nesting and can refuse repeated member
// names. Returning false stops the parse.
class CheckedSax : public nlohmann::detail::json_sax_dom_parser<Json> {
  using Base = nlohmann::detail::json_sax_dom_parser<Json>;

 public:
  // The false passed to the base turns off its exceptions, so errors come back through parse_error
  // and stop the parse.
  CheckedSax(Json& result, const JsonParseOptions& options) : Base(result, false), options_(options) {}

  bool start_object(std::size_t size) {
    if (!enter()) return false;
    // Each open object gets its own name set, pushed here and popped in end_object, so a name may
    // recur in sibling or nested objects.
    if (tracks_names()) member_names_.emplace_back();
    return Base::start_object(size);
  }
  bool end_object() {
    --depth_;
    if (tracks_names()) member_names_.pop_back();
    return Base::end_object();
  }
  bool start_array(std::size_t size) {
    if (!enter()) return false;
    return Base::start_array(size);
  }
  bool end_array() {
    --depth_;
    return Base::end_array();
  }
  bool key(Json::string_t& name) {
    // A name passes through when names are not tracked or insert finds it new. Otherwise Refuse
    // fails the parse and Mark stores the value under the marked name; with Mark, {"a":1,"a":2}
    // keeps 1 under "a" and 2 under the marked "a".
    if (!tracks_names() || member_names_.back().insert(name).second) return Base::key(name);
    if (options_.repeated_members == RepeatedMembers::Refuse) {
      error_ = "duplicate member \"" + name + "\"";
      return false;
    }
    Json::string_t marked = repeated_member_name(name);
    return Base::key(marked);
  }
  // The library reports every literal with a minus sign here, positive ones as unsigned.
  bool number_integer(Json::number_integer_t value) {
    // Only zero changes form: the library hands over 0 for the literal -0, and
    // signed_integer_literal turns it into -0.0, which is stored as a float with the text "-0".
    Json number = signed_integer_literal(value);
    return number.is_number_float() ? Base::number_float(number.get<double>(), "-0") : Base::number_integer(value);
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = ex.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  bool tracks_names() const { return options_.repeated_members != RepeatedMembers::KeepLast; }
  bool enter() {
    // The depth counts the container being entered. With the default of 128, the 127th nested
    // bracket brings the depth to 127 and passes, while the 128th brings it to 128 and fails.
    if (++depth_ >= options_.max_depth) {
      error_ = "recursion limit exceeded";
      return false;
    }
    return true;
  }

  const JsonParseOptions& options_;
  std::size_t depth_ = 0;
  std::vector<std::set<std::string>> member_names_;
  std::string error_;
};

// "<what> at line L column C" for the byte at `index`, counted as the command channel's reader counts
// (lines 1-based, the column the number of bytes of the line up to and including that byte).
std::string failure_at(std::string_view text, std::size_t index, std::string_view what) {
  const auto before = text.substr(0, index);
  const auto last_newline = before.rfind('\n');
  const std::size_t start_of_line = last_newline == std::string_view::npos ? 0 : last_newline + 1;
  const auto line = 1 + std::count(before.begin(), before.end(), '\n');
  const std::size_t column = index + 1 - start_of_line;
  return std::string(what) + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

Result<std::string> dump(const auto& value, int indent) {
  try {
    // An indent of -1 gives the compact form and 2 the file form; strict mode throws on invalid
    // UTF-8, and the exception text becomes the failure.
    return value.dump(indent, ' ', false, nlohmann::detail::error_handler_t::strict);
  } catch (const std::exception& ex) {
    return fail(ex.what());
  }
}

}  // namespace

std::string repeated_member_name(std::string_view name) {
  std::string out(1, kRepeatedMemberMark);
  out.append(name);
  return out;
}

Result<Json> parse_json(std::string_view text, const JsonParseOptions& options) {
  // These three bytes are the UTF-8 byte-order mark, refused before parsing starts.
  if (options.reject_byte_order_mark && text.starts_with("\xEF\xBB\xBF")) {
    return fail("unexpected byte-order mark at the start of the input");
  }
  Json result;
  CheckedSax sax(result, options);
  bool ok = false;
  try {
    // The final true makes the parse strict, so anything other than white space after the value
    // fails; any exception thrown during the parse becomes a failure.
    ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
  } catch (const std::exception& ex) {
    return fail(ex.what());
  }
  // A refusal from CheckedSax carries its own text; a false without one falls back to "invalid
  // JSON".
  if (!ok) return fail(sax.error().empty() ? std::string("invalid JSON") : sax.error());
  // The parser takes a NUL byte outside a string for the end of the input, so it reads a value followed
  // by a NUL and anything else as the value alone. A NUL inside a string, or before the value is
  // complete, already failed; one left now is after the value.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    return fail(failure_at(text, nul, "trailing characters"));
  }
  return result;
}

Result<std::string> to_file_form(const OrderedJson& value) { return dump(value, 2); }
Result<std::string> to_compact_form(const OrderedJson& value) { return dump(value, -1); }
Result<std::string> to_compact_form(const Json& value) { return dump(value, -1); }

void append_new_member(OrderedJson& object, std::string name, OrderedJson value) {
  using Members = OrderedJson::object_t::Container;
  // Emplacing into the underlying vector skips ordered_map's linear search for an existing name; a
  // name added twice this way gives two members.
  static_cast<Members&>(object.get_ref<OrderedJson::object_t&>()).emplace_back(std::move(name), std::move(value));
}

OrderedJson to_ordered(const Json& value) {
  if (value.is_object()) {
    OrderedJson out = OrderedJson::object();
    // The names of a sorted object are distinct.
    for (const auto& [name, member] : value.items()) append_new_member(out, name, to_ordered(member));
    return out;
  }
  if (value.is_array()) {
    OrderedJson out = OrderedJson::array();
    for (const auto& element : value) out.push_back(to_ordered(element));
    return out;
  }
  switch (value.type()) {
    case Json::value_t::null: return nullptr;
    case Json::value_t::boolean: return value.get<bool>();
    case Json::value_t::string: return value.get_ref<const std::string&>();
    case Json::value_t::number_unsigned: return value.get<std::uint64_t>();
    case Json::value_t::number_integer: return value.get<std::int64_t>();
    case Json::value_t::number_float: return value.get<double>();
    // Any other type, such as binary or discarded, maps to null.
    default: return nullptr;
  }
}

Json to_sorted(const OrderedJson& value) {
  if (value.is_object()) {
    Json out = Json::object();
    // Assigning by name means that a name repeated in the ordered object keeps its last value.
    for (const auto& [name, member] : value.items()) out[name] = to_sorted(member);
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& element : value) out.push_back(to_sorted(element));
    return out;
  }
  switch (value.type()) {
    case OrderedJson::value_t::null: return nullptr;
    case OrderedJson::value_t::boolean: return value.get<bool>();
    case OrderedJson::value_t::string: return value.get_ref<const std::string&>();
    case OrderedJson::value_t::number_unsigned: return value.get<std::uint64_t>();
    case OrderedJson::value_t::number_integer: return value.get<std::int64_t>();
    case OrderedJson::value_t::number_float: return value.get<double>();
    default: return nullptr;
  }
}

bool is_json_integer(const Json& value) { return value.is_number_integer(); }

Json signed_integer_literal(std::int64_t value) { return value == 0 ? Json(-0.0) : Json(value); }

std::optional<std::uint64_t> as_u64(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // A non-negative signed integer also qualifies, while a float such as 1.0 never does.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

std::optional<std::uint32_t> as_u32(const Json& value) {
  auto wide = as_u64(value);
  // Example: 4294967296 is one more than UINT32_MAX, so it gives no value rather than wrapping to
  // 0.
  if (!wide || *wide > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*wide);
}

std::string json_type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "a sequence";
    case Json::value_t::object: return "a map";
    case Json::value_t::number_unsigned:
    case Json::value_t::number_integer: return "an integer";
    case Json::value_t::number_float: return "a floating point number";
    default: return "a value";
  }
}

std::optional<std::string> string_arg(const Json& args, std::string_view name) {
  if (!args.is_object()) return std::nullopt;
  auto found = args.find(name);
  if (found == args.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

Result<std::string> required_string_arg(const Json& args, std::string_view name) {
  if (auto value = string_arg(args, name)) return *value;
  return fail("missing args." + std::string(name));
}

}  // namespace kestro
