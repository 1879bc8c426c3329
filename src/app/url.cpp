/*
 * Parses URL text into a Url with a state machine in the manner of the WHATWG URL parser, limited
 * to non-special schemes: http, https, ws, wss, ftp and file are refused. The input is decoded
 * from UTF-8 and trimmed, then fed one code point at a time to the Parser states, followed by an
 * end marker. The states fill the Url's fields with percent-encoded text, treating hosts as opaque
 * strings or bracketed IPv6 addresses. Url::href writes the fields back out in a form that parses
 * to the same value.
 */
#include "app/url.hpp"

#include <array>
#include <cstddef>

#include <unicode/utf8.h>

namespace kestro::app {
namespace {

using CodePoints = std::u32string;
// A marker past the end of input; it lies above every Unicode code point, so it never equals a
// decoded one.
constexpr char32_t kEof = 0xFFFFFFFF;
constexpr char32_t kReplacement = 0xFFFD;

// ---- Input -------------------------------------------------------------------------------------------

// Each maximal ill-formed subsequence becomes one U+FFFD, as the Encoding Standard's decoder does.
CodePoints decode_utf8(std::string_view bytes) {
  CodePoints out;
  out.reserve(bytes.size());
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int32_t>(bytes.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    // U8_NEXT advances i past the bytes it consumed and yields a negative value for an ill-formed
    // sequence.
    U8_NEXT(data, i, length, c);
    out.push_back(c < 0 ? kReplacement : static_cast<char32_t>(c));
  }
  return out;
}

bool is_c0_control_or_space(char32_t c) { return c <= 0x20; }
bool is_tab_or_newline(char32_t c) { return c == '\t' || c == '\n' || c == '\r'; }

// Trims leading and trailing code points at or below U+0020 and removes every tab, line feed and
// carriage return in between: "  a\tb \n" becomes "ab".
CodePoints cleaned_input(std::string_view text) {
  CodePoints input = decode_utf8(text);
  std::size_t begin = 0, end = input.size();
  while (begin < end && is_c0_control_or_space(input[begin])) ++begin;
  while (end > begin && is_c0_control_or_space(input[end - 1])) --end;
  CodePoints out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    if (!is_tab_or_newline(input[i])) out.push_back(input[i]);
  }
  return out;
}

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex_digit(char32_t c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }
unsigned hex_value(char32_t c) { return is_ascii_digit(c) ? c - '0' : ascii_lower(c) - 'a' + 10; }

// ---- Percent-encoding --------------------------------------------------------------------------------

enum class EncodeSet { C0Control, Fragment, Query, Path, Userinfo };

bool in_set(char32_t c, EncodeSet set) {
  // Controls below U+0020, DEL and every non-ASCII code point are encoded in every set, so the
  // cast in the lambda only ever sees printable ASCII.
  if (c < 0x20 || c > 0x7E) return true;
  const auto in = [c](std::string_view chars) { return chars.find(static_cast<char>(c)) != std::string_view::npos; };
  switch (set) {
    case EncodeSet::C0Control: return false;
    case EncodeSet::Fragment: return in(" \"<>`");
    case EncodeSet::Query: return in(" \"#<>");
    case EncodeSet::Path: return in(" \"#<>?^`{}");
    case EncodeSet::Userinfo: return in(" \"#<>?`{}/:;=@[\\]^|");
  }
  return true;
}

// An encoded code point becomes its UTF-8 bytes, each written as %XX in upper-case hex: U+00E9
// becomes "%C3%A9".
void append_encoded(std::string& out, char32_t c, EncodeSet set) {
  if (!in_set(c, set)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::uint8_t bytes[U8_MAX_LENGTH];
  std::int32_t length = 0;
  U8_APPEND_UNSAFE(bytes, length, static_cast<UChar32>(c));
  for (std::int32_t i = 0; i < length; ++i) {
    const std::uint8_t byte = bytes[i];
    out.push_back('%');
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0x0F]);
  }
}

std::string encoded(const CodePoints& text, EncodeSet set) {
  std::string out;
  for (char32_t c : text) append_encoded(out, c, set);
  return out;
}

// ---- Hosts -------------------------------------------------------------------------------------------

using Ipv6Address = std::array<std::uint16_t, 8>;

std::unexpected<std::string> invalid(std::string_view reason) { return fail("invalid URL", reason); }

