/*
 * Forwards the app shell port's three status HUD calls to the status_hud functions for the desktop
 * application; desktop_shell_port creates a new shared instance on each call.
 */
#include "lib/desktop_shell_port.hpp"

#include "app_shell/port.hpp"
#include "status_hud/status_hud.hpp"

namespace kestro::lib {
namespace {

class DesktopShellPort final : public app_shell::AppShellPort {
 public:
  void status_hud_show(app::AppHandle& app, app::StatusHudMode mode) override { status_hud::show(app, mode); }
  void status_hud_hide(app::AppHandle& app) override { status_hud::hide(app); }
  void status_hud_reconcile_settings(app::AppHandle& app) override { status_hud::reconcile_settings(app); }
};

}  // namespace

std::shared_ptr<app::ShellPort> desktop_shell_port() { return std::make_shared<DesktopShellPort>(); }

}  // namespace kestro::lib
