/*
 * Answers the shell's upward calls and start-up hooks for the desktop application. The port
 * forwards the three status-HUD calls to the status_hud module and ignores the others. A window
 * close becomes a hide, and the setup-step command answers success for any step. Each call to
 * desktop_shell_port makes a new port.
 */
#include "lib/pending_modules.hpp"

#include "app/desktop_app.hpp"
#include "status_hud/status_hud.hpp"

namespace kestro::lib::pending {
namespace {

class DesktopShellPort final : public app::ShellPort {
 public:
  // Menu-bar icon (engine notices) and window policy: their modules fill these in.
  void on_engine_phase(app::AppHandle&, std::string_view) override {}
  void on_engine_error(app::AppHandle&, std::string_view, std::string_view) override {}
  void status_hud_show(app::AppHandle& app, app::StatusHudMode mode) override { status_hud::show(app, mode); }
  void status_hud_hide(app::AppHandle& app) override { status_hud::hide(app); }
  void status_hud_reconcile_settings(app::AppHandle& app) override { status_hud::reconcile_settings(app); }
  void prepare_user_facing_window_show(app::AppHandle&, std::string_view) override {}
  void reconcile_after_user_facing_window_show(app::AppHandle&, std::string_view) override {}
  void hide_settings_before_shortcut_dictation(app::AppHandle&) override {}
};

}  // namespace

void app_shell_setup(app::AppHandle&) {}

void handle_run_event(app::AppHandle& app, platform::RunEvent& event) {
  if (event.kind != platform::RunEventKind::CloseRequested) return;
  auto shell = app::shell_of(app);
  // Without a shell, the close is left as it is.
  if (!shell) return;
  event.prevent_close();
  // If no window carries the event's label, or its hide fails, the close stays prevented and the
  // window stays on the screen.
  if (auto window = shell->window(event.label)) (void)window->hide();
}

Status open_setup_step(app::AppHandle&, std::uint8_t) { return {}; }

std::shared_ptr<app::ShellPort> desktop_shell_port() { return std::make_shared<DesktopShellPort>(); }

}  // namespace kestro::lib::pending
