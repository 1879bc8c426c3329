#include "app_shell/update_item.hpp"

namespace kestro::app_shell {

// Until the updater is part of the build, the item offers the check and choosing it does nothing.
UpdateItem update_menu_item(app::AppHandle&) { return UpdateItem{"Check for Updates\u2026", true}; }

void activate_update_menu_item(app::AppHandle&) {}

}  // namespace kestro::app_shell
