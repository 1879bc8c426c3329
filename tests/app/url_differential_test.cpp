// The URL parser against the URL Standard's reference implementation (whatwg-url, run by Node) on a few
// hundred inputs: generated ones (every part of a URL drawn from a list of ordinary and awkward forms)
// and hand-picked ones. Both must agree on whether a text is a URL and, when it is, on its
// serialisation. Node's own `URL` is not the oracle: Node 20's lags behind the Standard (it keeps the
// last space of an opaque path before "?" unencoded, and drops the empty segment a ".." leaves).

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/url.hpp"
#include "support/host_process.hpp"

namespace kestro::app {
namespace {

std::vector<std::string> generated_inputs() {
  const std::vector<std::string> schemes = {"kestro", "KESTRO", "Kestro", "k+e.s-t", "a1", "x"};
  const std::vector<std::string> separators = {"://", ":", ":/", ":///", "://@", ":////"};
  const std::vector<std::string> userinfos = {"", "", "", "u@", "u:p@", ":p@", "u:@", "a@b@", "\xC3\xBC@", "u%40@",
                                              "u p:q\"r@", "[x]:^|@"};
  const std::vector<std::string> hosts = {"setup", "settings", "Settings", "", "[::1]", "[1:2::3]", "[::ffff:1.2.3.4]",
                                          "h%41", "h\xC3\xA9", "a{b}", "h^", "h!$&'()*+,;=", "[", "a<b", "h%",
                                          "[0:0:0:0:0:0:0:0]", "[1:0:0:2:0:0:0:3]", "[::1.2.3]", "x y"};
  const std::vector<std::string> ports = {"", "", "", ":", ":0", ":080", ":65535", ":65536", ":8x", ":99999999999"};
  const std::vector<std::string> paths = {"",       "/",         "/welcome",   "/./welcome", "/a/%2e%2E/b", "/a/..",
                                          "/a/./",  "/%2e",      "/ \xC3\xA9", "/a b",       "/{}`^|",      "//",
                                          "/a\\b",  "/%zz",      "/a/b/c",     "/a/../b/..", "/.%2E/x",     "/\x7F",
                                          "/\"<>",  "/a/b/../c", "/%77elcome", "/welcome/"};
  const std::vector<std::string> queries = {"", "", "?", "?a=b", "?a b", "?\"<>'", "?\xE2\x82\xAC", "??#"};
  const std::vector<std::string> fragments = {"", "", "#", "#x y", "#`<>\"", "##", "#\xF0\x9F\x98\x80"};
  const std::vector<std::string> wrappers = {"", "", "", " ", "\t", "\x01", "\n "};

  std::mt19937 random(20240917);
  const auto pick = [&random](const std::vector<std::string>& list) {
    return list[std::uniform_int_distribution<std::size_t>(0, list.size() - 1)(random)];
  };
  std::vector<std::string> inputs;
  for (int i = 0; i < 300; ++i) {
    const std::string separator = pick(separators);
    std::string text = pick(schemes) + separator;
    if (separator == "://") text += pick(userinfos) + pick(hosts) + pick(ports);
    text += pick(paths) + pick(queries) + pick(fragments);
    // Tabs and newlines anywhere are dropped; controls and spaces only at the ends.
    if (i % 7 == 3) text.insert(text.size() / 2, i % 2 ? "\t" : "\r\n");
    const std::string wrapper = pick(wrappers);
    inputs.push_back(wrapper + text + wrapper);
  }
  return inputs;
}

const std::vector<std::string> kHandPicked = {
    "kestro://setup/welcome",
    "KESTRO://setup/model",
    "kestro://Setup/model",
    "kestro://setup:/welcome",
    "kestro://@setup/welcome",
    "kestro://setup/%2e/welcome",
    "kestro://setup/wel\tcome",
    "kestro://setup/%77elcome",
    "kestro://setup:8080/welcome",
    "kestro://user@setup/welcome",
    "kestro://:pass@setup/welcome",
    "kestro:setup/welcome",
    "kestro:",
    "kestro:/",
    "kestro://",
    "kestro:///",
    "kestro:///welcome",
    "kestro://setup",
    "kestro://setup/",
    "kestro://setup/welcome/",
    "kestro://setup/welcome?",
    "kestro://setup/welcome#",
    "kestro://u@/x",
    "kestro://:80/x",
    "kestro://[::1",
    "kestro://[::1]x/y",
    "kestro://[1:2:3:4:5:6:7:8:9]/",
    "kestro://[::1:2:3:4:5:6:7:8]/",
    "kestro://[1::2::3]/",
    "kestro://[::ffff:192.168.0.1]/",
    "kestro://[::ffff:192.168.0.01]/",
    "kestro://[::ffff:192.168.0.256]/",
    "kestro://[1:2:3:4:5:6:1.2.3.4]/",
    "kestro://[1:0:0:0:1:0:0:0]/",
    "kestro://[ABCD::EF]/",
    "kestro:/.//x",
    "kestro:/a/..//b",
    "kestro://h/a//b",
    "kestro:a b",
    "kestro:a\x7F",
    "kestro:?x#y",
    "1kestro://setup/welcome",
    "://setup/welcome",
    "kestro",
    "",
    "   ",
    "kes tro://x",
    "kestro://h%00/",
    "kestro://a\\b/",
    "kestro://h/a?b#c#d",
    "kestro://a:b@c:d@e/",
    "kestro://a@b@c/",
    "kestro:\xE2\x80\x8Bx",
    "kestro://h:00000000000000000080/",
    // Spaces that end an opaque path: the last one before "?" or "#" is encoded, the others stay.
    "kestro:setup  ?x",
    "kestro:setup  #x",
    "kestro:setup ?",
    "kestro:setup #",
    "kestro:a  b  ?x",
    "kestro:a \t ?x",
    "kestro: ?x",
    "kestro:a ?x#y",
    "kestro:a  #x?y",
    "kestro:a %20?x",
    "kestro:a  ",
    "kestro:a  b",
    "kestro://h/a ?x",
    "kestro://h/..",
    "kestro://h/a/../..",
};

TEST(UrlDifferential, AgreesWithTheReferenceImplementationOnGeneratedAndHandPickedInputs) {
  std::vector<std::string> inputs = generated_inputs();
  inputs.insert(inputs.end(), kHandPicked.begin(), kHandPicked.end());

  const char* path = std::getenv("PATH");
  auto oracle = testing::run_program("/usr/bin/node",
                                     {std::string(KESTRO_SOURCE_DIR) + "/tests/app/url_oracle.mjs",
                                      std::string(KESTRO_SOURCE_DIR) + "/frontend"},
                                     nlohmann::json(inputs).dump(), {{"PATH", path ? path : "/usr/bin:/bin"}},
                                     {.time_limit = std::chrono::seconds(60)});
  ASSERT_EQ(oracle.status, 0) << oracle.err;
  const auto hrefs = nlohmann::json::parse(oracle.out);
  ASSERT_EQ(hrefs.size(), inputs.size());

  int agreed = 0;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const auto ours = parse_url(inputs[i]);
    const std::string theirs = hrefs[i].is_null() ? "(refused)" : hrefs[i].get<std::string>();
    const std::string mine = ours ? ours->href() : "(refused: " + ours.error() + ")";
    if (hrefs[i].is_null() ? !ours : (ours && ours->href() == theirs)) {
      ++agreed;
    } else {
      ADD_FAILURE() << "input " << nlohmann::json(inputs[i]).dump() << "\n  whatwg-url: " << theirs
                    << "\n  ours: " << mine;
    }
  }
  EXPECT_EQ(agreed, static_cast<int>(inputs.size()));
}

}  // namespace
}  // namespace kestro::app
