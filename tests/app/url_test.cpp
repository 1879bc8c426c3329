// The URL parser's parts, and the cases the differential test cannot check (bytes that are not UTF-8)
// or once could not (the inputs on which Node 20's `URL` differs from the URL Standard).

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/url.hpp"

namespace kestro::app {
namespace {

struct PartsCase {
  std::string input;
  Url parts;
};

Url url(std::string scheme, std::optional<std::string> host, std::vector<std::string> path) {
  Url parsed;
  parsed.scheme = std::move(scheme);
  parsed.host = std::move(host);
  parsed.path = std::move(path);
  return parsed;
}

TEST(Url, SplitsEveryPart) {
  Url full = url("kestro", "[::1]", {"a", "b"});
  full.username = "u";
  full.password = "p";
  full.port = 8080;
  full.query = "q";
  full.fragment = "f";
  Url opaque;
  opaque.scheme = "kestro";
  opaque.opaque_path = "setup/welcome";
  Url spaces_before_query;
  spaces_before_query.scheme = "kestro";
  spaces_before_query.opaque_path = "setup %20";
  spaces_before_query.query = "x";
  Url bare_query = url("kestro", "setup", {"welcome"});
  bare_query.query = "";
  Url encoded_user = url("kestro", "h", {});
  encoded_user.username = "a%40b";

  const std::vector<PartsCase> cases = {
      {"kestro://u:p@[::1]:8080/a/b?q#f", full},
      {"kestro:setup/welcome", opaque},
      {"kestro:setup  ?x", spaces_before_query},
      {"kestro:///welcome", url("kestro", "", {"welcome"})},
      {"kestro://setup:/welcome", url("kestro", "setup", {"welcome"})},
      {"kestro://setup/welcome?", bare_query},
      {"kestro://a@b@h", encoded_user},
      {"kestro:/x/y", url("kestro", std::nullopt, {"x", "y"})},
      {"kestro://setup", url("kestro", "setup", {})},
      {"kestro://setup/", url("kestro", "setup", {""})},
  };
  for (const auto& c : cases) {
    auto parsed = parse_url(c.input);
    ASSERT_TRUE(parsed) << c.input << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.parts) << c.input << " read as " << parsed->href();
  }
}

TEST(Url, SerialisesWhatNodeCannotCheck) {
  struct Case {
    std::string input;
    std::string href;
  };
  const std::vector<Case> cases = {
      // Bad UTF-8: each maximal bad sequence is one U+FFFD.
      {"kestro://h/\xFF", "kestro://h/%EF%BF%BD"},
      {"kestro://h/a\xE2\x82", "kestro://h/a%EF%BF%BD"},
      {"kestro://h/\xF0\x80\x80", "kestro://h/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      {"kestro:\xC3", "kestro:%EF%BF%BD"},
      // A ".." that pops an empty path leaves one empty segment (Node 20 leaves none).
      {"kestro://h/..", "kestro://h/"},
      {"kestro://h/a/../..", "kestro://h/"},
      {"kestro:/..", "kestro:/"},
      {"kestro://h/%2E%2e?x", "kestro://h/?x"},
      // The last space of an opaque path before "?" or "#" is encoded (Node 20 keeps it), and so is "^" in
      // a path segment (Node 20 keeps it too).
      {"kestro:setup  ?x", "kestro:setup %20?x"},
      {"kestro:a \t #x", "kestro:a %20#x"},
      {"kestro://h/a^b", "kestro://h/a%5Eb"},
      {"kestro:a^b", "kestro:a^b"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_url(c.input);
    ASSERT_TRUE(parsed) << c.input << ": " << parsed.error();
    EXPECT_EQ(parsed->href(), c.href) << c.input;
  }
}

TEST(Url, RefusalsSayWhy) {
  struct Case {
    std::string input;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", "invalid URL: missing scheme"},
      {"setup/welcome", "invalid URL: missing scheme"},
      {"https://example.com/", "invalid URL: the scheme https is not supported"},
      {"kestro://u@/x", "invalid URL: missing host"},
      {"kestro://:80/x", "invalid URL: missing host"},
      {"kestro://h:65536/", "invalid URL: port out of range"},
      {"kestro://h:8x/", "invalid URL: invalid port"},
      {"kestro://[::1/", "invalid URL: unclosed IPv6 address"},
      {"kestro://[1::2::3]/", "invalid URL: invalid IPv6 address"},
      {"kestro://a<b/", "invalid URL: forbidden code point in host"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_url(c.input);
    ASSERT_FALSE(parsed) << c.input << " read as " << parsed->href();
    EXPECT_EQ(parsed.error(), c.error) << c.input;
  }
}

}  // namespace
}  // namespace kestro::app