// Pieces are filled from left to right, and compress records the piece index where "::" appeared;
// at the end, the pieces after it move to the right end. For "::1", the leading "::" sets piece
// and compress to 1, the 1 lands in piece 1, and the swap moves it to piece 7, giving
// 0:0:0:0:0:0:0:1.
Result<Ipv6Address> parse_ipv6(const CodePoints& input) {
  Ipv6Address address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  const auto at = [&](std::size_t i) { return i < input.size() ? input[i] : kEof; };
  const auto bad = [] { return invalid("invalid IPv6 address"); };

  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return bad();
    pointer += 2;
    compress = ++piece;
  }
  while (at(pointer) != kEof) {
    if (piece == 8) return bad();
    if (at(pointer) == ':') {
      if (compress) return bad();
      ++pointer;
      compress = ++piece;
      continue;
    }
    unsigned value = 0, length = 0;
    // At most four hex digits make a piece; a fifth leaves pointer on a digit, which the separator
    // check below refuses.
    while (length < 4 && is_ascii_hex_digit(at(pointer))) {
      value = value * 0x10 + hex_value(at(pointer));
      ++pointer;
      ++length;
    }
    if (at(pointer) == '.') {
      // An IPv4 address in the last 32 bits.
      if (length == 0) return bad();
      // Rewinds over the digits just read, which were the first decimal number of the IPv4 part
      // rather than hex. The dotted part needs two free pieces, hence the limit of 6.
      pointer -= length;
      if (piece > 6) return bad();
      unsigned numbers_seen = 0;
      while (at(pointer) != kEof) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(pointer) != '.' || numbers_seen >= 4) return bad();
          ++pointer;
        }
        if (!is_ascii_digit(at(pointer))) return bad();
        while (is_ascii_digit(at(pointer))) {
          const unsigned number = at(pointer) - '0';
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return bad();
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return bad();
          ++pointer;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return bad();
      break;
    }
    if (at(pointer) == ':') {
      ++pointer;
      // A single colon at the end of the input is refused; "1::" passes instead through the
      // compress branch above.
      if (at(pointer) == kEof) return bad();
    } else if (at(pointer) != kEof) {
      return bad();
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // swaps counts the pieces written after the "::"; they are swapped, last first, into the
    // highest indices, which leaves zeros in their old places.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return bad();
  }
  return address;
}

std::string serialise_ipv6(const Ipv6Address& address) {
  // The first longest run of two or more zero pieces is written "::".
  std::optional<std::size_t> compress;
  // best starts at 1 and the test is strict, so only runs of two or more zeros are compressed, and
  // among runs of equal length the first wins.
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t run = 0;
    while (i + run < 8 && address[i + run] == 0) ++run;
    if (run > best) {
      best = run;
      compress = i;
    }
    i += run ? run : 1;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Example: 1:0:0:2:0:0:0:3 compresses at piece 4 and is written "1:0:0:2::3"; ignore_zero skips
  // the rest of the run.
  bool ignore_zero = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    std::string piece;
    // Writes lower-case hex without leading zeros; the empty check makes a zero piece "0".
    for (unsigned value = address[i]; value || piece.empty(); value >>= 4) piece.insert(piece.begin(), kHex[value & 0xF]);
    out += piece;
    if (i != 7) out.push_back(':');
  }
  return out;
}

bool is_forbidden_host_code_point(char32_t c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// A bracketed host must parse as IPv6 and is stored as serialise_ipv6 writes it. Any other host
// only has to avoid the forbidden code points, and has its controls and non-ASCII percent-encoded.
// "%" is not forbidden, so existing escapes pass through unchanged.
Result<std::string> parse_opaque_host(const CodePoints& input) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']') return invalid("unclosed IPv6 address");
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return fail(address.error());
    return "[" + serialise_ipv6(*address) + "]";
  }
  for (char32_t c : input) {
    if (is_forbidden_host_code_point(c)) return invalid("forbidden code point in host");
  }
  return encoded(input, EncodeSet::C0Control);
}

// ---- Paths -------------------------------------------------------------------------------------------

bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_lower(static_cast<unsigned char>(text[i])) != static_cast<unsigned char>(lower[i])) return false;
  }
  return true;
}

bool is_single_dot(std::string_view segment) { return segment == "." || equals_ignoring_case(segment, "%2e"); }

