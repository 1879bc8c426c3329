#pragma once
// The set-up step of the desktop application: once the shell's loop is ready and the start windows
// exist, it runs on the main thread and registers every state object in a fixed order. A failing step
// that stops start-up returns its text; the others print one line and the next step runs.

#include <chrono>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/desktop_app.hpp"
#include "app/paths.hpp"
#include "app/result.hpp"
#include "deep_link/deep_link.hpp"
#include "platform/hotkey.hpp"
#include "platform/restart_hand_over.hpp"
#include "settings/state.hpp"
#include "settings_sync/owner_lock.hpp"

namespace kestro::lib {

inline constexpr const char* kProbeReadyLine = "kestro-gui-launch-probe=ready";

struct SetupOptions {
  bool probe = false;
  // What an ordinary start asks of a running application (its `kestro:` links). With it, a start that finds the settings owned by a running
  // application hands the links to it and ends, waits while a headless host runs a command with them, and
  // gives up within about five seconds when any other holder neither answers nor lets go; without them
  // (the launch probe), the start waits for the lock as long as it is held.
  std::optional<deep_link::LaterStart> later_start;
  app::EnvLookup env = app::process_env;
  // The global-shortcut layer, made when the shortcut is set up (X11 in the application).
  std::function<Result<std::shared_ptr<platform::HotkeyLayer>>()> hotkeys;
  std::ostream* diagnostics = nullptr;  // standard error when null
  // Given when this start replaces in place a program whose new web process ended before it had started
  // (platform/restart_hand_over.hpp): the settings owner's lock and listeners it carries are taken over,
  // and the settings window comes back when it was on the screen.
  std::shared_ptr<platform::RestartHandOver> resumed;
};

// What a restart of the program in place hands to the new start from the set-up's states (the settings
// owner's lock and listeners, by name), after the lines that tell what the restart cuts short, once the
// owner's channel accepts no more and has answered what it accepted (waiting up to `drain`).
std::map<std::string, int> descriptors_for_restart(app::AppHandle& app, std::ostream& diagnostics,
                                                   std::chrono::milliseconds drain);

// The settings file and the owner lock on its folder (the first four steps), taken before anything of the
// application shows, so that a start which cannot own the settings shows nothing.
struct SettingsClaim {
  std::filesystem::path settings_path;
  settings_sync::SettingsOwnerLock lock;
  std::shared_ptr<settings::SettingsState> state;  // the settings as the file holds them
};
// The running owner took the start over: this process ends.
struct StartHandedOver {};
Result<std::variant<SettingsClaim, StartHandedOver>> claim_settings(app::DesktopApp& app, const SetupOptions& options);

// Puts the claimed settings' appearance in force on the windows, before the start windows are made, so
// that their first frames and their pages' first paint are in it. Main thread, the shell's loop ready.
void apply_claimed_appearance(app::DesktopApp& app, const SettingsClaim& claim);

// The rest of the set-up step, with the settings claimed.
Status setup_app(const std::shared_ptr<app::DesktopApp>& app, const SetupOptions& options, SettingsClaim claim);
// Both, waiting for the lock as long as it is held.
Status setup_app(const std::shared_ptr<app::DesktopApp>& app, const SetupOptions& options);

}  // namespace kestro::lib
