#pragma once
// Stand-ins for the shell, the updater and the dictation session control that write every call, and
// every event delivered to the application, into one ordered log.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.hpp"
#include "app/headless_app.hpp"
#include "app/shell_port.hpp"

namespace kestro::testing {

class RecordingPorts final : public app::ShellPort,
                             public app::UpdaterPort,
                             public app::DictationPort,
                             public app::EventSink {
 public:
  // Log lines: "on_engine_phase recording", "on_engine_error mic|<message>", "status_hud_show listening",
  // "status_hud_hide", "status_hud_reconcile_settings", "prepare_user_facing_window_show settings",
  // "reconcile_after_user_facing_window_show settings", "hide_settings_before_shortcut_dictation",
  // "refresh_menu", "reconcile_appearance", "on_background_start_failure <message>",
  // "spawn_deferred_auto_download", "request_language_change_restart", and for events "event <name> <payload>".
  std::vector<std::string> log() const;
  // Only the port calls, without events.
  std::vector<std::string> calls() const;
  void clear();

  // Runs inside every port call, after it was logged (for example to take a settings snapshot).
  void set_on_call(std::function<void(const std::string& line)> hook);

  void on_engine_phase(app::AppHandle& app, std::string_view phase) override;
  void on_engine_error(app::AppHandle& app, std::string_view kind, std::string_view message) override;
  void status_hud_show(app::AppHandle& app, app::StatusHudMode mode) override;
  void status_hud_hide(app::AppHandle& app) override;
  void status_hud_reconcile_settings(app::AppHandle& app) override;
  void prepare_user_facing_window_show(app::AppHandle& app, std::string_view label) override;
  void reconcile_after_user_facing_window_show(app::AppHandle& app, std::string_view label) override;
  void hide_settings_before_shortcut_dictation(app::AppHandle& app) override;
  void refresh_menu(app::AppHandle& app) override;
  void reconcile_appearance(app::AppHandle& app) override;
  void on_background_start_failure(app::AppHandle& app, std::string_view message) override;
  void spawn_deferred_auto_download(app::AppHandle& app) override;
  void request_language_change_restart(app::AppHandle& app) override;
  void deliver(const std::string& event, const std::string& payload) override;

 private:
  void record_call(std::string line);

  mutable std::mutex mutex_;
  std::vector<std::string> log_;
  std::function<void(const std::string&)> on_call_;
};

// Registers one `RecordingPorts` as the shell, updater and dictation ports of `app` and as one of its
// event sinks, so that calls and events share one log.
std::shared_ptr<RecordingPorts> install_recording_ports(app::HeadlessApp& app);

}  // namespace kestro::testing
