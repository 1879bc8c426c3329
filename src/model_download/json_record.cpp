/*
 * Parses JSON text into a value through a SAX handler that caps nesting and renames every repeated
 * object member. It also offers typed readers that the record readers build on. A repeated key is
 * filed under its name prefixed with a 0xFF byte. `member` refuses such a repetition only when
 * that name is asked for, so repeated members that nobody reads do no harm.
 */
#include "model_download/json_record.hpp"

#include <limits>
#include <set>

namespace kestro::model_download::json_record {
namespace {

// Valid JSON never yields this byte inside a name (names are checked UTF-8), so a renamed repetition
// can never meet a member of the document.
constexpr char kRepeatMark = '\xFF';

// The same marked form serves both for filing a repetition and for `member` looking one up.
std::string repeated_name(std::string_view name) {
  std::string out(1, kRepeatMark);
  out.append(name);
  return out;
}

// Builds the value like the library's DOM parser, limits nesting, and files every repeated member
// under a marked name so that the readers can tell which member was repeated.
class RecordSax : public nlohmann::detail::json_sax_dom_parser<Json> {
  using Base = nlohmann::detail::json_sax_dom_parser<Json>;

 public:
  // The false argument keeps the base parser from throwing on errors; `parse_error` records the
  // text instead.
  explicit RecordSax(Json& result) : Base(result, false) {}

  bool start_object(std::size_t size) {
    if (!enter()) return false;
    // One name set per open object, so the same key in sibling or nested objects is not a
    // repetition.
    names_.emplace_back();
    return Base::start_object(size);
  }
  bool end_object() {
    --depth_;
    names_.pop_back();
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
    // Every later occurrence of a name files under the one marked name, which is enough for
    // `member` to see that it repeated.
    if (!names_.back().insert(name).second) {
      Json::string_t marked = repeated_name(name);
      return Base::key(marked);
    }
    return Base::key(name);
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = ex.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  bool enter() {
    // The depth is raised before the check and counts objects and arrays alike, so at most
    // kMaxJsonDepth − 1 nested containers are accepted; the end handlers lower it again.
    if (++depth_ >= kMaxJsonDepth) {
      error_ = "recursion limit exceeded";
      return false;
    }
    return true;
  }

  std::size_t depth_ = 0;
  std::vector<std::set<std::string>> names_;
  std::string error_;
};

std::unexpected<std::string> invalid_type(const Json& value, std::string_view expected) {
  return fail("invalid type: " + json_type_name(value) + ", expected " + std::string(expected));
}

}  // namespace

Result<Json> parse(std::string_view text) {
  // A leading UTF-8 byte-order mark is refused before parsing, with a message that places it at
  // the first byte.
  if (text.starts_with("\xEF\xBB\xBF")) return fail("unexpected byte-order mark at line 1 column 1");
  Json result;
  RecordSax sax(result);
  bool ok = false;
  try {
    // The strict flag makes anything after the single top-level value a failure.
    ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
  } catch (const std::exception& ex) {
    return fail(ex.what());
  }
  // Falls back to a generic text when no handler step recorded one.
  if (!ok) return fail(sax.error().empty() ? std::string("invalid JSON") : sax.error());
  return result;
}

Status expect_object(const Json& value, std::string_view record) {
  if (!value.is_object()) return invalid_type(value, "struct " + std::string(record));
  return {};
}

Result<const Json*> member(const Json& object, std::string_view name) {
  // The duplicate check runs first, so a repeated member fails even when its value would read
  // well. An absent member gives a null pointer, which lets callers choose between optional and
  // required.
  if (object.contains(repeated_name(name))) return fail("duplicate field `" + std::string(name) + "`");
  auto found = object.find(name);
  if (found == object.end()) return nullptr;
  return &*found;
}

Result<const Json*> required(const Json& object, std::string_view name) {
  auto found = member(object, name);
  if (!found) return found;
  if (*found == nullptr) return fail("missing field `" + std::string(name) + "`");
  return found;
}

Result<std::string> text(const Json& value) {
  if (!value.is_string()) return invalid_type(value, "a string");
  return value.get<std::string>();
}

Result<std::uint64_t> u64(const Json& value) {
  // `as_u64` is only tried on integers, so a float such as 3.0 is refused even when it is whole.
  auto number = value.is_number_integer() ? as_u64(value) : std::nullopt;
  if (!number) return invalid_type(value, "u64");
  return *number;
}

Result<std::uint32_t> u32(const Json& value) {
  auto number = value.is_number_integer() ? as_u32(value) : std::nullopt;
  if (!number) return invalid_type(value, "u32");
  return *number;
}

Result<std::int32_t> i32(const Json& value) {
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  // The unsigned branch comes first because the parser stores non-negative integers as unsigned.
  // For example, 3000000000 is above 2147483647 and is refused, while -5 goes through the signed
  // branch and is kept.
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    if (number <= static_cast<std::uint64_t>(kMax)) return static_cast<std::int32_t>(number);
  } else if (value.is_number_integer()) {
    auto number = value.get<std::int64_t>();
    if (number >= kMin && number <= kMax) return static_cast<std::int32_t>(number);
  }
  return invalid_type(value, "i32");
}

Result<std::vector<std::string>> text_list(const Json& value) {
  return list_of<std::string>(value, [](const Json& element) { return text(element); });
}

Status required_texts(const Json& object, std::initializer_list<std::pair<const char*, std::string*>> fields) {
  // The first failing field ends the loop; fields read before it are already written through their
  // pointers.
  for (auto [name, field] : fields) {
    auto value = required_text(object, name);
    if (!value) return std::unexpected(value.error());
    *field = std::move(*value);
  }
  return {};
}

}  // namespace kestro::model_download::json_record
