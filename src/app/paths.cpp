/*
 * Resolves the per-user base directories by the XDG rules, reading the environment through the
 * lookup it is given. It also creates directory chains with a chosen mode: create_dirs walks up
 * recursively to the first existing ancestor, then makes each missing directory on the way back
 * down.
 */
#include "app/paths.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <system_error>

namespace kestro::app {
namespace {

Result<std::filesystem::path> xdg_base(const EnvLookup& env, const char* variable, const char* home_relative) {
  // Only a set, non-empty, absolute value counts; a relative XDG value falls back to HOME, as the
  // base-directory rules require.
  if (auto value = env(variable); value && !value->empty() && value->front() == '/') {
    return std::filesystem::path(*value) / kBundleIdentifier;
  }
  auto home = env("HOME");
  if (!home) return fail("HOME is not set");
  // Example: with HOME=/home/u and no XDG_CONFIG_HOME, the result is /home/u/.config followed by
  // the bundle identifier.
  return std::filesystem::path(*home) / home_relative / kBundleIdentifier;
}

}  // namespace

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

Result<std::filesystem::path> default_config_dir(const EnvLookup& env) {
  return xdg_base(env, "XDG_CONFIG_HOME", ".config");
}

Result<std::filesystem::path> default_data_dir(const EnvLookup& env) {
  return xdg_base(env, "XDG_DATA_HOME", ".local/share");
}

Result<std::filesystem::path> default_cache_dir(const EnvLookup& env) {
  return xdg_base(env, "XDG_CACHE_HOME", ".cache");
}

namespace {

// mkdir -p with `mode` for every directory it makes; existing ones are left as they are.
Status create_dirs(const std::filesystem::path& dir, mode_t mode) {
  if (dir.empty()) return {};
  struct stat info {};
  if (::stat(dir.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    // An existing entry that is not a directory fails with the text for EEXIST.
    return fail(std::strerror(EEXIST));
  }
  // Only a missing entry goes on to creation; other stat errors, such as a permission denial, are
  // reported as they are.
  if (errno != ENOENT) return fail(std::strerror(errno));
  const std::filesystem::path parent = dir.parent_path();
  // The parent != dir test stops the recursion at the root, whose parent is itself.
  if (!parent.empty() && parent != dir) KESTRO_TRY(create_dirs(parent, mode));
  if (::mkdir(dir.c_str(), mode) != 0) {
    const int error = errno;
    // Made meanwhile by someone else, or a trailing "." or "..": what counts is a directory now.
    if (error == EEXIST && ::stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
    return fail(std::strerror(error));
  }
  return {};
}

}  // namespace

Status create_dir_all(const std::filesystem::path& dir) { return create_dirs(dir, 0777); }

Status create_private_dir_all(const std::filesystem::path& dir) { return create_dirs(dir, 0700); }

}  // namespace kestro::app
