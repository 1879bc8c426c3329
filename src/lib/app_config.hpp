#pragma once
// The application configuration compiled into the program: identity, the window made at start, the
// facilities' settings, the capability of the pages, and the embedded front end. Nothing in it changes
// while the application runs.

#include <optional>
#include <string>
#include <vector>

#include "app/window_labels.hpp"
#include "platform/shell.hpp"

namespace kestro::lib {

struct AppConfig {
  std::string product_name;
  std::string main_binary_name;
  std::string version;
  std::string identifier;
  std::string description;
  std::string publisher;
  // Created when the loop is ready, before the set-up step.
  std::vector<platform::WindowOptions> start_windows;
  std::vector<std::string> deep_link_schemes;
  // The updater's public key (base64 of the Minisign public key file); empty when the build has none.
  std::string updater_pubkey;
  std::vector<platform::Capability> capabilities;
  std::vector<std::string> opener_patterns;
  std::span<const platform::AssetEntry> assets;
  std::string bridge_script;
};

AppConfig compiled_app_config();

// Builds the configuration on a thread of its own with an 8 MiB stack and waits for it. A thread that
// cannot be made stops the process ("unable to create thread with 8MiB stack"); one that fails while
// building writes that the generated configuration failed during creation and exits with status 101.
AppConfig materialise_app_config();

// What the desktop shell is made with: the configuration, the process's arguments and executable, and
// the runtime directory of the single-instance guard.
platform::ShellConfig shell_config(const AppConfig& config, std::vector<std::string> arguments,
                                   std::string executable_path, std::string runtime_dir);

}  // namespace kestro::lib
