#include "status_hud/status_hud.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "app/desktop_app.hpp"
#include "app/json.hpp"
#include "settings/state.hpp"

namespace kestro::status_hud {
namespace {

constexpr const char* kMainWindowLabel = "main";
// The HUD's logical width, and the height from the work area's bottom edge to the HUD's top edge.
constexpr double kHudWidth = 260;
constexpr double kHudLift = 164;

// Every document of the HUD's view: the label for the page's window routing, and the attribute on which
// the page styles make html, body and the root transparent.
constexpr const char* kInitScript = R"js((function () {
  var label = "status-hud";
  if (window.__KESTRO_WINDOW_LABEL__ !== label) {
    try { window.__KESTRO_WINDOW_LABEL__ = label; } catch (error) {}
  }
  function mark() {
    if (document.documentElement) document.documentElement.setAttribute("data-window", label);
    if (document.body) document.body.setAttribute("data-window", label);
  }
  mark();
  document.addEventListener("DOMContentLoaded", mark);
})();)js";

constexpr const char* kMarkScript =
    R"js(document.documentElement.setAttribute("data-window", "status-hud");)js"
    R"js(if (document.body) document.body.setAttribute("data-window", "status-hud");)js";

void print_line(const std::string& line) {
  std::fprintf(stderr, "status hud: %s\n", line.c_str());
  std::fflush(stderr);
}

std::shared_ptr<StatusHudState> hud_state(const app::AppHandle& app) { return app.try_state<StatusHudState>(); }

std::optional<StatusHudMode> stored_mode(const app::AppHandle& app) {
  auto state = hud_state(app);
  if (!state) return std::nullopt;
  auto mode = state->mode.lock();
  if (!mode) return std::nullopt;
  return **mode;
}

void store_mode(const app::AppHandle& app, std::optional<StatusHudMode> value) {
  auto state = hud_state(app);
  if (!state) return;
  if (auto mode = state->mode.lock()) **mode = value;
}

// Whether this reveal places the HUD: once per process, or every time when the mark cannot be kept.
bool take_placement_turn(const app::AppHandle& app) {
  auto state = hud_state(app);
  if (!state) return true;
  auto positioned = state->positioned.lock();
  if (!positioned) return true;
  const bool placed_before = **positioned;
  **positioned = true;
  return !placed_before;
}

// A hide that came in after a show posted its work: the HUD stays hidden. Without the state (or with
// its lock broken) nothing tells, and the show goes ahead.
bool hidden_meanwhile(const app::AppHandle& app) {
  auto state = hud_state(app);
  if (!state) return false;
  auto mode = state->mode.lock();
  return mode && !**mode;
}

void emit_mode(app::AppHandle& app, StatusHudMode mode) {
  (void)app.emit(kStateEvent, Json(std::string(app::status_hud_mode_text(mode))).dump());
}

std::optional<platform::Monitor> monitor_of(platform::ShellWindow* window) {
  if (!window) return std::nullopt;
  auto monitor = window->current_monitor();
  if (!monitor) return std::nullopt;
  return *monitor;
}

std::optional<platform::Monitor> placement_monitor(platform::Shell& shell, platform::ShellWindow& hud) {
  // The main window counts even while it is hidden: the HUD goes where the user last had it.
  if (auto monitor = monitor_of(shell.window(kMainWindowLabel).get())) return monitor;
  if (auto monitor = monitor_of(&hud)) return monitor;
  auto monitors = shell.available_monitors();
  if (!monitors || monitors->empty()) return std::nullopt;
  return monitors->front();
}

std::int32_t clamp_to_i32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

void recover_and_reveal(app::AppHandle& app) {
  auto shell = app::shell_of(app);
  if (!shell) return;
  auto window = shell->window(kWindowLabel);
  if (!window) {
    auto built = create_window(app);
    if (!built) {
      print_line("failed to recover window: " + built.error());
      return;
    }
    window = *built;
  }
  // A hide that came in since the show was posted wins.
  if (auto mode = stored_mode(app)) reveal_window(app, *window, *mode);
}

// The monitor queries of a placement wait for the main thread when made from another one, and the
// caller of a show may hold what the main thread is waiting for: off the main thread the placement is
// posted there, ahead of the window requests that follow it.
void place_from_any_thread(app::AppHandle& app, platform::ShellWindow& window) {
  if (app.is_main_thread()) {
    position_window(app, window);
    return;
  }
  auto posted = app.run_on_main_thread([&app] {
    auto shell = app::shell_of(app);
    if (auto hud = shell ? shell->window(kWindowLabel) : nullptr) position_window(app, *hud);
  });
  if (!posted) print_line("failed to schedule placement: " + posted.error());
}

}  // namespace

