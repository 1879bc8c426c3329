/*
 * Reads JSON records strictly on top of parse_json. parse keeps repeated names under the marked
 * name, and member checks for that marked twin before returning a member. The typed readers check
 * the value's kind and range and fail with "invalid type" texts. required and required_texts add
 * absence checks on top of member.
 */
#include "app/json_record.hpp"

#include <limits>

namespace kestro::json_record {
namespace {

std::unexpected<std::string> invalid_type(const Json& value, std::string_view expected) {
  return fail("invalid type: " + json_type_name(value) + ", expected " + std::string(expected));
}

}  // namespace

Result<Json> parse(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return fail("unexpected byte-order mark at line 1 column 1");
  return parse_json(text, {.repeated_members = RepeatedMembers::Mark});
}

Status expect_object(const Json& value, std::string_view record) {
  if (!value.is_object()) return invalid_type(value, "struct " + std::string(record));
  return {};
}

Result<const Json*> member(const Json& object, std::string_view name) {
  // A marked twin means the name appeared at least twice, so the member is refused even though its
  // first value is present.
  if (object.contains(repeated_member_name(name))) return fail("duplicate field `" + std::string(name) + "`");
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
  // is_number_integer holds for both signed and unsigned numbers, so a float such as 3.0 is
  // refused here, and -1 fails in as_u64.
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
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    // Unsigned values above INT32_MAX fall through to the failure; the signed branch checks both
    // bounds, so -2147483649 fails.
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
  for (auto [name, field] : fields) {
    auto value = required_text(object, name);
    // Fields read before a failure keep their new values, and later fields are left untouched.
    if (!value) return std::unexpected(value.error());
    *field = std::move(*value);
  }
  return {};
}

}  // namespace kestro::json_record
