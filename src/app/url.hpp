#pragma once
// URLs of the non-special schemes, parsed and serialised as the WHATWG URL Standard does it (a scheme
// such as `kestro:`, never http, https, ws, wss, ftp or file). The input is cleaned first (leading and
// trailing C0 controls and spaces stripped, tabs and newlines dropped); the scheme is lower-cased, the
// host is opaque (kept as written, percent-encoded where needed) or an IPv6 address in brackets, an empty
// port counts as none, "." and ".." path segments (also written "%2e") are resolved, and every part is
// percent-encoded with its own set. Percent-escapes already in the input stay as they are: "%77" is not
// "w". Text that is not UTF-8 reads as if each bad sequence were U+FFFD.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.hpp"

namespace kestro::app {

struct Url {
  std::string scheme;    // lower case, without ":"
  std::string username;  // percent-encoded; empty when none
  std::string password;  // percent-encoded; empty when none
  // The serialised host: an opaque host, "[<IPv6>]", or "" for the empty host of "kestro:///x". None
  // when the URL has no authority at all ("kestro:x", "kestro:/x").
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  // A URL whose scheme is not followed by "/" has one opaque path ("kestro:setup/x" -> "setup/x"; its
  // last space before "?" or "#" encoded: "kestro:a  ?q" -> "a %20"); every other URL has a list of
  // segments ("kestro://h/a/b" -> {"a", "b"}).
  std::optional<std::string> opaque_path;
  std::vector<std::string> path;
  std::optional<std::string> query;     // without "?"; "" for a bare "?"
  std::optional<std::string> fragment;  // without "#"; "" for a bare "#"

  // The serialisation (`href`): ASCII only, no control characters.
  std::string href() const;
  bool operator==(const Url&) const = default;
};

// The URL, or why the text is not one ("invalid URL: " followed by the reason).
Result<Url> parse_url(std::string_view input);

}  // namespace kestro::app
