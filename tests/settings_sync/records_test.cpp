/*
 * Checks the readers of native request and response records, the marking parser and the socket
 * forms, mostly through tables whose expected text is either a compact summary of the read value
 * or the exact refusal. A refusal's position is the line and column of the last character read, so
 * "" stops at column 0 and {"args":null} misses its command at column 13, its closing brace.
 * Requests come as an object with a command and optional args, or as an array of command and args.
 * Responses come as an object or a three-element array of ok, result and error. Besides the parsed
 * args, a request keeps their source text.
 */
#include "settings_sync/records.hpp"

#include <gtest/gtest.h>

#include "settings_sync/strict_json.hpp"

namespace kestro::settings_sync {
namespace {

struct ReadCase {
  std::string input;
  std::string expected;  // "command|args" on success, else the message
};

// Dumps the args, so a request without args reads as "command|null", the same as an explicit null.
std::string describe(const Result<NativeRequest>& request) {
  if (!request) return request.error();
  return request->command + "|" + request->args.dump();
}

TEST(NativeRequestReader, ReadsAndRefusesWithExactMessages) {
  // Extra members are skipped and trailing whitespace is allowed, but a second value, a repeated
  // command or args, or an array longer than two is refused. A negative zero reads as the floating
  // point -0.0, both as a whole record and inside args.
  const std::vector<ReadCase> cases = {
      {R"({"command":"get_settings"})", "get_settings|null"},
      {R"({"command":"get_settings","args":null})", "get_settings|null"},
      {R"({"args":{},"command":"get_settings","extra":[1,{"x":2}]})", "get_settings|{}"},
      {"{\"command\":\"a\"}\n\n  ", "a|null"},
      {R"(["get_settings"])", "get_settings|null"},
      {R"(["x",{"b":1,"a":2}])", "x|{\"a\":2,\"b\":1}"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {R"({"command":"a","command":"b"})", "duplicate field `command` at line 1 column 24"},
      {R"({"args":1,"args":2,"command":"a"})", "duplicate field `args` at line 1 column 16"},
      {R"({"args":null})", "missing field `command` at line 1 column 13"},
      {"[]", "invalid length 0, expected struct NativeRequest with 2 elements at line 1 column 2"},
      {R"(["a",null,3])", "trailing characters at line 1 column 11"},
      {R"("get_settings")", "invalid type: string \"get_settings\", expected struct NativeRequest at line 1 column 14"},
      {"null", "invalid type: null, expected struct NativeRequest at line 1 column 4"},
      {R"("a\nb")", R"(invalid type: string "a\nb", expected struct NativeRequest at line 1 column 6)"},
      {"12", "invalid type: integer `12`, expected struct NativeRequest at line 1 column 2"},
      {"-1.5", "invalid type: floating point `-1.5`, expected struct NativeRequest at line 1 column 4"},
      {"-0", "invalid type: floating point `-0.0`, expected struct NativeRequest at line 1 column 2"},
      {R"({"command":"a","args":[-0,-1,0]})", "a|[-0.0,-1,0]"},
      {"true", "invalid type: boolean `true`, expected struct NativeRequest at line 1 column 4"},
      {R"({"command":5})", "invalid type: integer `5`, expected a string at line 1 column 12"},
      {R"({"command":[1]})", "invalid type: sequence, expected a string at line 1 column 11"},
      {R"({"command":"a"}{"command":"b"})", "trailing characters at line 1 column 16"},
      {"{\"command\":\"a\"}\nx", "trailing characters at line 2 column 1"},
      {R"({"command":"a",})", "trailing comma at line 1 column 16"},
      {R"({"command" "a"})", "expected `:` at line 1 column 12"},
      {R"({"command":"a" "b"})", "expected `,` or `}` at line 1 column 16"},
      {R"({command:"a"})", "key must be a string at line 1 column 2"},
      {R"({"command":"a)", "EOF while parsing a string at line 1 column 13"},
      {R"({"command":"a","args":[1,2)", "EOF while parsing a list at line 1 column 26"},
      {R"({"command":"a","args":tru})", "expected ident at line 1 column 26"},
      {R"({"command":"a","args":01})", "invalid number at line 1 column 24"},
      {R"({"command":"\q"})", "invalid escape at line 1 column 14"},
      {R"({"command":"\ud800"})", "unexpected end of hex escape at line 1 column 19"},
      {"{\"command\":\"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 14"},
      {R"({"command":"a","args":@})", "expected value at line 1 column 23"},
  };
  for (const auto& c : cases) {
    // Streams the input beside any mismatch so the failing case can be told apart.
    EXPECT_EQ(describe(read_native_request(c.input)), c.expected) << c.input;
  }
}

// The value keeps the last of a repeated member; the text as sent keeps both, for readers that refuse it.
TEST(NativeRequestReader, KeepsTheArgsAsSent) {
  // The kept text is the args value exactly as written, with inner spacing and repeats included
  // but outer whitespace dropped, and it is empty when args is absent.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"command":"a"})", ""},
      {R"({"args": {"p":1, "p":2} ,"command":"a"})", R"({"p":1, "p":2})"},
      {"[\"a\",\n [1, {\"x\":{}}] ]", R"([1, {"x":{}}])"},
      {R"({"command":"a","args":null})", "null"},
  };
  for (const auto& [input, args_text] : cases) {
    auto request = read_native_request(input);
    ASSERT_TRUE(request) << request.error();
    EXPECT_EQ(request->args_text, args_text) << input;
  }
  // The parsed value, by contrast, keeps only the last p.
  EXPECT_EQ(read_native_request(R"({"command":"a","args":{"p":1,"p":2}})")->args, Json::parse(R"({"p":2})"));
}

TEST(MarkedParse, KeepsEveryRepetitionApart) {
  // A repeat is stored beside the first under repeated_member_name of its key, at any depth, so
  // nothing is overwritten.
  auto value = parse_marking_repeats(R"({"a":{"b":1,"b":2},"a":3})");
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ((*value)["a"]["b"], 1);
  EXPECT_EQ((*value)["a"][repeated_member_name("b")], 2);
  EXPECT_EQ((*value)[repeated_member_name("a")], 3);
  // Trailing text is refused as by the request reader: the x sits at column 9.
  EXPECT_EQ(parse_marking_repeats(R"({"a":1} x)").error(), "trailing characters at line 1 column 9");
}

TEST(NativeRequestReader, DecodesEscapesToUtf8) {
  auto request = read_native_request(R"({"command":"\u00e9\ud83d\ude00\n"})");
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->command, "\xC3\xA9\xF0\x9F\x98\x80\n");
}

TEST(NativeRequestReader, LimitsNestingTo127Levels) {
  // Builds a record whose args nest levels - 1 arrays, so with the record object the depth is
  // levels.
  auto nested = [](int levels) {
    // The record's own object is the first level.
    return R"({"command":"a","args":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  EXPECT_TRUE(read_native_request(nested(127)));
  auto refused = read_native_request(nested(128));
  ASSERT_FALSE(refused);
  // For 128 levels, the 22-character prefix plus 127 opening brackets ends at column 149, where
  // the 128th level opens.
  EXPECT_EQ(refused.error(), "recursion limit exceeded at line 1 column 149");
}

// Prints "-" for an absent result or error; a null result prints "-" too, so it reads as absent.
std::string describe(const Result<NativeResponse>& response) {
  if (!response) return response.error();
  return std::string(response->ok ? "ok" : "failed") + "|" + (response->result ? response->result->dump() : "-") +
         "|" + response->error.value_or("-");
}

TEST(NativeResponseReader, ReadsAndRefusesWithExactMessages) {
  // The array form is ok, result, error in that order, and every element must be present.
  const std::vector<ReadCase> cases = {
      {R"({"ok":true})", "ok|-|-"},
      {R"({"ok":false})", "failed|-|-"},
      {"{\"ok\":true,\"result\":{\"a\":1}}\n", "ok|{\"a\":1}|-"},
      {R"({"ok":false,"error":"boom","result":null})", "failed|-|boom"},
      {R"([true,null,null])", "ok|-|-"},
      {R"([false,null,"x"])", "failed|-|x"},
      {R"({"result":1})", "missing field `ok` at line 1 column 12"},
      {R"([true])", "invalid length 1, expected struct NativeResponse with 3 elements at line 1 column 6"},
      {R"({"ok":"yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 11"},
      {R"({"ok":false,"error":3})", "invalid type: integer `3`, expected a string at line 1 column 21"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[1]", "invalid type: integer `1`, expected a boolean at line 1 column 2"},
      {"\"x\"", "invalid type: string \"x\", expected struct NativeResponse at line 1 column 3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(read_native_response(c.input)), c.expected) << c.input;
  }
}

TEST(SocketForms, RequestListsCommandFirstAndReplyListsOkFirst) {
  // The request form puts command before args and writes missing args as null.
  EXPECT_EQ(*socket_request_form({"get_settings", nullptr}), R"({"command":"get_settings","args":null})");
  Json result = Json::object();
  result["b"] = 1;
  result["a"] = 2;
  // The reply form puts ok first, sorts the result's keys, escapes quotes in the error and ends
  // with a newline.
  EXPECT_EQ(*socket_reply_form(Result<Json>(result)), "{\"ok\":true,\"result\":{\"a\":2,\"b\":1}}\n");
  EXPECT_EQ(*socket_reply_form(Result<Json>(fail("no \"such\""))), "{\"ok\":false,\"error\":\"no \\\"such\\\"\"}\n");
}

}  // namespace
}  // namespace kestro::settings_sync
