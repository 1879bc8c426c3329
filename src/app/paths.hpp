#pragma once
// Per-user directories. Both processes (desktop and headless host) call the same function, so that they
// meet at the same settings file, owner lock, socket and model store.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/result.hpp"

namespace kestro::app {

inline constexpr const char* kBundleIdentifier = "com.lanternforge.kestro";

// Reads one environment variable: nothing when it is absent (an empty value is present).
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> process_env(const char* name);

struct UserDirs {
  std::filesystem::path config_dir;
  std::filesystem::path data_dir;
};

// The platform defaults, without any KESTRO_ override:
// configuration = ($XDG_CONFIG_HOME when non-empty and absolute, else $HOME/.config) / bundle id,
// data = ($XDG_DATA_HOME when non-empty and absolute, else $HOME/.local/share) / bundle id.
// Fails with "HOME is not set" when HOME is needed and absent.
Result<std::filesystem::path> default_config_dir(const EnvLookup& env = process_env);
Result<std::filesystem::path> default_data_dir(const EnvLookup& env = process_env);
// cache = ($XDG_CACHE_HOME when non-empty and absolute, else $HOME/.cache) / bundle id.
Result<std::filesystem::path> default_cache_dir(const EnvLookup& env = process_env);

// Creates a directory with all missing parents, permission bits 0777 before the file-creation mask.
// An existing directory, and the empty path, count as created.
Status create_dir_all(const std::filesystem::path& dir);
// The same with permission bits 0700, for the configuration and data folders: other users must not
// plant a settings file, a model or a listener at the owner socket's path in them.
Status create_private_dir_all(const std::filesystem::path& dir);

}  // namespace kestro::app
