#pragma once
// The settings window: built on its first opening, shown, unminimised and focused on later ones, and told
// which tab to show. Opening always runs on the main thread; callers on any thread post it and return at
// once, and whatever goes wrong while opening is printed, never returned.

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/app_handle.hpp"
#include "app/result.hpp"
#include "app/window_labels.hpp"
#include "platform/shell.hpp"

namespace kestro::settings {

enum class SettingsTab : std::uint8_t { General = 0, Dictation = 1, Features = 2, Permissions = 3, About = 5 };

inline constexpr const char* kSelectTabEvent = "settings://select-tab";

// "general", "dictation", "features", "permissions", "about".
std::string_view settings_tab_text(SettingsTab tab);
// The tab of one of those names, compared exactly.
std::optional<SettingsTab> settings_tab_named(std::string_view name);

// The window as it is built: "index.html", with "?settingsTab=<tab>" when a tab is asked for.
platform::WindowOptions settings_window_options(std::optional<SettingsTab> tab);

// Posts the opening; fails only when it cannot be posted ("schedule on main thread: " + the shell's text).
Status schedule_open_settings_window(app::AppHandle& app, std::optional<SettingsTab> tab);
// `schedule_open_settings_window` without and with a tab; failures read "open settings window: " + text.
Status open_settings_window(app::AppHandle& app);
Status open_settings_window_at(app::AppHandle& app, SettingsTab tab);

// The posted work's body (main thread).
Status open_settings_window_now(app::AppHandle& app, std::optional<SettingsTab> tab);
void show_settings_window(app::AppHandle& app, platform::ShellWindow& window);
void emit_settings_tab(app::AppHandle& app, std::optional<SettingsTab> tab);

}  // namespace kestro::settings
