/*
 * Opens the settings window on the main thread: callers post `open_guarded`, which runs
 * `open_settings_window_now` and prints any returned failure or thrown exception as one diagnostic
 * line. The window is looked up by its label and built from `settings_window_options` only when
 * absent, then shown, unminimised and focused. The asked-for tab reaches a newly built window
 * through its page's query, and any window through the select-tab event. `kTabs` is the one table
 * both name conversions read.
 */
#include "settings/window.hpp"

#include <array>
#include <string>
#include <utility>

#include "app/desktop_app.hpp"
#include "app/diagnostics.hpp"
#include "app/json.hpp"
#include "app/panic_payload.hpp"
#include "app/shell_port.hpp"

namespace kestro::settings {
namespace {

// Both conversions scan this table in order, so a tab missing here reads as "general" and
// `settings_tab_named` never returns it.
constexpr std::array<std::pair<SettingsTab, std::string_view>, 5> kTabs{{
    {SettingsTab::General, "general"},
    {SettingsTab::Dictation, "dictation"},
    {SettingsTab::Features, "features"},
    {SettingsTab::Permissions, "permissions"},
    {SettingsTab::About, "about"},
}};

// The posted work: every failure and every escaped exception ends in one line.
void open_guarded(app::AppHandle& app, std::optional<SettingsTab> tab) {
  try {
    app::diagnose_failure("settings window: failed to open: ", open_settings_window_now(app, tab));
  } catch (...) {
    const std::string message = app::panic_payload_message(std::current_exception());
    app::diagnostic_line("settings window: panic while opening: ", message);
  }
}

}  // namespace

std::string_view settings_tab_text(SettingsTab tab) {
  for (const auto& [value, text] : kTabs) {
    if (value == tab) return text;
  }
  // A value outside the table, such as one cast from a raw number, falls back to the first tab's
  // name.
  return "general";
}

std::optional<SettingsTab> settings_tab_named(std::string_view name) {
  for (const auto& [value, text] : kTabs) {
    if (text == name) return value;
  }
  return std::nullopt;
}

platform::WindowOptions settings_window_options(std::optional<SettingsTab> tab) {
  platform::WindowOptions options;
  options.label = app::kSettingsWindowLabel;
  options.page = "index.html";
  // For `SettingsTab::About` the page becomes "index.html?settingsTab=about"; without a tab it
  // stays "index.html".
  if (tab) options.page += "?settingsTab=" + std::string(settings_tab_text(*tab));
  options.title = "Kestro Settings";
  options.title_bar = platform::TitleBarStyle::Overlay;
  options.inner_size = platform::LogicalSize{720, 660};
  options.resizable = false;
  // Built hidden; `show_settings_window` makes it visible afterwards.
  options.visible = false;
  return options;
}

Status schedule_open_settings_window(app::AppHandle& app, std::optional<SettingsTab> tab) {
  // `app` is captured by reference, so the handle must outlive the posted work; the tab is copied.
  auto posted = app.run_on_main_thread([&app, tab] { open_guarded(app, tab); });
  if (!posted) return fail("schedule on main thread", posted.error());
  return {};
}

Status open_settings_window(app::AppHandle& app) {
  auto scheduled = schedule_open_settings_window(app, std::nullopt);
  if (!scheduled) return fail("open settings window", scheduled.error());
  return {};
}

Status open_settings_window_at(app::AppHandle& app, SettingsTab tab) {
  auto scheduled = schedule_open_settings_window(app, tab);
  if (!scheduled) return fail("open settings window", scheduled.error());
  return {};
}

Status open_settings_window_now(app::AppHandle& app, std::optional<SettingsTab> tab) {
  app::prepare_user_facing_window_show(app, app::kSettingsWindowLabel);
  auto shell = app::shell_of(app);
  if (!shell) return fail("build settings window: no desktop shell");
  // A window already under the label is reused, so the options, and the tab in their query, apply
  // only to the first build.
  std::shared_ptr<platform::ShellWindow> window = shell->window(app::kSettingsWindowLabel);
  if (!window) {
    auto built = shell->create_window(settings_window_options(tab));
    if (!built) return fail("build settings window", built.error());
    window = *built;
  }
  show_settings_window(app, *window);
  // Also sent to a window just built with the tab in its query, so a new window and a reused one
  // both learn the tab.
  emit_settings_tab(app, tab);
  return {};
}

void show_settings_window(app::AppHandle& app, platform::ShellWindow& window) {
  app::prepare_user_facing_window_show(app, window.label());
  // Each step's failure is printed and the next step still runs, so a failed show still tries to
  // unminimise and focus.
  app::diagnose_failure("settings window: show failed: ", window.show());
  app::diagnose_failure("settings window: unminimize failed: ", window.unminimize());
  app::diagnose_failure("settings window: focus failed: ", window.set_focus());
  app::reconcile_after_user_facing_window_show(app, window.label());
}

void emit_settings_tab(app::AppHandle& app, std::optional<SettingsTab> tab) {
  if (!tab) return;
  // The payload is a JSON string, so for `SettingsTab::Dictation` the event carries "dictation"
  // with its quotes.
  const Json payload(std::string(settings_tab_text(*tab)));
  app::diagnose_failure("settings window: select-tab event failed: ", app.emit(kSelectTabEvent, payload.dump()));
}

}  // namespace kestro::settings
