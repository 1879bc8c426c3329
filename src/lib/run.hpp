#pragma once
// The process modes and the desktop application's assembly. Only the first argument decides the mode,
// compared byte for byte: the headless host, the desktop application with the launch probe, or the
// desktop application.

#include <optional>
#include <string>
#include <vector>

#include "app/paths.hpp"
#include "model_download/download_environment.hpp"
#include "updater/config.hpp"

namespace kestro::lib {

inline constexpr const char* kHeadlessSwitch = "--kestro-headless-native-host";
inline constexpr const char* kGuiLaunchProbeSwitch = "--kestro-gui-launch-probe";

enum class ProcessMode { HeadlessHost, GuiLaunchProbe, Desktop };

ProcessMode process_mode(int argc, const char* const* argv);

// The desktop application without and with the probe flag. Neither returns while the application runs:
// the process ends from inside the shell's loop. `arguments` are the process's, the program name first.
int run(std::vector<std::string> arguments);
int run_with_gui_launch_probe(std::vector<std::string> arguments);
int run_app(bool probe, std::vector<std::string> arguments);

// What a program may give the desktop application in place of the build's own: a test runs it against a
// loopback update feed or model hub this way.
struct RunOptions {
  std::optional<updater::UpdaterConfig> update_feed;
  std::optional<model_download::DownloadSources> model_downloads;
};
int run_app(bool probe, std::vector<std::string> arguments, RunOptions options);

// Where the single-instance guard lives: $XDG_RUNTIME_DIR/com.lanternforge.kestro; without that, a
// folder of this user's in the temporary folder ($TMPDIR, else /tmp), created 0700 when missing; and when
// that one is not this user's private folder (anyone may create it first), "instance" in the cache folder
// under the user's home.
std::string instance_runtime_dir(const app::EnvLookup& env = app::process_env);

}  // namespace kestro::lib