void setup(app::AppHandle& app) {
  app.manage(std::make_shared<StatusHudState>());
  if (auto built = create_window(app); !built) print_line("failed to pre-create window: " + built.error());
}

void show(app::AppHandle& app, StatusHudMode mode) {
  if (auto settings = app.try_state<settings::SettingsState>()) {
    if (!settings->snapshot().general.show_status_overlay) {
      hide(app);
      return;
    }
  }
  store_mode(app, mode);
  auto shell = app::shell_of(app);
  if (!shell) return;
  if (auto window = shell->window(kWindowLabel)) {
    reveal_window(app, *window, mode);
    return;
  }
  auto posted = app.run_on_main_thread([&app] { recover_and_reveal(app); });
  if (!posted) print_line("failed to schedule window recovery: " + posted.error());
}

void hide(app::AppHandle& app) {
  store_mode(app, std::nullopt);
  auto shell = app::shell_of(app);
  if (!shell) return;
  if (auto window = shell->window(kWindowLabel)) (void)window->hide();
}

void reconcile_settings(app::AppHandle& app) {
  auto settings = app.try_state<settings::SettingsState>();
  if (settings && !settings->snapshot().general.show_status_overlay) hide(app);
}

std::optional<StatusHudMode> status_hud_state(app::AppHandle& app) { return stored_mode(app); }

platform::WindowOptions window_options(app::AppHandle& app) {
  platform::WindowOptions options;
  options.label = kWindowLabel;
  options.page = "index.html?window=status-hud";
  options.title = "Kestro Status";
  options.inner_size = {kHudWidth, 68};
  options.resizable = false;
  options.decorations = false;
  options.transparent = true;
  options.always_on_top = true;
  options.visible_on_all_workspaces = true;
  options.visible = false;
  options.focused = false;
  options.focusable = false;
  options.skip_taskbar = true;
  options.init_scripts = {kInitScript};
  options.on_page_load = [&app](platform::ShellWindow& window, platform::PageLoadEvent event, const std::string&) {
    on_page_load(app, window, event);
  };
  return options;
}

Result<std::shared_ptr<platform::ShellWindow>> create_window(app::AppHandle& app) {
  auto shell = app::shell_of(app);
  if (!shell) return fail("no desktop shell");
  return shell->create_window(window_options(app));
}

void on_page_load(app::AppHandle& app, platform::ShellWindow& window, platform::PageLoadEvent event) {
  if (event != platform::PageLoadEvent::Finished) return;
  auto mode = stored_mode(app);
  if (!mode) return;
  (void)window.evaluate_script(kMarkScript);
  show_without_activation(app);
  emit_mode(app, *mode);
}

void reveal_window(app::AppHandle& app, platform::ShellWindow& window, StatusHudMode mode) {
  // The placement lock is released before the placement.
  if (take_placement_turn(app)) place_from_any_thread(app, window);
  (void)window.set_focusable(false);
  (void)window.set_ignore_cursor_events(false);
  (void)window.evaluate_script(kMarkScript);
  show_without_activation(app);
  emit_mode(app, mode);
}

void position_window(app::AppHandle& app, platform::ShellWindow& window) {
  auto shell = app::shell_of(app);
  if (!shell) return;
  auto monitor = placement_monitor(*shell, window);
  if (!monitor) return;
  (void)window.set_position(placement(*monitor));
}

platform::PhysicalPosition placement(const platform::Monitor& monitor) {
  const double scale = monitor.scale_factor > 0 ? monitor.scale_factor : 1.0;
  const auto width = static_cast<std::int64_t>(std::lround(kHudWidth * scale));
  const auto lift = static_cast<std::int64_t>(std::lround(kHudLift * scale));
  const auto& area = monitor.work_area;
  const std::int64_t x = area.position.x + std::max<std::int64_t>(0, (static_cast<std::int64_t>(area.size.width) - width) / 2);
  const std::int64_t y = std::max<std::int64_t>(area.position.y, area.position.y + static_cast<std::int64_t>(area.size.height) - lift);
  return {clamp_to_i32(x), clamp_to_i32(y)};
}

void show_without_activation(app::AppHandle& app) {
  auto posted = app.run_on_main_thread([&app] {
    if (hidden_meanwhile(app)) return;
    auto shell = app::shell_of(app);
    auto window = shell ? shell->window(kWindowLabel) : nullptr;
    auto handle = window ? window->native_handle() : Result<platform::NativeHandle>(fail("no window"));
    if (!handle) {
      print_line("native window unavailable");
      return;
    }
    if (handle->kind == platform::NativeHandleKind::None) {
      print_line("native window is null");
      return;
    }
    if (auto shown = window->show_without_activation(); !shown) print_line("non-activating show failed: " + shown.error());
  });
  if (!posted) print_line("non-activating show failed: " + posted.error());
}

}  // namespace kestro::status_hud
