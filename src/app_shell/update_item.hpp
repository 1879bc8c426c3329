#pragma once
// The menu's update item as the updater decides it: its text and enabled flag, and its action when
// chosen. The one place where the menu reaches the updater.

#include <string>

#include "app/app_handle.hpp"

namespace kestro::app_shell {

struct UpdateItem {
  std::string text;
  bool enabled = true;
};

// Never blocks: the updater only reads its phase and the engine's.
UpdateItem update_menu_item(app::AppHandle& app);
// The item "tray-update" was chosen; returns at once.
void activate_update_menu_item(app::AppHandle& app);

}  // namespace kestro::app_shell
