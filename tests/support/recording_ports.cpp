/*
 * Implements a test double for the shell, updater and dictation ports that also acts as an event
 * sink. Each port call becomes one text line in a mutex-guarded log, through record_call, which
 * also runs an optional hook. Events go straight into the log with an "event " prefix and run no
 * hook. install_recording_ports registers one shared instance in all four roles.
 */
#include "support/recording_ports.hpp"

namespace kestro::testing {

std::vector<std::string> RecordingPorts::log() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so callers read it without holding the lock while calls keep arriving.
  return log_;
}

std::vector<std::string> RecordingPorts::calls() const {
  std::vector<std::string> out;
  for (auto& line : log()) {
    // Events are told apart only by their "event " prefix.
    if (!line.starts_with("event ")) out.push_back(line);
  }
  return out;
}

void RecordingPorts::clear() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

void RecordingPorts::set_on_call(std::function<void(const std::string&)> hook) {
  std::lock_guard lock(mutex_);
  on_call_ = std::move(hook);
}

void RecordingPorts::record_call(std::string line) {
  // The hook is copied under the lock and called after the lock is released. This way a hook that
  // calls log() or another port does not deadlock on the non-recursive mutex.
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(mutex_);
    log_.push_back(line);
    hook = on_call_;
  }
  if (hook) hook(line);
}

void RecordingPorts::on_engine_phase(app::AppHandle&, std::string_view phase) {
  record_call("on_engine_phase " + std::string(phase));
}
void RecordingPorts::on_engine_error(app::AppHandle&, std::string_view kind, std::string_view message) {
  // Kind and message are joined with '|': kind mic and message busy give "on_engine_error
  // mic|busy".
  record_call("on_engine_error " + std::string(kind) + "|" + std::string(message));
}
void RecordingPorts::status_hud_show(app::AppHandle&, app::StatusHudMode mode) {
  record_call("status_hud_show " + std::string(app::status_hud_mode_text(mode)));
}
void RecordingPorts::status_hud_hide(app::AppHandle&) { record_call("status_hud_hide"); }
void RecordingPorts::status_hud_reconcile_settings(app::AppHandle&) { record_call("status_hud_reconcile_settings"); }
void RecordingPorts::prepare_user_facing_window_show(app::AppHandle&, std::string_view label) {
  record_call("prepare_user_facing_window_show " + std::string(label));
}
void RecordingPorts::reconcile_after_user_facing_window_show(app::AppHandle&, std::string_view label) {
  record_call("reconcile_after_user_facing_window_show " + std::string(label));
}
void RecordingPorts::hide_settings_before_shortcut_dictation(app::AppHandle&) {
  record_call("hide_settings_before_shortcut_dictation");
}

void RecordingPorts::refresh_menu(app::AppHandle&) { record_call("refresh_menu"); }
void RecordingPorts::reconcile_appearance(app::AppHandle&) { record_call("reconcile_appearance"); }
void RecordingPorts::on_background_start_failure(app::AppHandle&, std::string_view message) {
  record_call("on_background_start_failure " + std::string(message));
}
void RecordingPorts::spawn_deferred_auto_download(app::AppHandle&) { record_call("spawn_deferred_auto_download"); }
void RecordingPorts::request_language_change_restart(app::AppHandle&) {
  record_call("request_language_change_restart");
}

void RecordingPorts::deliver(const std::string& event, const std::string& payload) {
  std::lock_guard lock(mutex_);
  log_.push_back("event " + event + " " + payload);
}

// Because one object fills every role, calls and events land in one log, ordered by when each took
// the mutex.
std::shared_ptr<RecordingPorts> install_recording_ports(app::HeadlessApp& app) {
  auto ports = std::make_shared<RecordingPorts>();
  app.manage<app::ShellPort>(ports);
  app.manage<app::UpdaterPort>(ports);
  app.manage<app::DictationPort>(ports);
  app.add_event_sink(ports);
  return ports;
}

}  // namespace kestro::testing
