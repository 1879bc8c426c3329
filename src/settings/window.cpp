#include "settings/window.hpp"

#include <array>
#include <cstdio>

#include "app/desktop_app.hpp"
#include "app/json.hpp"
#include "app/shell_port.hpp"

namespace kestro::settings {
namespace {

constexpr std::array<std::pair<SettingsTab, std::string_view>, 5> kTabs = {{
    {SettingsTab::General, "general"},
    {SettingsTab::Dictation, "dictation"},
    {SettingsTab::Features, "features"},
    {SettingsTab::Permissions, "permissions"},
    {SettingsTab::About, "about"},
}};

void print_line(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

void report_failure(std::string_view step, const Status& status) {
  if (!status) print_line("settings window: " + std::string(step) + " failed: " + status.error());
}

}  // namespace

std::string_view settings_tab_text(SettingsTab tab) {
  for (const auto& [value, text] : kTabs) {
    if (value == tab) return text;
  }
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
  options.label = kSettingsWindowLabel;
  options.page = "index.html";
  if (tab) options.page += "?settingsTab=" + std::string(settings_tab_text(*tab));
  options.title = "Kestro Settings";
  options.inner_size = {720, 660};
  options.resizable = false;
  options.visible = false;
  return options;
}

std::string panic_payload_message(std::exception_ptr payload) {
  try {
    if (payload) std::rethrow_exception(payload);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& text) {
    return text;
  } catch (const char* text) {
    return text;
  } catch (...) {
  }
  return "non-string panic payload";
}

Status schedule_open_settings_window(app::AppHandle& app, std::optional<SettingsTab> tab) {
  auto posted = app.run_on_main_thread([&app, tab] {
    try {
      if (auto opened = open_settings_window_now(app, tab); !opened) print_line("settings window: failed to open: " + opened.error());
    } catch (...) {
      print_line("settings window: panic while opening: " + panic_payload_message(std::current_exception()));
    }
  });
  if (!posted) return fail("schedule on main thread", posted.error());
  return {};
}

Status open_settings_window(app::AppHandle& app) {
  if (auto scheduled = schedule_open_settings_window(app, std::nullopt); !scheduled) {
    return fail("open settings window", scheduled.error());
  }
  return {};
}

Status open_settings_window_at(app::AppHandle& app, SettingsTab tab) {
  if (auto scheduled = schedule_open_settings_window(app, tab); !scheduled) {
    return fail("open settings window", scheduled.error());
  }
  return {};
}

Status open_settings_window_now(app::AppHandle& app, std::optional<SettingsTab> tab) {
  app::prepare_user_facing_window_show(app, kSettingsWindowLabel);
  auto shell = app::shell_of(app);
  if (!shell) return fail("build settings window", "no desktop shell");
  std::shared_ptr<platform::ShellWindow> window = shell->window(kSettingsWindowLabel);
  if (!window) {
    auto built = shell->create_window(settings_window_options(tab));
    if (!built) return fail("build settings window", built.error());
    window = *built;
  }
  show_settings_window(app, *window);
  emit_settings_tab(app, tab);
  return {};
}

void show_settings_window(app::AppHandle& app, platform::ShellWindow& window) {
  app::prepare_user_facing_window_show(app, window.label());
  report_failure("show", window.show());
  report_failure("unminimize", window.unminimize());
  report_failure("focus", window.set_focus());
  app::reconcile_after_user_facing_window_show(app, window.label());
}

void emit_settings_tab(app::AppHandle& app, std::optional<SettingsTab> tab) {
  if (!tab) return;
  const Json payload(std::string(settings_tab_text(*tab)));
  if (auto sent = app.emit(kSelectTabEvent, payload.dump()); !sent) {
    print_line("settings window: select-tab event failed: " + sent.error());
  }
}

}  // namespace kestro::settings
