#include "app/paths.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace kestro::app {
namespace {

Result<std::filesystem::path> xdg_base(const EnvLookup& env, const char* variable, const char* home_relative) {
  if (auto value = env(variable); value && !value->empty() && value->front() == '/') {
    return std::filesystem::path(*value) / kBundleIdentifier;
  }
  auto home = env("HOME");
  if (!home) return fail("HOME is not set");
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

Status create_dir_all(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  if (!std::filesystem::is_directory(dir, ec)) return fail(std::strerror(EEXIST));
  return {};
}

}  // namespace kestro::app
