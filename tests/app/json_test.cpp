/*
 * Tests for the JSON layer: parse_json's acceptance rules and error texts, the three ways of
 * treating repeated object members, the nesting limit, number classification, and the file,
 * compact and sorted output forms. The table cases use std::string literals with the s suffix, so
 * an embedded NUL byte stays part of the input; a plain literal would end at the first NUL.
 */
#include <gtest/gtest.h>

#include "app/json.hpp"

namespace kestro {
namespace {

using namespace std::string_literals;

TEST(ParseJson, AcceptanceTable) {
  struct Case {
    std::string text;
    JsonParseOptions options;
    bool ok;
    std::string error_part;
  };
  JsonParseOptions strict;
  // Refuse turns a repeated member name within one object into an error; the same name in
  // different objects is allowed, as the case with two "b" members shows.
  strict.repeated_members = RepeatedMembers::Refuse;
  // 127 nested arrays parse and 128 hit the recursion limit, which pins the limit between the two.
  const std::string depth_127 = std::string(127, '[') + std::string(127, ']');
  const std::string depth_128 = std::string(128, '[') + std::string(128, ']');
  const Case cases[] = {
      {" {\"a\":1} \n", {}, true, ""},
      {"", {}, false, ""},
      {"{} x", {}, false, ""},
      {"\xEF\xBB\xBF{}", {}, false, "byte-order mark"},
      {R"({"a":1,"a":2})", {}, true, ""},
      {R"({"a":1,"a":2})", strict, false, "duplicate member \"a\""},
      {R"({"a":{"b":1},"b":{"b":2}})", strict, true, ""},
      {depth_127, {}, true, ""},
      {depth_128, {}, false, "recursion limit exceeded"},
      {"\"\xff\"", {}, false, ""},
      {R"("\ud800")", {}, false, ""},
      // Nothing but white space after the value, a NUL byte neither.
      {"123\0"s, {}, false, "trailing characters at line 1 column 4"},
      {"{\"a\":1}\0garbage"s, {}, false, "trailing characters at line 1 column 8"},
      {"[1,\n 2]\n \0"s, {}, false, "trailing characters at line 3 column 2"},
      {"\0{}"s, {}, false, ""},
      {"[1,\0 2]"s, {}, false, ""},
      {"\"a\0b\""s, {}, false, ""},
  };
  for (const auto& c : cases) {
    // Only the first 40 characters are traced, which keeps the long bracket cases readable.
    SCOPED_TRACE(c.text.substr(0, 40));
    auto parsed = parse_json(c.text, c.options);
    EXPECT_EQ(parsed.has_value(), c.ok);
    // An empty error_part matches any error text, because finding "" returns position 0.
    if (!parsed) EXPECT_NE(parsed.error().find(c.error_part), std::string::npos) << parsed.error();
  }
}

TEST(ParseJson, LaterDuplicateWinsByDefault) {
  EXPECT_EQ(parse_json(R"({"a":1,"a":2})").value()["a"], 2);
}

TEST(ParseJson, MarkedRepetitionsStayApartFromTheFirstMember) {
  // Mark keeps the first value under "a" and stores the later one under repeated_member_name("a").
  // Marking is per object: "b" holds a single "a" and gets no marked member.
  Json value = parse_json(R"({"a":1,"b":{"a":3},"a":2})", {.repeated_members = RepeatedMembers::Mark}).value();
  EXPECT_EQ(value["a"], 1);
  EXPECT_EQ(value[repeated_member_name("a")], 2);
  EXPECT_FALSE(value["b"].contains(repeated_member_name("a")));
}

TEST(ParseJson, HugeNestingDoesNotOverflowTheStack) {
  // A million levels must fail with an error rather than exhaust the stack.
  const std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
  EXPECT_FALSE(parse_json(deep));
}

TEST(JsonNumbers, KindsAreToldApart) {
  struct Case {
    std::string text;
    bool integer;
    std::optional<std::uint32_t> u32;
  };
  const Case cases[] = {
      {"16000", true, 16000u},  {"16000.0", false, std::nullopt}, {"1e3", false, std::nullopt},
      {"-1", true, std::nullopt}, {"4294967295", true, 4294967295u}, {"4294967296", true, std::nullopt},
      {"18446744073709551616", false, std::nullopt}, {"-0", false, std::nullopt}, {"0", true, 0u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Json value = parse_json(c.text).value();
    EXPECT_EQ(is_json_integer(value), c.integer);
    EXPECT_EQ(as_u32(value), c.u32);
  }
}

TEST(JsonForms, FileAndCompactForms) {
  OrderedJson value = {{"b", OrderedJson::array()}, {"a", OrderedJson::object()}, {"c", {1, 2}}};
  // The file form indents by two spaces and writes empty containers as [] and {}; the insertion
  // order b, a, c is kept until to_sorted.
  EXPECT_EQ(to_file_form(value).value(), "{\n  \"b\": [],\n  \"a\": {},\n  \"c\": [\n    1,\n    2\n  ]\n}");
  EXPECT_EQ(to_compact_form(value).value(), R"({"b":[],"a":{},"c":[1,2]})");
  EXPECT_EQ(to_compact_form(to_sorted(value)).value(), R"({"a":{},"b":[],"c":[1,2]})");
}

TEST(JsonForms, SortedToOrderedKeepsValuesAndByteOrder) {
  // Sorting is by bytes: "Z" (0x5A) comes before "a" (0x61), and "é", whose UTF-8 form starts with
  // byte 0xC3, comes last.
  Json value = parse_json(R"({"é":1,"Z":2.5,"a":[-3,true,null,"x"]})").value();
  OrderedJson ordered = to_ordered(value);
  EXPECT_EQ(to_compact_form(ordered).value(), R"({"Z":2.5,"a":[-3,true,null,"x"],"é":1})");
  EXPECT_EQ(to_sorted(ordered), value);
}

}  // namespace
}  // namespace kestro
