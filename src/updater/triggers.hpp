#pragma once
// What sets the updater going besides the commands: the menu's update item, the check once at start-up
// and the automatic download that waits for a dictation to end. Work runs as detached tasks on the task
// runtime; a failure ends in one line on standard error.

#include <cstdint>
#include <memory>
#include <string>

#include "app/app_handle.hpp"

namespace kestro::updater {

enum class UpdateMenuAction : std::uint8_t {
  Check = 0,
  Download = 1,
  InstallAndRestart = 2,
  None = 3,
};

struct UpdateMenuItem {
  std::string text;
  bool enabled = false;
  UpdateMenuAction action = UpdateMenuAction::None;
  bool operator==(const UpdateMenuItem&) const = default;
};

// Decided by the status text alone (and the engine for the enabled flag); never blocks.
UpdateMenuItem menu_item(app::AppHandle& app);
// The item "tray-update" was chosen: its action starts as a background task.
void activate_menu_item(app::AppHandle& app);
// End of start-up: the "kestro <version> starting" line, then the launch check when automatic checks
// are on and the setup assistant was completed.
void spawn_launch_check(app::AppHandle& app);
// Completes the download of an update some check already found, when automatic download is on and the
// engine is idle.
void spawn_deferred_auto_download(app::AppHandle& app);

// Registers the updater as the application's updater port (the settings store and the shell call it).
void install_updater_port(app::AppHandle& app);

}  // namespace kestro::updater
