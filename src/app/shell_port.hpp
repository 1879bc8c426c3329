#pragma once
// The calls that the settings store and the dictation engine make upward: into the application shell
// (menu, windows, status HUD), into the updater, and into the dictation session control. None of them
// returns a result or fails to its caller.
//
// Each port is registered on the application handle like any state object, under the port's own type
// (`app.manage<ShellPort>(impl)`). A handle with nothing registered, such as the headless one, gets a
// port that does nothing. Callers use the free functions below, which look the port up on every call.

#include <cstdint>
#include <memory>
#include <string_view>

#include "app/app_handle.hpp"

namespace kestro::app {

enum class StatusHudMode : std::uint8_t { Listening, Transcribing };

// "listening" or "transcribing".
std::string_view status_hud_mode_text(StatusHudMode mode);

class ShellPort {
 public:
  virtual ~ShellPort() = default;
  // Phase texts: "starting", "recording", "processing", "transcribing", "done", "error". Runs on the
  // calling thread, before the matching `engine://state` event.
  virtual void on_engine_phase(AppHandle& app, std::string_view phase) = 0;
  virtual void on_engine_error(AppHandle& app, std::string_view kind, std::string_view message) = 0;
  virtual void status_hud_show(AppHandle& app, StatusHudMode mode) = 0;
  virtual void status_hud_hide(AppHandle& app) = 0;
  // Hides the HUD when the status-overlay setting is now off.
  virtual void status_hud_reconcile_settings(AppHandle& app) = 0;
  virtual void prepare_user_facing_window_show(AppHandle& app, std::string_view label) = 0;
  virtual void reconcile_after_user_facing_window_show(AppHandle& app, std::string_view label) = 0;
  virtual void hide_settings_before_shortcut_dictation(AppHandle& app) = 0;
  // Re-renders the menu-bar icon and menu from current state; callable from any thread.
  virtual void refresh_menu(AppHandle&) {}
  // The shell's own drawing follows the appearance setting now stored.
  virtual void reconcile_appearance(AppHandle&) {}
  // A start that no page asked for (the shortcut's) failed with `message`; returns at once.
  virtual void on_background_start_failure(AppHandle&, std::string_view) {}
};

class UpdaterPort {
 public:
  virtual ~UpdaterPort() = default;
  // Returns at once; starts the download of an available update when the updater's conditions hold.
  virtual void spawn_deferred_auto_download(AppHandle& app) = 0;
};

class DictationPort {
 public:
  virtual ~DictationPort() = default;
  // Returns at once; restarts a running dictation in the background so that it uses the new language.
  virtual void request_language_change_restart(AppHandle& app) = 0;
};

// The registered ports, or ones that do nothing when none is registered.
std::shared_ptr<ShellPort> shell_port(const AppHandle& app);
std::shared_ptr<UpdaterPort> updater_port(const AppHandle& app);
std::shared_ptr<DictationPort> dictation_port(const AppHandle& app);

void on_engine_phase(AppHandle& app, std::string_view phase);
void on_engine_error(AppHandle& app, std::string_view kind, std::string_view message);
void status_hud_show(AppHandle& app, StatusHudMode mode);
void status_hud_hide(AppHandle& app);
void status_hud_reconcile_settings(AppHandle& app);
void prepare_user_facing_window_show(AppHandle& app, std::string_view label);
void reconcile_after_user_facing_window_show(AppHandle& app, std::string_view label);
void hide_settings_before_shortcut_dictation(AppHandle& app);
void refresh_menu(AppHandle& app);
void reconcile_appearance(AppHandle& app);
void on_background_start_failure(AppHandle& app, std::string_view message);
void spawn_deferred_auto_download(AppHandle& app);
void request_language_change_restart(AppHandle& app);

}  // namespace kestro::app
