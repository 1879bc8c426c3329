#include "lib/pending_modules.hpp"

#include "app_shell/port.hpp"

namespace kestro::lib::pending {
namespace {

// The menu-bar icon's and the window policy's calls come from the app shell; the status HUD's module fills
// in its own.
class DesktopShellPort final : public app_shell::AppShellPort {
 public:
  void status_hud_show(app::AppHandle&, app::StatusHudMode) override {}
  void status_hud_hide(app::AppHandle&) override {}
  void status_hud_reconcile_settings(app::AppHandle&) override {}
};

}  // namespace

void deep_link_setup(app::AppHandle&) {}
void status_hud_setup(app::AppHandle& app) { app.manage(std::make_shared<StatusHudState>()); }

std::optional<app::StatusHudMode> status_hud_state(app::AppHandle&) { return std::nullopt; }

std::shared_ptr<app::ShellPort> desktop_shell_port() { return std::make_shared<DesktopShellPort>(); }

}  // namespace kestro::lib::pending
