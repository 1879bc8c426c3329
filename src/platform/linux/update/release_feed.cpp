#include "platform/linux/update/release_feed.hpp"

#include <charconv>

#include <nlohmann/json.hpp>

namespace kestro::platform::update {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view text) {
  for (char c : text) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// A numeric part: digits without a leading zero (unless it is "0"), within 64 bits.
std::optional<std::uint64_t> numeric_identifier(std::string_view text) {
  if (text.empty() || !all_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

bool valid_identifiers(std::string_view text, bool numeric_without_leading_zero) {
  for (auto part : split(text, '.')) {
    if (part.empty()) return false;
    for (char c : part) {
      if (!is_identifier_char(c)) return false;
    }
    if (numeric_without_leading_zero && all_digits(part) && part.size() > 1 && part[0] == '0') return false;
  }
  return true;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

Result<std::string> required_text(const nlohmann::json& object, const char* name) {
  auto found = object.find(name);
  if (found == object.end() || !found->is_string()) {
    return fail(std::string("the release description has no ") + name + " text");
  }
  return found->get<std::string>();
}

bool starts_with_https(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != scheme[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer version;
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    version.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(version.build, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    const auto pre = text.substr(dash + 1);
    if (!valid_identifiers(pre, true)) return std::nullopt;
    for (auto part : split(pre, '.')) version.pre_release.emplace_back(part);
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto major = numeric_identifier(core[0]);
  auto minor = numeric_identifier(core[1]);
  auto patch = numeric_identifier(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

int compare_precedence(const SemVer& a, const SemVer& b) {
  auto three_way = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = three_way(a.major, b.major)) return c;
  if (int c = three_way(a.minor, b.minor)) return c;
  if (int c = three_way(a.patch, b.patch)) return c;
  // A version without a pre-release ranks above any pre-release of it.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    return three_way(a.pre_release.empty(), b.pre_release.empty());
  }
  const std::size_t common = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < common; ++i) {
    const std::string& x = a.pre_release[i];
    const std::string& y = b.pre_release[i];
    const bool x_numeric = all_digits(x);
    const bool y_numeric = all_digits(y);
    if (x_numeric && y_numeric) {
      // Equal-length digit strings without leading zeros compare as numbers do.
      if (int c = three_way(x.size(), y.size())) return c;
      if (int c = three_way(x.compare(y), 0)) return c;
    } else if (x_numeric != y_numeric) {
      return x_numeric ? -1 : 1;
    } else if (int c = three_way(x.compare(y), 0)) {
      return c;
    }
  }
  return three_way(a.pre_release.size(), b.pre_release.size());
}

std::string expand_feed_address(std::string address, const SelfUpdateOptions& options) {
  const std::pair<std::string_view, const std::string&> variables[] = {
      {"target", options.target}, {"arch", options.arch}, {"current_version", options.current_version}};
  for (const auto& [name, value] : variables) {
    const std::string plain = "{{" + std::string(name) + "}}";
    replace_all(address, plain, value);
    replace_all(address, "%7B%7B" + std::string(name) + "%7D%7D", value);
    replace_all(address, "%7b%7b" + std::string(name) + "%7d%7d", value);
  }
  return address;
}

std::size_t json_nesting_depth(std::string_view text) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

Result<UpdateRelease> parse_release(std::string_view text, const SelfUpdateOptions& options) {
  if (json_nesting_depth(text) >= options.limits.max_feed_depth) {
    return fail("the release description nests deeper than " + std::to_string(options.limits.max_feed_depth) +
                " levels");
  }
  nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded()) return fail("the release description is not valid JSON");
  if (!document.is_object()) return fail("the release description is not a JSON object");

  UpdateRelease release;
  auto version = required_text(document, "version");
  KESTRO_TRY(version);
  if (!parse_semver(*version)) return fail("the release version \"" + *version + "\" is not a semantic version");
  release.version = std::move(*version);

  if (auto notes = document.find("notes"); notes != document.end() && !notes->is_null()) {
    if (!notes->is_string()) return fail("the release notes are not text");
    release.notes = notes->get<std::string>();
  }
  if (auto date = document.find("pub_date"); date != document.end() && date->is_string()) {
    release.pub_date = date->get<std::string>();
  }

  const nlohmann::json* entry = &document;
  if (auto platforms = document.find("platforms"); platforms != document.end()) {
    const std::string key = options.target + "-" + options.arch;
    if (!platforms->is_object()) return fail("the release description's platforms are not an object");
    auto found = platforms->find(key);
    if (found == platforms->end() || !found->is_object()) return fail("the release has no entry for " + key);
    entry = &*found;
  }
  auto url = required_text(*entry, "url");
  KESTRO_TRY(url);
  if (!starts_with_https(*url)) return fail("the release url must use HTTPS");
  auto signature = required_text(*entry, "signature");
  KESTRO_TRY(signature);
  release.url = std::move(*url);
  release.signature = std::move(*signature);
  return release;
}

Result<std::optional<UpdateRelease>> newer_release(UpdateRelease release, std::string_view current_version) {
  const auto current = parse_semver(current_version);
  if (!current) return fail("the running version \"" + std::string(current_version) + "\" is not a semantic version");
  const auto offered = parse_semver(release.version);
  if (!offered || compare_precedence(*offered, *current) <= 0) return std::optional<UpdateRelease>();
  return std::optional<UpdateRelease>(std::move(release));
}

}  // namespace kestro::platform::update
