#pragma once
// Strict reading of JSON records (the model catalogue and install records, the headless requests and
// the engine's records).
//
// A record refuses a known member given twice but skips unknown members whatever they hold, repeated or
// not; so the parse keeps repeated members aside instead of failing on them, and a reader asks for each
// of its known members through `member`, which reports the repetition.

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/json.hpp"
#include "app/result.hpp"

namespace kestro::json_record {

// One JSON value with nothing but white space after it (no byte-order mark), nested at most 127 levels.
Result<Json> parse(std::string_view text);

// `value` must be an object ("invalid type: <type>, expected struct <record>").
Status expect_object(const Json& value, std::string_view record);

// The member, or null when absent. Fails with "duplicate field `<name>`".
Result<const Json*> member(const Json& object, std::string_view name);
// As `member`, but absence fails with "missing field `<name>`".
Result<const Json*> required(const Json& object, std::string_view name);

Result<std::string> text(const Json& value);
Result<std::uint64_t> u64(const Json& value);
Result<std::uint32_t> u32(const Json& value);
Result<std::int32_t> i32(const Json& value);
Result<std::vector<std::string>> text_list(const Json& value);

// A required member read with `read`; the failure names the member.
template <class T>
Result<T> required_as(const Json& object, std::string_view name, Result<T> (*read)(const Json&)) {
  auto found = required(object, name);
  if (!found) return std::unexpected(found.error());
  auto value = read(**found);
  if (!value) return fail("field `" + std::string(name) + "`", value.error());
  return value;
}

inline Result<std::string> required_text(const Json& object, std::string_view name) {
  return required_as(object, name, text);
}
inline Result<std::uint64_t> required_u64(const Json& object, std::string_view name) {
  return required_as(object, name, u64);
}
inline Result<std::int32_t> required_i32(const Json& object, std::string_view name) {
  return required_as(object, name, i32);
}

// Reads required text members into the given fields, stopping at the first failure.
Status required_texts(const Json& object, std::initializer_list<std::pair<const char*, std::string*>> fields);

// An optional list member: absent gives an empty list (null is a wrong type).
template <class T>
Result<std::vector<T>> optional_list(const Json& object, std::string_view name, Result<T> (*read)(const Json&));
inline Result<std::vector<std::string>> optional_text_list(const Json& object, std::string_view name);

// Reads every element of a list with `read`, failing on the first element that fails.
template <class T, class Reader>
Result<std::vector<T>> list_of(const Json& value, Reader read) {
  if (!value.is_array()) return fail("invalid type: " + json_type_name(value) + ", expected a sequence");
  std::vector<T> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    auto item = read(element);
    if (!item) return std::unexpected(item.error());
    out.push_back(std::move(*item));
  }
  return out;
}

template <class T>
Result<std::vector<T>> optional_list(const Json& object, std::string_view name, Result<T> (*read)(const Json&)) {
  auto found = member(object, name);
  if (!found) return std::unexpected(found.error());
  if (*found == nullptr) return std::vector<T>{};
  auto list = list_of<T>(**found, read);
  if (!list) return fail("field `" + std::string(name) + "`", list.error());
  return list;
}

inline Result<std::vector<std::string>> optional_text_list(const Json& object, std::string_view name) {
  return optional_list<std::string>(object, name, text);
}

}  // namespace kestro::json_record
