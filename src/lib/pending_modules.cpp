#include "lib/pending_modules.hpp"

#include "app_shell/port.hpp"
#include "kestro/version.hpp"

namespace kestro::lib::pending {
namespace {

constexpr const char* kInstallNeedsUpdater = "update installation requires the signed desktop updater context";

Json not_configured_update() {
  Json record = Json::object();
  record["status"] = "not-configured";
  record["currentVersion"] = kVersion;
  record["availableVersion"] = nullptr;
  record["notes"] = nullptr;
  return record;
}

// The menu-bar icon's and the window policy's calls come from the app shell; the status HUD's module fills
// in its own.
class DesktopShellPort final : public app_shell::AppShellPort {
 public:
  void status_hud_show(app::AppHandle&, app::StatusHudMode) override {}
  void status_hud_hide(app::AppHandle&) override {}
  void status_hud_reconcile_settings(app::AppHandle&) override {}
};

class DesktopUpdaterPort final : public app::UpdaterPort {
 public:
  void spawn_deferred_auto_download(app::AppHandle&) override {}
};

}  // namespace

void deep_link_setup(app::AppHandle&) {}
void status_hud_setup(app::AppHandle& app) { app.manage(std::make_shared<StatusHudState>()); }
void spawn_launch_check(app::AppHandle&) {}

std::optional<app::StatusHudMode> status_hud_state(app::AppHandle&) { return std::nullopt; }

Result<Json> check_for_updates(app::AppHandle&) { return not_configured_update(); }
Result<Json> download_update(app::AppHandle&) { return not_configured_update(); }
Result<Json> updater_status(app::AppHandle&) { return not_configured_update(); }
Status install_update(app::AppHandle&) { return fail(kInstallNeedsUpdater); }
Status restart_to_update(app::AppHandle&) { return fail(kInstallNeedsUpdater); }

std::shared_ptr<app::ShellPort> desktop_shell_port() { return std::make_shared<DesktopShellPort>(); }
std::shared_ptr<app::UpdaterPort> desktop_updater_port() { return std::make_shared<DesktopUpdaterPort>(); }

}  // namespace kestro::lib::pending