// Path segments are stored already encoded, so dots may arrive as "%2e" in either case, and ".%2E"
// also counts as "..".
bool is_double_dot(std::string_view segment) {
  return segment == ".." || equals_ignoring_case(segment, ".%2e") || equals_ignoring_case(segment, "%2e.") ||
         equals_ignoring_case(segment, "%2e%2e");
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// ---- The state machine -------------------------------------------------------------------------------

enum class State { SchemeStart, Scheme, PathOrAuthority, Authority, Host, Port, PathStart, Path, OpaquePath, Query, Fragment };

class Parser {
 public:
  explicit Parser(CodePoints input) : input_(std::move(input)) {}

  // pointer_ runs one past the last code point, so each state sees kEof once. States that move
  // pointer_ back make the loop read a code point again, and the first failing step ends the
  // parse.
  Result<Url> run() {
    for (pointer_ = 0; pointer_ <= input_.size(); ++pointer_) {
      KESTRO_TRY(step(at(pointer_)));
    }
    return std::move(url_);
  }

 private:
  char32_t at(std::size_t i) const { return i < input_.size() ? input_[i] : kEof; }

  static bool ends_authority(char32_t c) { return c == kEof || c == '/' || c == '?' || c == '#'; }

  Status step(char32_t c) {
    switch (state_) {
      case State::SchemeStart: return scheme_start(c);
      case State::Scheme: return scheme(c);
      case State::PathOrAuthority: return path_or_authority(c);
      case State::Authority: return authority(c);
      case State::Host: return host(c);
      case State::Port: return port(c);
      case State::PathStart: return path_start(c);
      case State::Path: return path(c);
      case State::OpaquePath: return opaque_path(c);
      case State::Query: return query(c);
      case State::Fragment: return fragment(c);
    }
    return {};
  }

  Status scheme_start(char32_t c) {
    if (!is_ascii_alpha(c)) return invalid("missing scheme");
    text_.push_back(static_cast<char>(ascii_lower(c)));
    state_ = State::Scheme;
    return {};
  }

  Status scheme(char32_t c) {
    if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
      text_.push_back(static_cast<char>(ascii_lower(c)));
      return {};
    }
    // Reaching the end, or any other character, before a ":" means there was no scheme.
    if (c != ':') return invalid("missing scheme");
    url_.scheme = std::move(text_);
    text_.clear();
    if (is_special_scheme(url_.scheme)) return invalid("the scheme " + url_.scheme + " is not supported");
    // A "/" right after the colon is consumed here, and PathOrAuthority looks for a second one.
    // Anything else starts an opaque path, present even when empty, as in "mailto:x".
    if (at(pointer_ + 1) == '/') {
      state_ = State::PathOrAuthority;
      ++pointer_;
    } else {
      url_.opaque_path.emplace();
      state_ = State::OpaquePath;
    }
    return {};
  }

  Status path_or_authority(char32_t c) {
    if (c == '/') {
      state_ = State::Authority;
    } else {
      state_ = State::Path;
      // With only one slash, the current code point is read again as the start of the path, so
      // "foo:/bar" has the path ["bar"].
      --pointer_;
    }
    return {};
  }

  Status authority(char32_t c) {
    if (c == '@') {
      // Every "@" but the last belongs to the user information.
      if (at_sign_seen_) buffer_.insert(0, U"%40");
      at_sign_seen_ = true;
      for (char32_t code_point : buffer_) {
        if (code_point == ':' && !password_token_seen_) {
          password_token_seen_ = true;
          continue;
        }
        append_encoded(password_token_seen_ ? url_.password : url_.username, code_point, EncodeSet::Userinfo);
      }
      buffer_.clear();
      return {};
    }
    if (ends_authority(c)) {
      if (at_sign_seen_ && buffer_.empty()) return invalid("missing host");
      // Moves back to just before the host's first code point so that Host re-reads it: that is
      // just after the last "@" when there was one, and otherwise the start of the authority.
      pointer_ -= buffer_.size() + 1;
      buffer_.clear();
      state_ = State::Host;
      return {};
    }
    buffer_.push_back(c);
    return {};
  }

  Status host(char32_t c) {
    if (c == ':' && !inside_brackets_) {
      if (buffer_.empty()) return invalid("missing host");
      KESTRO_TRY(take_host());
      state_ = State::Port;
      return {};
    }
    if (ends_authority(c)) {
      --pointer_;
      KESTRO_TRY(take_host());
      state_ = State::PathStart;
      return {};
    }
    if (c == '[') inside_brackets_ = true;
    if (c == ']') inside_brackets_ = false;
    buffer_.push_back(c);
    return {};
  }

  Status take_host() {
    auto parsed = parse_opaque_host(buffer_);
    if (!parsed) return fail(parsed.error());
    url_.host = std::move(*parsed);
    buffer_.clear();
    return {};
  }

  Status port(char32_t c) {
    if (is_ascii_digit(c)) {
      buffer_.push_back(c);
      return {};
    }
    if (!ends_authority(c)) return invalid("invalid port");
    if (!buffer_.empty()) {
      std::uint32_t value = 0;
      // Checking after each digit keeps value below 655360, so it cannot overflow, and "65536"
      // fails. A ":" with no digits leaves the port absent.
      for (char32_t digit : buffer_) {
        value = value * 10 + (digit - '0');
        if (value > 65535) return invalid("port out of range");
      }
      url_.port = static_cast<std::uint16_t>(value);
      buffer_.clear();
    }
    state_ = State::PathStart;
    --pointer_;
    return {};
  }

  // "?" starts the query and "#" the fragment, each present from then on even when empty.
  bool begins_query_or_fragment(char32_t c) {
    if (c == '?') {
      url_.query.emplace();
      state_ = State::Query;
      return true;
    }
    if (c == '#') {
      url_.fragment.emplace();
      state_ = State::Fragment;
      return true;
    }
    return false;
  }

  Status path_start(char32_t c) {
    if (begins_query_or_fragment(c)) return {};
    // At the end of input the path stays empty; a code point other than "/" is read again as the
    // first one of a segment.
    if (c != kEof) {
      state_ = State::Path;
      if (c != '/') --pointer_;
    }
    return {};
  }

  Status path(char32_t c) {
    if (c != kEof && c != '/' && c != '?' && c != '#') {
      append_encoded(text_, c, EncodeSet::Path);
      return {};
    }
    if (is_double_dot(text_)) {
      if (!url_.path.empty()) url_.path.pop_back();
      if (c != '/') url_.path.emplace_back();
    } else if (is_single_dot(text_)) {
      if (c != '/') url_.path.emplace_back();
    } else {
      url_.path.push_back(text_);
    }
    text_.clear();
    begins_query_or_fragment(c);
    return {};
  }

  Status opaque_path(char32_t c) {
    if (begins_query_or_fragment(c) || c == kEof) return {};
    // The last space before "?" or "#" is encoded: without what follows it, a path ending in a space
    // would not read back as itself, since a parse strips trailing spaces.
    const char32_t next = at(pointer_ + 1);
    if (c == ' ' && (next == '?' || next == '#')) {
      *url_.opaque_path += "%20";
      return {};
    }
    // Only controls and non-ASCII are encoded here; spaces and other printable ASCII are kept.
    append_encoded(*url_.opaque_path, c, EncodeSet::C0Control);
    return {};
  }

  Status query(char32_t c) {
    if (c == '#') {
      begins_query_or_fragment(c);
    } else if (c != kEof) {
      append_encoded(*url_.query, c, EncodeSet::Query);
    }
    return {};
  }

  Status fragment(char32_t c) {
    if (c != kEof) append_encoded(*url_.fragment, c, EncodeSet::Fragment);
    return {};
  }

  CodePoints input_;
  std::size_t pointer_ = 0;
  State state_ = State::SchemeStart;
  Url url_;
  std::string text_;   // the scheme, then the path segment being read (already encoded)
  CodePoints buffer_;  // the authority, host or port being read
  bool at_sign_seen_ = false;
  bool password_token_seen_ = false;
  bool inside_brackets_ = false;
};

}  // namespace

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  }
  if (opaque_path) {
    out += *opaque_path;
  } else {
    // Without a host, a path that starts with an empty segment would read back as an authority.
    if (!host && path.size() > 1 && path.front().empty()) out += "/.";
    for (const auto& segment : path) out += "/" + segment;
  }
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

// Cleaning happens before parsing, so surrounding spaces and embedded tabs or newlines never reach
// the states.
Result<Url> parse_url(std::string_view input) { return Parser(cleaned_input(input)).run(); }

}  // namespace kestro::app
