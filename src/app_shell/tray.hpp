#pragma once
// The menu-bar icon and its menu: created once at set-up, re-rendered from state by `refresh_menu` (from
// any thread; the shell carries the changes out on the main thread), and told of every engine phase and
// failure. The menu's item ids are the ones its events carry.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "app/result.hpp"
#include "app_shell/canvas.hpp"
#include "app_shell/state.hpp"
#include "engine/state.hpp"
#include "platform/shell.hpp"

namespace kestro::app_shell {

inline constexpr const char* kTrayId = "kestro-tray";
inline constexpr const char* kStatusItem = "tray-status";
inline constexpr const char* kToggleItem = "tray-toggle-dictation";
inline constexpr const char* kLanguageItem = "tray-language";
inline constexpr const char* kUpdateItem = "tray-update";
inline constexpr const char* kSettingsItem = "tray-open-settings";
inline constexpr const char* kQuitItem = "tray-quit";

// Registers `AppShellState`, creates the icon and its menu, makes the menu's key combinations work in
// every window, then brings the window policy and the menu in line. A failure to create the icon is
// printed and the application goes on without it. Main thread.
void setup(app::AppHandle& app);
// Builds the menu and the icon and stores their handles. Main thread.
Status create_tray(app::AppHandle& app);

void refresh_menu(app::AppHandle& app);
// Shows `visual` on the icon unless it is the one shown last.
void apply_tray_visual(app::AppHandle& app, TrayVisual visual);

// The engine's notices: phase texts "starting", "recording", "processing", "transcribing", "done",
// "error"; failures with their kind code and message (just before "error").
void on_engine_phase(app::AppHandle& app, std::string_view phase);
void on_engine_error(app::AppHandle& app, std::string_view code, std::string_view message);

// The settings item's action: the pending recovery's tab, or the settings window as it is.
Status open_settings_from_menu(app::AppHandle& app);
void handle_menu_event(app::AppHandle& app, std::string_view item_id);
void handle_icon_event(app::AppHandle& app, const platform::TrayIconEvent& event);
// One task that refreshes the menu every second while the engine records or processes.
void spawn_timer(app::AppHandle& app);
// Toggles dictation after 75 ms, on the task runtime, in the queue of the shortcut's presses.
void toggle_dictation_from_menu(app::AppHandle& app);

// ---- The rules behind the rendering ----
// The engine phase (Idle when no engine is registered; 6 and above read as Idle).
engine::EnginePhase engine_phase(const app::AppHandle& app);
// Error when an error is present; otherwise Idle, Listening while recording, Busy for every other phase.
TrayVisual visual_for(engine::EnginePhase phase, bool error_present);
// The settings tab that can mend a failure of this kind and message, if any.
std::optional<StartRecovery> recovery_for(std::string_view code, std::string_view message);
// "m:ss", minutes counting past 59.
std::string format_clock(std::uint64_t seconds);
// Two spaces and the accelerator in force by this desktop's key names ("  Ctrl+Alt+Space"); empty when
// the application holds none (switched off, or taken by another program), as pressing it does nothing.
std::string shortcut_hint(const std::optional<std::string>& in_force);

}  // namespace kestro::app_shell
