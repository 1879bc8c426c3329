/*
 * Unit tests of the headless host's pieces, run in-process. They cover the single JSON answer line
 * built from an outcome, and the status and line that run gives for unreadable standard input.
 * They also cover discovery of the config and data directories from an environment map, and
 * reading string members out of request args. run_with_input feeds run an in-memory stream and
 * captures what it writes, so no child process is needed.
 */
#include "headless/host.hpp"

#include <gtest/gtest.h>

#include <map>

#include "support/env_of.hpp"

namespace kestro::headless {
namespace {

using testing::env_of;

TEST(AnswerLine, ListsKeysInByteOrderAndEscapesOnlyWhatItMust) {
  Json nested = Json::object();
  nested["general"] = Json::object({{"b", 1}, {"a", "\xC3\xA9"}});
  nested["dictation"] = Json::array({nullptr, "\x1f"});
  const std::vector<std::pair<Outcome, std::string>> cases = {
      {Outcome(Json()), R"({"ok":true,"result":null})"},
      {Outcome(Json("0.1.96")), R"({"ok":true,"result":"0.1.96"})"},
      {Outcome(nested), "{\"ok\":true,\"result\":{\"dictation\":[null,\"\\u001f\"],\"general\":{\"a\":\"\xC3\xA9\",\"b\":1}}}"},
      {Outcome(fail("say \"no\"\nthen\\stop\t")), R"({"error":"say \"no\"\nthen\\stop\t","ok":false})"},
  };
  for (const auto& [outcome, expected] : cases) EXPECT_EQ(answer_line(outcome), expected);
}

// Returns run's status with its output copied into out. The open_memstream buffer is only final
// after fclose, so the copy follows the close and the free comes last.
int run_with_input(const std::string& input, std::string& out) {
  std::FILE* in = ::fmemopen(const_cast<char*>(input.data()), input.size(), "r");
  // Empty input is served from /dev/null instead, so run meets end of input at once.
  if (input.empty()) in = std::fopen("/dev/null", "r");
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* sink = ::open_memstream(&buffer, &size);
  const int status = run(in, sink);
  std::fclose(sink);
  std::fclose(in);
  out.assign(buffer, size);
  std::free(buffer);
  return status;
}

// Empty input, two values where one is expected (column 17 is just past the first object), and an
// invalid UTF-8 byte each give status 2. The UTF-8 failure is reported at reading, before any JSON
// decoding.
TEST(HostRun, UnreadableRequestsAnswerOneLineWithStatusTwo) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "{\"error\":\"decode request: EOF while parsing a value at line 1 column 0\",\"ok\":false}\n"},
      {"{\"command\":\"a\"} {\"command\":\"b\"}",
       "{\"error\":\"decode request: trailing characters at line 1 column 17\",\"ok\":false}\n"},
      {"{\"command\":\"\xff\"}",
       "{\"error\":\"read request: stream did not contain valid UTF-8\",\"ok\":false}\n"},
  };
  for (const auto& [input, expected] : cases) {
    std::string out;
    EXPECT_EQ(run_with_input(input, out), 2) << input;
    EXPECT_EQ(out, expected);
  }
}

struct DiscoverCase {
  std::map<std::string, std::string> env;
  std::string expected;  // "config|data" or the error
};

// HOME is required even when both overrides are set. An override set to empty yields an empty path
// instead of the HOME default, relative overrides are kept as given, and XDG_CONFIG_HOME only
// moves the config folder.
TEST(HeadlessPaths, NeedHomeAndHonourPresentOverrides) {
  const std::vector<DiscoverCase> cases = {
      {{{"KESTRO_CONFIG_DIR", "/c"}, {"KESTRO_APP_DATA_DIR", "/d"}}, "HOME is not set"},
      {{{"HOME", "/h"}}, "/h/.config/com.lanternforge.kestro|/h/.local/share/com.lanternforge.kestro"},
      {{{"HOME", ""}, {"KESTRO_CONFIG_DIR", ""}, {"KESTRO_APP_DATA_DIR", "rel/d"}}, "|rel/d"},
      {{{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/x"}, {"KESTRO_APP_DATA_DIR", "/d"}}, "/x/com.lanternforge.kestro|/d"},
  };
  for (const auto& c : cases) {
    auto paths = HeadlessPaths::discover(env_of(c.env));
    // Success is flattened to config|data, so both outcomes compare against one expected string.
    EXPECT_EQ(paths ? paths->config_dir.string() + "|" + paths->app_data_dir.string() : paths.error(), c.expected);
  }
}

// An empty string still counts as present. A number, or args that is not an object, gives no
// value, and a null member or null args are both reported as missing.
TEST(StringArgs, ReadOnlyStringMembersOfObjects) {
  const Json args = Json::parse(R"({"modelId":"","n":5,"z":null})");
  EXPECT_EQ(string_arg(args, "modelId"), std::optional<std::string>(""));
  EXPECT_EQ(string_arg(args, "n"), std::nullopt);
  EXPECT_EQ(string_arg(Json::array({"modelId"}), "modelId"), std::nullopt);
  EXPECT_EQ(required_string_arg(args, "z").error(), "missing args.z");
  EXPECT_EQ(required_string_arg(Json(), "modelId").error(), "missing args.modelId");
}

}  // namespace
}  // namespace kestro::headless
