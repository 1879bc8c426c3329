#pragma once
// The feed's side of a check: the address with its template variables filled in, semantic versions and
// their precedence, and the release description a feed answers with.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.hpp"
#include "platform/update_component.hpp"

namespace kestro::platform::update {

// A strict semantic version (2.0.0): MAJOR.MINOR.PATCH, an optional pre-release and build metadata.
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // identifiers
  std::string build;                     // ignored by precedence
};

std::optional<SemVer> parse_semver(std::string_view text);
// Precedence: < 0, 0 or > 0. Build metadata does not count.
int compare_precedence(const SemVer& a, const SemVer& b);

// "{{target}}", "{{arch}}" and "{{current_version}}", written plainly or percent-encoded, replaced.
std::string expand_feed_address(std::string address, const SelfUpdateOptions& options);

// Nesting of arrays and objects in a JSON text, counted outside strings.
std::size_t json_nesting_depth(std::string_view text);

// A release description: an object with a strict semantic `version`, `notes` (text, null or absent), and
// `url` and `signature` in the entry `platforms["<target>-<arch>"]` when `platforms` is present, else at
// the top level. The url must be https.
Result<UpdateRelease> parse_release(std::string_view text, const SelfUpdateOptions& options);

// The release when it is newer than the running version, else nothing.
Result<std::optional<UpdateRelease>> newer_release(UpdateRelease release, std::string_view current_version);

}  // namespace kestro::platform::update
