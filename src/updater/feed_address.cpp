/*
 * Parses an update feed address in stages: the input is trimmed, the scheme is read and checked,
 * and for hosted schemes the authority is split into userinfo, host and port, after which the
 * path, query and fragment are each normalised and percent-encoded with their own encode set. Host
 * parsing either keeps a bracketed IPv6 literal as lower-cased text, or decodes, lower-cases and
 * checks a domain, handing it to the IPv4 reader when its last label is numeric. Each failure
 * returns one of the fixed messages below, and a success carries the canonical `href` rebuilt from
 * the normalised parts.
 */
#include "updater/feed_address.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace kestro::updater {
namespace {

// Each failure path returns exactly one of these texts through `fail`.
constexpr const char* kRelativeWithoutBase = "relative URL without a base";
constexpr const char* kEmptyHost = "empty host";
constexpr const char* kInvalidPort = "invalid port number";
constexpr const char* kInvalidIpv4 = "invalid IPv4 address";
constexpr const char* kInvalidIpv6 = "invalid IPv6 address";
constexpr const char* kInvalidDomainCharacter = "invalid domain character";
constexpr const char* kInvalidIdn = "invalid international domain name";

bool is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_hex(unsigned char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Lower-cases ASCII letters only; any other byte, including bytes of 0x80 and above, passes
// unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// Precondition: `c` is a hex digit (callers check `is_hex` first); for 'B' it gives 11.
int hex_value(unsigned char c) {
  if (is_digit(c)) return c - '0';
  return lower(static_cast<char>(c)) - 'a' + 10;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// C0 controls and DEL; bytes 0x80 and up are not controls here, but every encode set catches them
// through its `> 0x7E` test.
bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// The percent-encode sets of the path, the query of a special address, the fragment and the userinfo.
bool in_fragment_set(unsigned char c) {
  return is_control(c) || c > 0x7E || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
// The query set adds '#' and the apostrophe to the fragment set but leaves '`' out; `in_path_set`
// builds on the fragment set, so braces and '?' are encoded only in paths.
bool in_query_set(unsigned char c) {
  return is_control(c) || c > 0x7E || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
}
bool in_path_set(unsigned char c) { return in_fragment_set(c) || c == '#' || c == '?' || c == '{' || c == '}'; }
// Adds the authority's delimiters, so a '@' or '/' inside a user name cannot be read as a
// separator; the caller keeps ':' out of this set.
bool in_userinfo_set(unsigned char c) {
  constexpr std::string_view extra = "/:;=@[\\]^|";
  return in_path_set(c) || extra.find(static_cast<char>(c)) != std::string_view::npos;
}

// Encodes byte by byte with upper-case hex: '{' (0x7B) becomes "%7B" from the digits 7 and B; a
// byte outside the set is copied as it is, so an existing "%41" stays unchanged.
template <class InSet>
std::string percent_encode(std::string_view text, InSet in_set) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (in_set(c)) {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Decodes a '%' followed by two hex digits into one byte and copies any other '%' unchanged, so
// "a%2Eb" becomes "a.b" and "%zz" stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Checked on the decoded, lower-cased domain, so "%2F" in a host is refused just as a '/' would
// be.
bool is_forbidden_domain_code_point(unsigned char c) {
  constexpr std::string_view forbidden = " #%/:<>?@[\\]^|";
  return is_control(c) || forbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

// One part of an IPv4 address: decimal, "0x" hexadecimal or "0" octal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  // A leading "0x" selects hex and a leading 0 on a part of two or more characters selects octal,
  // so "0x7f" and "0177" both give 127 while "0" stays decimal zero; "0x" alone reads as 0, and a
  // digit outside the radix, such as the '8' in "08", fails.
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (unsigned char c : part) {
    int digit = -1;
    if (radix == 16 && is_hex(c)) digit = hex_value(c);
    if (radix != 16 && is_digit(c)) digit = c - '0';
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    if (value > 0xFFFFFFFFull) value = 0x100000000ull;  // too big either way; keep it bounded
  }
  return value;
}

// Splits on every dot, keeping empty parts, then drops one empty part at the end, so "a.b." gives
// {"a","b"} and "a..b" gives {"a","","b"}; the result always has at least one element.
std::vector<std::string_view> split_dots(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  return parts;
}

bool ends_in_a_number(std::string_view host) {
  const auto parts = split_dots(host);
  const std::string_view last = parts.back();
  if (last.empty()) return false;
  bool all_digits = true;
  for (unsigned char c : last) all_digits = all_digits && is_digit(c);
  if (all_digits) return true;
  return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X');
}

Result<std::string> parse_ipv4(std::string_view host) {
  const auto parts = split_dots(host);
  // At most four parts; each part but the last must fit a byte, and the last fills the bytes that
  // remain.
  if (parts.size() > 4) return fail(kInvalidIpv4);
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    if (part.empty()) return fail(kInvalidIpv4);
    auto number = ipv4_number(part);
    if (!number) return fail(kInvalidIpv4);
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail(kInvalidIpv4);
  }
  const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail(kInvalidIpv4);
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string text;
  // Written as four decimal bytes from the highest, whatever form was read.
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!text.empty()) text += '.';
    text += std::to_string((address >> shift) & 0xFF);
  }
  return text;
}

// A bracketed host is checked only for hex digits, ':' and '.', with at least one ':', and is kept
// lower-cased with its brackets; any other host is percent-decoded before its checks, so an
// encoded non-ASCII byte is refused as an international name.
Result<std::string> parse_host(std::string_view text) {
  if (text.empty()) return fail(kEmptyHost);
  if (text.front() == '[') {
    if (text.back() != ']' || text.size() < 4) return fail(kInvalidIpv6);
    const auto inner = text.substr(1, text.size() - 2);
    for (unsigned char c : inner) {
      if (!is_hex(c) && c != ':' && c != '.') return fail(kInvalidIpv6);
    }
    if (inner.find(':') == std::string_view::npos) return fail(kInvalidIpv6);
    return lower_ascii(text);
  }
  const std::string decoded = percent_decode(text);
  for (unsigned char c : decoded) {
    if (c >= 0x80) return fail(kInvalidIdn);
  }
  std::string domain = lower_ascii(decoded);
  for (unsigned char c : domain) {
    if (is_forbidden_domain_code_point(c)) return fail(kInvalidDomainCharacter);
  }
  if (domain.empty()) return fail(kEmptyHost);
  if (ends_in_a_number(domain)) return parse_ipv4(domain);
  return domain;
}

Result<std::optional<std::uint16_t>> parse_port(std::string_view text, std::string_view scheme) {
  if (text.empty()) return std::optional<std::uint16_t>();
  std::uint32_t value = 0;
  for (unsigned char c : text) {
    if (!is_digit(c)) return fail(kInvalidPort);
    value = value * 10 + (c - '0');
    if (value > 65535) return fail(kInvalidPort);
  }
  const auto port = static_cast<std::uint16_t>(value);
  if (default_port(scheme) == port) return std::optional<std::uint16_t>();
  return std::optional<std::uint16_t>(port);
}

// Dot segments also match when percent-encoded in either case, so "%2E" counts as "." and ".%2e"
// as "..".
bool is_single_dot(std::string_view segment) { return segment == "." || lower_ascii(segment) == "%2e"; }
bool is_double_dot(std::string_view segment) {
  const std::string s = lower_ascii(segment);
  return s == ".." || s == ".%2e" || s == "%2e." || s == "%2e%2e";
}

// Backslashes count as slashes; after the leading slash is dropped, each segment is either
// resolved or encoded. ".." removes the segment before it (none at the root), and a dot segment at
// the end leaves an empty segment so the path ends in "/": "/a/b/../c" gives "/a/c", "/a/b/.."
// gives "/a/", and an empty path gives "/".
std::string parse_path(std::string_view text) {
  std::string path(text);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  std::vector<std::string> segments;
  std::size_t start = 0;
  for (;;) {
    const auto slash = path.find('/', start);
    const bool last = slash == std::string::npos;
    const std::string_view segment =
        std::string_view(path).substr(start, last ? std::string::npos : slash - start);
    if (is_double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(percent_encode(segment, in_path_set));
    }
    if (last) break;
    start = slash + 1;
  }
  std::string out;
  for (const auto& segment : segments) out += "/" + segment;
  return out.empty() ? "/" : out;
}

// Trims spaces and C0 controls from both ends, then removes every tab, newline and carriage return
// left inside, so a feed address split across lines reads as one.
std::string strip_input(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string out;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

// The schemes that have an authority; "file" counts as special here, but `parse_feed_address`
// still handles it like a scheme without a host.
bool is_special(std::string_view scheme) { return default_port(scheme).has_value() || scheme == "file"; }

}  // namespace

// The scheme must start with a letter and hold only letters, digits, '+', '-' and '.' up to the
// first ':'; anything else, or no ':' at all, is read as a relative address.
Result<FeedAddress> parse_feed_address(std::string_view text) {
  const std::string input = strip_input(text);
  const auto colon = input.find(':');
  if (input.empty() || !is_alpha(input[0]) || colon == std::string::npos) return fail(kRelativeWithoutBase);
  for (std::size_t i = 1; i < colon; ++i) {
    const auto c = static_cast<unsigned char>(input[i]);
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return fail(kRelativeWithoutBase);
  }
  FeedAddress address;
  address.scheme = lower_ascii(std::string_view(input).substr(0, colon));
  std::string_view rest = std::string_view(input).substr(colon + 1);
  // Everything after the colon is kept unparsed as the path, so "mailto:x" gives an empty host and
  // the href "mailto:x".
  if (!is_special(address.scheme) || address.scheme == "file") {
    // No host to read: the feed's rules refuse such an address by its scheme.
    address.path = std::string(rest);
    address.href = address.scheme + ":" + address.path;
    return address;
  }
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  const auto authority_end = rest.find_first_of("/\\?#");
  const std::string_view authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);

  std::string userinfo;
  std::string_view host_and_port = authority;
  // The last '@' ends the userinfo, so "a@b@host" keeps "a@b" as userinfo with its '@' encoded and
  // ':' left as the separator of name and password.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    userinfo = percent_encode(authority.substr(0, at), [](unsigned char c) { return c != ':' && in_userinfo_set(c); });
    host_and_port = authority.substr(at + 1);
  }
  std::size_t port_colon = std::string_view::npos;
  // For a bracketed host only a ':' right after ']' starts the port, and any other character there
  // fails; without brackets the first ':' starts it.
  if (!host_and_port.empty() && host_and_port.front() == '[') {
    const auto close = host_and_port.find(']');
    if (close != std::string_view::npos && close + 1 < host_and_port.size()) {
      if (host_and_port[close + 1] != ':') return fail(kInvalidIpv6);
      port_colon = close + 1;
    }
  } else {
    port_colon = host_and_port.find(':');
  }
  // `KESTRO_TRY` returns the host's or the port's failure unchanged.
  auto host = parse_host(host_and_port.substr(0, port_colon));
  KESTRO_TRY(host);
  address.host = std::move(*host);
  if (port_colon != std::string_view::npos) {
    auto port = parse_port(host_and_port.substr(port_colon + 1), address.scheme);
    KESTRO_TRY(port);
    address.port = *port;
  }

  // The query and fragment are encoded with their own sets and kept only in `href`; `FeedAddress`
  // has no field for them.
  const auto path_end = rest.find_first_of("?#");
  address.path = parse_path(rest.substr(0, path_end));
  std::string tail;
  if (path_end != std::string_view::npos) {
    std::string_view after = rest.substr(path_end);
    if (after.front() == '?') {
      const auto hash = after.find('#');
      tail += "?" + percent_encode(after.substr(1, hash == std::string_view::npos ? hash : hash - 1), in_query_set);
      after = hash == std::string_view::npos ? std::string_view() : after.substr(hash);
    }
    if (!after.empty()) tail += "#" + percent_encode(after.substr(1), in_fragment_set);
  }
  // The canonical form: lower-case scheme, "//", userinfo and '@' only when present, the parsed
  // host, a port only when it is not the default, then path, query and fragment.
  address.href = address.scheme + "://" + (userinfo.empty() ? "" : userinfo + "@") + address.host +
                 (address.port ? ":" + std::to_string(*address.port) : "") + address.path + tail;
  return address;
}

}  // namespace kestro::updater
