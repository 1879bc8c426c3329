/*
 * Decides how the main and settings windows leave and return to the screen, and whether the app
 * runs as a menu-bar accessory or a regular Dock app. Two label sets in `AppShellState`, windows
 * hidden and windows minimised by a close, feed `window_activity`. `reconcile_runtime` turns those
 * sets and the tray icon's state into the activation policy. Each show path calls
 * `prepare_user_facing_window_show` (policy Regular first), shows, then
 * `reconcile_after_user_facing_window_show`. Closing hides a window when the icon is shown and
 * minimises it otherwise. `follow_tray_host` moves closed windows between those two forms when the
 * icon appears or goes.
 */
#include "app_shell/window_policy.hpp"

#include <array>
#include <set>
#include <utility>

#include "app/desktop_app.hpp"
#include "app/diagnostics.hpp"
#include "app_shell/state.hpp"
#include "app_shell/tray.hpp"

namespace kestro::app_shell {
namespace {

// Main comes first, so reopening prefers it when both windows qualify.
constexpr std::array<const char*, 2> kUserFacing{app::kMainWindowLabel, app::kSettingsWindowLabel};
constexpr std::uint8_t kModelStep = 3;

// A failed query counts as false.
bool query(Result<bool> answer) { return answer && *answer; }

std::shared_ptr<platform::ShellWindow> find_window(app::AppHandle& app, std::string_view label) {
  auto shell = app::shell_of(app);
  return shell ? shell->window(label) : nullptr;
}

Status set_policy(app::AppHandle& app, platform::ActivationPolicy policy) {
  auto shell = app::shell_of(app);
  if (!shell) return fail("no desktop shell");
  return shell->set_activation_policy(policy);
}

// Shows the icon; true when it is shown now (on this desktop: active, and a tray host shows it).
bool make_icon_visible(app::AppHandle& app) {
  auto tray = tray_state(app);
  if (!tray) return false;
  // A failed show is printed and reported as not shown.
  if (auto shown = tray->icon->set_visible(true); !shown) {
    app::diagnostic_line("app shell: failed to reconcile tray visibility: ", shown.error());
    return false;
  }
  auto state = shell_state(app);
  const TrayVisual visual = visual_for(engine_phase(app), last_error(app).has_value());
  if (state) {
    // Applied again even when it is the cached one: the host may have shown nothing of it yet.
    write_part(state->cached_visual,
               std::optional<TrayVisual>(visual == TrayVisual::Idle ? TrayVisual::Busy : TrayVisual::Idle));
  }
  apply_tray_visual(app, visual);
  // A visible icon that is not connected still counts as not shown.
  return tray->icon->connected();
}

// "app shell: <label><what><failure>" when a step on a window failed.
void window_step(std::string_view label, std::string_view what, const Status& status) {
  if (status) return;
  app::diagnostic_line("app shell: " + std::string(label) + std::string(what), status.error());
}

// The main or settings window to bring forward on reopen: the first one that is active.
std::optional<WindowActivity> reopen_target(app::AppHandle& app) {
  for (const char* label : kUserFacing) {
    // Returns the first active window in `kUserFacing` order.
    if (auto activity = window_activity(app, label); activity && activity->active()) return activity;
  }
  return std::nullopt;
}

// Order: policy and marks prepared, unminimise only if minimised, show, focus, then the policy is
// reconciled. A failed step is printed and the rest still run.
void bring_forward(app::AppHandle& app, const WindowActivity& target) {
  auto window = find_window(app, target.label);
  if (!window) return;
  app_shell::prepare_user_facing_window_show(app, target.label);
  const std::string& label = target.label;
  if (target.minimized) window_step(label, " window unminimize on reopen failed: ", window->unminimize());
  window_step(label, " window show on reopen failed: ", window->show());
  window_step(label, " window focus on reopen failed: ", window->set_focus());
  app_shell::reconcile_after_user_facing_window_show(app, target.label);
}

void reopen(app::AppHandle& app) {
  if (auto target = reopen_target(app)) bring_forward(app, *target);
}

void close_requested(app::AppHandle& app, platform::RunEvent& event) {
  // Once an exit was requested the close goes ahead. Otherwise the close is always prevented, even
  // when the window cannot be found.
  if (exit_requested(app)) return;
  event.prevent_close();
  auto window = find_window(app, event.label);
  if (!window) return;
  if (is_user_facing(event.label)) {
    close_user_facing_window(app, event.label, *window);
  } else {
    (void)window->hide();
  }
}

void open_step_now(app::AppHandle& app, std::uint8_t step) {
  // The step number is sent as decimal text, then the main window is shown to act on it.
  app::diagnose_failure("app shell: setup recovery event failed: ", app.emit(kOpenStepEvent, std::to_string(step)));
  if (!show_main_window(app)) app::diagnostic_line("app shell: main window unavailable for setup recovery");
}

void set_minimised_for_close(app::AppHandle& app, std::string_view label, bool minimised) {
  auto state = shell_state(app);
  if (!state) return;
  auto marks = state->minimised_for_close.lock();
  if (!marks) return;
  // Unlike the hidden marks, a lock failure here is ignored silently.
  if (minimised) {
    (*marks)->emplace(label);
  } else if (auto found = (*marks)->find(label); found != (*marks)->end()) {
    (*marks)->erase(found);
  }
}

bool is_minimised_for_close(app::AppHandle& app, std::string_view label) {
  auto state = shell_state(app);
  if (!state) return false;
  auto marks = state->minimised_for_close.lock();
  return marks && (*marks)->contains(label);
}

std::set<std::string, std::less<>> take_minimised_for_close(app::AppHandle& app) {
  auto state = shell_state(app);
  if (!state) return {};
  auto marks = state->minimised_for_close.lock();
  if (!marks) return {};
  // Empties the set under the lock and returns what it held, so each mark is acted on once.
  return std::exchange(**marks, {});
}

}  // namespace

bool is_user_facing(std::string_view label) { return label == app::kMainWindowLabel || label == app::kSettingsWindowLabel; }

std::optional<WindowActivity> window_activity(app::AppHandle& app, std::string_view label) {
  auto window = find_window(app, label);
  if (!window) return std::nullopt;
  // Failed visibility or minimise queries read as false.
  return WindowActivity{std::string(label), query(window->is_visible()), query(window->is_minimized()),
                        user_facing_window_is_marked_hidden(app, label), is_minimised_for_close(app, label)};
}

bool active_user_facing_window_exists(app::AppHandle& app) {
  for (const char* label : kUserFacing) {
    if (auto activity = window_activity(app, label); activity && activity->active()) return true;
  }
  return false;
}

void mark_user_facing_window_hidden(app::AppHandle& app, std::string_view label, bool hidden) {
  // Labels other than main and settings are ignored, so the set only ever holds those two.
  if (!is_user_facing(label)) return;
  auto state = shell_state(app);
  if (!state) return;
  auto marks = state->hidden_windows.lock();
  if (!marks) {
    app::diagnostic_line("app shell: hidden window state lock poisoned");
    return;
  }
  if (hidden) {
    (*marks)->emplace(label);
  } else if (auto found = (*marks)->find(label); found != (*marks)->end()) {
    (*marks)->erase(found);
  }
}

bool user_facing_window_is_marked_hidden(app::AppHandle& app, std::string_view label) {
  auto state = shell_state(app);
  if (!state) return false;
  auto marks = state->hidden_windows.lock();
  return marks && (*marks)->contains(label);
}

void reconcile_runtime(app::AppHandle& app) {
  const bool icon_shown = make_icon_visible(app);
  // For example, icon connected and both windows hidden gives Accessory. No shown icon gives
  // Regular whatever the windows, so the app stays reachable from the Dock.
  const bool accessory = icon_shown && !active_user_facing_window_exists(app);
  app::diagnose_failure("activation policy reconcile failed: ",
                        set_policy(app, accessory ? platform::ActivationPolicy::Accessory
                                                  : platform::ActivationPolicy::Regular));
}

void prepare_user_facing_window_show(app::AppHandle& app, std::string_view label) {
  if (!is_user_facing(label)) return;
  mark_user_facing_window_hidden(app, label, false);
  set_minimised_for_close(app, label, false);
  // Regular is set before the window is shown; `reconcile_after_user_facing_window_show` may lower
  // it again.
  app::diagnose_failure("activation policy pre-promotion failed: ",
                        set_policy(app, platform::ActivationPolicy::Regular));
}

void reconcile_after_user_facing_window_show(app::AppHandle& app, std::string_view label) {
  if (!is_user_facing(label)) return;
  mark_user_facing_window_hidden(app, label, false);
  set_minimised_for_close(app, label, false);
  reconcile_runtime(app);
}

void hide_user_facing_window(app::AppHandle& app, std::string_view label, platform::ShellWindow& window) {
  // A hidden mark is set only when the hide succeeded; the policy is reconciled either way.
  window_step(label, " window unminimize before hide failed: ", window.unminimize());
  if (auto hidden = window.hide(); hidden) {
    mark_user_facing_window_hidden(app, label, true);
  } else {
    window_step(label, " window hide failed: ", hidden);
  }
  reconcile_runtime(app);
}

bool minimise_user_facing_window(app::AppHandle& app, std::string_view label, platform::ShellWindow& window) {
  auto minimised = window.minimize();
  if (minimised) {
    // On success the window leaves the hidden set and joins the minimised-for-close set, which
    // `follow_tray_host` later turns into a hide if the icon comes back.
    mark_user_facing_window_hidden(app, label, false);
    set_minimised_for_close(app, label, true);
  } else {
    window_step(label, " window minimize failed: ", minimised);
  }
  reconcile_runtime(app);
  return minimised.has_value();
}

// A close takes the window off the screen whatever happens: hidden when it cannot be minimised.
void close_user_facing_window(app::AppHandle& app, std::string_view label, platform::ShellWindow& window) {
  // Icon shown: hidden at once. No icon: minimised, falling back to hidden when minimising fails.
  if (!tray_icon_shown(app) && minimise_user_facing_window(app, label, window)) return;
  hide_user_facing_window(app, label, window);
}

void follow_tray_host(app::AppHandle& app) {
  if (tray_icon_shown(app)) {
    // A window the user brought back meanwhile stays as it is.
    for (const std::string& label : take_minimised_for_close(app)) {
      auto window = find_window(app, label);
      if (window && query(window->is_minimized())) hide_user_facing_window(app, label, *window);
    }
    return;
  }
  // With no icon, hidden windows are minimised so the window list leads back to them.
  for (const char* label : kUserFacing) {
    auto window = find_window(app, label);
    if (window && user_facing_window_is_marked_hidden(app, label)) minimise_user_facing_window(app, label, *window);
  }
}

bool show_main_window(app::AppHandle& app) {
  app_shell::prepare_user_facing_window_show(app, app::kMainWindowLabel);
  auto main = find_window(app, app::kMainWindowLabel);
  if (!main) return false;
  // Show failures are printed but do not change the result; false means only that no main window
  // exists.
  app::diagnose_failure("app shell: main window show failed: ", main->show());
  app::diagnose_failure("app shell: main window unminimize failed: ", main->unminimize());
  app::diagnose_failure("app shell: main window focus failed: ", main->set_focus());
  app_shell::reconcile_after_user_facing_window_show(app, app::kMainWindowLabel);
  return true;
}

// Runs on the shortcut's own thread, which the main thread may be waiting for (a shortcut being
// registered): the work is posted, never waited for, so no window query blocks here.
void hide_settings_before_shortcut_dictation(app::AppHandle& app) {
  if (!find_window(app, app::kSettingsWindowLabel)) return;
  constexpr const char* kFailed = "app shell: settings hide before shortcut dictation failed: ";
  auto posted = app.run_on_main_thread([&app, kFailed] {
    // Looked up again on the main thread, since the window can go between the check and the posted
    // work.
    auto settings = find_window(app, app::kSettingsWindowLabel);
    if (!settings) return;
    if (!tray_icon_shown(app)) {
      // Nothing else would lead back to it: it steps aside into the window list.
      if (query(settings->is_visible()) && !query(settings->is_minimized())) {
        minimise_user_facing_window(app, app::kSettingsWindowLabel, *settings);
      }
      return;
    }
    if (auto hidden = settings->hide(); !hidden) {
      app::diagnostic_line(kFailed, hidden.error());
      return;
    }
    // The mark is set only after a successful hide.
    mark_user_facing_window_hidden(app, app::kSettingsWindowLabel, true);
    reconcile_runtime(app);
  });
  app::diagnose_failure(kFailed, posted);
}

void bring_forward_on_later_start(app::AppHandle& app) {
  auto target = reopen_target(app);
  // Falls back to the main window even when it is not active.
  if (!target) target = window_activity(app, app::kMainWindowLabel);
  if (target) bring_forward(app, *target);
}

void handle_run_event(app::AppHandle& app, platform::RunEvent& event) {
  switch (event.kind) {
    case platform::RunEventKind::ExitRequested:
      // Records the exit so later close requests are not prevented.
      set_exit_requested(app);
      return;
    case platform::RunEventKind::CloseRequested:
      close_requested(app, event);
      return;
    case platform::RunEventKind::Reopen:
      reopen(app);
      return;
    case platform::RunEventKind::Ready:
    case platform::RunEventKind::Exit:
      return;
  }
}

// 9 and 1 are accepted; 0, 6 and 10 are refused.
bool is_setup_step(std::uint32_t step) { return step >= 1 && step <= 9 && step != 6; }

Status open_setup_step(app::AppHandle& app, std::uint8_t step) {
  if (!is_setup_step(step)) return fail("unknown setup step: " + std::to_string(step));
  // The step is checked before posting and opened on the main thread; the call returns once the
  // work is posted.
  auto posted = app.run_on_main_thread([&app, step] { open_step_now(app, step); });
  if (!posted) return fail("schedule setup recovery", posted.error());
  return {};
}

Result<Json> open_model_setup(app::AppHandle& app) {
  KESTRO_TRY(open_setup_step(app, kModelStep));
  // Returns JSON null once the step is posted.
  return Json(nullptr);
}

}  // namespace kestro::app_shell
