/*
 * Accessors over the AppShellState registered with the app handle: each looks the state up anew,
 * locks only the one part it touches and turns a missing state or a broken lock into an absent
 * result. StartRecovery has three fixed mappings, to a debug name, a settings tab and a trace
 * word, each testing Permissions and taking everything else as Dictation.
 */
#include "app_shell/state.hpp"

namespace kestro::app_shell {

std::string_view debug_name(StartRecovery recovery) {
  return recovery == StartRecovery::Permissions ? "Permissions" : "Dictation";
}

settings::SettingsTab settings_tab(StartRecovery recovery) {
  return recovery == StartRecovery::Permissions ? settings::SettingsTab::Permissions
                                                : settings::SettingsTab::Dictation;
}

std::string_view trace_target(StartRecovery recovery) {
  return recovery == StartRecovery::Permissions ? "permissions" : "dictation";
}

std::shared_ptr<AppShellState> shell_state(const app::AppHandle& app) { return app.try_state<AppShellState>(); }

std::optional<std::string> last_error(const app::AppHandle& app) {
  auto state = shell_state(app);
  if (!state) return std::nullopt;
  // read_part yields an optional of an optional; value_or(nullopt) folds a broken lock and a
  // cleared error into the same absent result.
  return read_part(state->engine_error).value_or(std::nullopt);
}

std::optional<StartRecovery> last_recovery(const app::AppHandle& app) {
  auto state = shell_state(app);
  if (!state) return std::nullopt;
  return read_part(state->pending_recovery).value_or(std::nullopt);
}

std::optional<TrayState> tray_state(const app::AppHandle& app) {
  auto state = shell_state(app);
  if (!state) return std::nullopt;
  return read_part(state->tray).value_or(std::nullopt);
}

bool tray_icon_shown(const app::AppHandle& app) {
  auto tray = tray_state(app);
  // Asked of the tray at each call rather than cached in the state.
  return tray && tray->icon->connected();
}

void set_engine_error(const app::AppHandle& app, std::optional<std::string> error,
                      std::optional<StartRecovery> recovery) {
  auto state = shell_state(app);
  if (!state) return;
  // Two separate locks: a reader between the writes can see the new text with the old recovery,
  // and a broken lock on one part does not stop the other from being written.
  write_part(state->engine_error, std::move(error));
  write_part(state->pending_recovery, recovery);
}

bool exit_requested(const app::AppHandle& app) {
  auto state = shell_state(app);
  // Acquire pairs with the release store in set_exit_requested; without a registered state the
  // answer is false.
  return state && state->exit_requested.load(std::memory_order_acquire);
}

void set_exit_requested(const app::AppHandle& app) {
  if (auto state = shell_state(app)) state->exit_requested.store(true, std::memory_order_release);
}

}  // namespace kestro::app_shell
