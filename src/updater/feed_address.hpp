#pragma once
// The parser for the update feed's address: the URL rules for web addresses (http, https and the other
// special schemes) as far as the feed's validation reads them: the scheme and host lower-cased, the port
// read and its default dropped, dot segments resolved and the path percent-encoded (so "{" becomes
// "%7B"), and the address written back in its canonical form.

#include <optional>
#include <string>
#include <string_view>

#include "app/result.hpp"

namespace kestro::updater {

struct FeedAddress {
  std::string scheme;  // lower case, without ":"
  std::string host;    // lower case; empty for schemes without a host
  std::optional<std::uint16_t> port;  // absent when none or the scheme's default
  std::string path;                   // percent-encoded, "/" at least for hosted schemes
  std::string href;                   // the whole address, canonical
};

// Fails with the parser's message ("relative URL without a base", "empty host", "invalid port number",
// "invalid IPv4 address", "invalid IPv6 address", "invalid domain character", "invalid international
// domain name").
Result<FeedAddress> parse_feed_address(std::string_view text);

}  // namespace kestro::updater
