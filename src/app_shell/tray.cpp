/*
 * Builds the menu-bar icon and its menu, keeps them in step with the engine, and handles clicks on
 * them. `setup` registers `AppShellState`, has `create_tray` store the icon and item handles in
 * `state.tray`, and then renders once. `refresh_menu` reads the engine phase, the last error, the
 * recording clock, the pending recovery and the updater's item, then writes every changing text,
 * the enabled flags and the icon. Engine notices first update the shared error and recording
 * clock, then refresh. A recording start also begins a self-rescheduling tick that refreshes the
 * menu while recording or processing lasts.
 */
#include "app_shell/tray.hpp"

#include <array>
#include <chrono>
#include <utility>
#include <vector>

#include "app/desktop_app.hpp"
#include "app/diagnostics.hpp"
#include "app/panic_payload.hpp"
#include "app/shell_port.hpp"
#include "app_shell/reach.hpp"
#include "app_shell/window_policy.hpp"
#include "engine/after_dictation.hpp"
#include "engine/control.hpp"
#include "platform/hotkey.hpp"
#include "settings/window.hpp"
#include "shortcut/shortcut.hpp"
#include "updater/triggers.hpp"

namespace kestro::app_shell {
namespace {

using engine::EnginePhase;

// Delay between a click on the toggle item and the toggle request being queued on the task
// runtime.
constexpr auto kMenuToggleDelay = std::chrono::milliseconds(75);

// What one render puts in the menu. `toggle` is the bare action text; `refresh_menu` appends the
// shortcut hint, and `toggle_enabled` greys the item in phases that cannot be toggled.
struct MenuLines {
  std::string status;
  std::string toggle;
  bool toggle_enabled = true;
};

// Whole seconds since the recording clock was stamped, truncated (2.9 s gives 2). Both an unset
// clock and an unreadable one give 0.
std::uint64_t recording_seconds(AppShellState& state) {
  // A failed read of the clock is flattened to "no clock" by `value_or`, so the menu shows 0:00
  // rather than failing.
  const auto started = read_part(state.recording_clock).value_or(std::nullopt);
  if (!started) return 0;
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(state.now() - *started).count();
  // The clamp keeps a negative difference from wrapping to a huge unsigned value in the cast.
  return elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0;
}

// The error replaces the status text only in Recording, Processing and Idle; the three greyed
// phases ignore it. For example, Recording at 75 s with no error gives "Listening 1:15" and "Stop
// Dictation".
MenuLines menu_lines(EnginePhase phase, const std::optional<std::string>& error, std::uint64_t seconds) {
  // Called only inside the `error ?` branches, so the dereference always has a value.
  const auto error_line = [&] { return "Error: " + *error; };
  switch (phase) {
    case EnginePhase::Starting:
      return {"Starting...", "Starting...", false};
    case EnginePhase::Recording:
      return {error ? error_line() : "Listening " + format_clock(seconds), "Stop Dictation", true};
    case EnginePhase::Processing:
      return {error ? error_line() : "Processing...", "Stop Dictation", true};
    case EnginePhase::Transcribing:
      return {"Decoding...", "Decoding...", false};
    case EnginePhase::ReservedForUpdate:
      return {"Updating...", "Updating...", false};
    case EnginePhase::Idle:
      // Idle shares the fall-through return with any phase value the switch does not list.
      break;
  }
  return {error ? error_line() : "Idle", "Start Dictation", true};
}

// While a recovery is pending, the settings item names the place it will open.
std::string settings_item_text(std::optional<StartRecovery> recovery) {
  if (!recovery) return "Settings...";
  return *recovery == StartRecovery::Permissions ? "Open Permissions..." : "Open Dictation Settings...";
}

// None before the shortcut is set up, and whenever no combination could be registered.
std::optional<std::string> shortcut_in_force(const app::AppHandle& app) {
  auto shortcut = app.try_state<shortcut::ActiveShortcut>();
  if (!shortcut) return std::nullopt;
  return shortcut->in_force();
}

// Renders the optional recovery for the debug log as "None" or "Some(<name>)".
std::string recovery_field(std::optional<StartRecovery> recovery) {
  if (!recovery) return "None";
  return "Some(" + std::string(debug_name(*recovery)) + ")";
}

// The menu's layout and initial texts. `refresh_menu` overwrites status, toggle, update and
// settings; the language item keeps its text because no handle to it is stored. The ids must match
// the ones `create_tray` looks up. `add_menu_accelerators` also walks this list, so an accelerator
// added here becomes a window accelerator too.
std::vector<platform::MenuEntry> menu_entries() {
  using platform::MenuEntry;
  using platform::MenuItemSpec;
  return {
      MenuEntry::of(MenuItemSpec{kStatusItem, "Idle", false, std::nullopt}),
      MenuEntry::separator_line(),
      MenuEntry::of(MenuItemSpec{kToggleItem, "Start Dictation", true, std::nullopt}),
      MenuEntry::of(MenuItemSpec{kLanguageItem, "Language: English", false, std::nullopt}),
      MenuEntry::separator_line(),
      MenuEntry::of(MenuItemSpec{kUpdateItem, "Check for Updates\u2026", true, std::nullopt}),
      MenuEntry::of(MenuItemSpec{kSettingsItem, "Settings...", true, std::nullopt}),
      MenuEntry::separator_line(),
      MenuEntry::of(MenuItemSpec{kQuitItem, "Quit Kestro", true, "Cmd+Q"}),
  };
}

// Stores the new icon; a broken tray lock discards it.
void store_tray(AppShellState& state, TrayState tray) {
  // On failure the icon is hidden, so an icon whose handles could not be stored is not left on
  // screen unrefreshed.
  if (write_part(state.tray, std::optional<TrayState>(tray))) return;
  app::diagnostic_line("app shell: tray state lock poisoned; tray unavailable");
  (void)tray.icon->set_visible(false);
}

}  // namespace

// ---- Rules -------------------------------------------------------------------------------------------

engine::EnginePhase engine_phase(const app::AppHandle& app) {
  auto engine = app.try_state<engine::EngineState>();
  if (!engine) return EnginePhase::Idle;
  return engine::load_phase(*engine->phase());
}

// An error outranks every phase, so a failure shows on the icon even while recording.
TrayVisual visual_for(EnginePhase phase, bool error_present) {
  if (error_present) return TrayVisual::Error;
  if (phase == EnginePhase::Idle) return TrayVisual::Idle;
  if (phase == EnginePhase::Recording) return TrayVisual::Listening;
  return TrayVisual::Busy;
}

// Messages are compared exactly. An "ax" failure with any other message gets no recovery, while
// any other "mic" failure opens the dictation tab. "model" always maps to the dictation tab, and
// unknown codes to none.
std::optional<StartRecovery> recovery_for(std::string_view code, std::string_view message) {
  if (code == "ax") {
    if (message == "accessibility permission not granted") return StartRecovery::Permissions;
    return std::nullopt;
  }
  if (code == "mic") {
    if (message == "microphone permission not granted") return StartRecovery::Permissions;
    return StartRecovery::Dictation;
  }
  if (code == "model") return StartRecovery::Dictation;
  return std::nullopt;
}

// 65 gives "1:05" and 3600 gives "60:00"; the seconds are zero-padded, the minutes are not.
std::string format_clock(std::uint64_t seconds) {
  const std::uint64_t rest = seconds % 60;
  return std::to_string(seconds / 60) + ":" + (rest < 10 ? "0" : "") + std::to_string(rest);
}

namespace {

// Maps arrow keys to arrow glyphs and Escape to "Esc"; any other key name is shown unchanged.
std::string shown_key(const std::string& key) {
  if (key == "Escape") return "Esc";
  if (key == "Up") return "\u2191";
  if (key == "Down") return "\u2193";
  if (key == "Left") return "\u2190";
  if (key == "Right") return "\u2192";
  return key;
}

// The accelerator by the key names this desktop prints ("Ctrl+Super+D"), modifiers in a fixed order; a
// text the shortcut reader refuses is shown as it is stored.
std::string shown_accelerator(const std::string& accelerator) {
  auto hotkey = platform::parse_accelerator(accelerator);
  if (!hotkey) return accelerator;
  // The table order fixes the printed order whatever the stored order: "Shift+Alt+Space" prints as
  // "Alt+Shift+Space".
  constexpr std::array<std::pair<std::uint8_t, std::string_view>, 4> names{{{platform::kModControl, "Ctrl"},
                                                                            {platform::kModAlt, "Alt"},
                                                                            {platform::kModShift, "Shift"},
                                                                            {platform::kModSuper, "Super"}}};
  std::string text;
  for (const auto& [bit, name] : names) {
    if (hotkey->modifiers & bit) text.append(name).append("+");
  }
  return text + shown_key(hotkey->key);
}

}  // namespace

std::string shortcut_hint(const std::optional<std::string>& in_force) {
  if (!in_force) return {};
  return "  " + shown_accelerator(*in_force);
}

// ---- Set-up ------------------------------------------------------------------------------------------

Status create_tray(app::AppHandle& app) {
  // Both the shell state and the desktop shell must exist; either missing returns a failure, which
  // `setup` prints.
  auto state = shell_state(app);
  auto shell = app::shell_of(app);
  if (!state) return fail("app shell state is not registered");
  if (!shell) return fail("no desktop shell");

  platform::TrayOptions options;
  options.id = kTrayId;
  // `cached_visual` is not written here, so the first `apply_tray_visual` still sets the icon.
  options.icon = tray_icon_image(TrayVisual::Idle);
  options.icon_is_template = true;
  options.tooltip = "Kestro";
  options.menu = menu_entries();
  // A left click opens the menu; `handle_icon_event` also refreshes on the left-button release.
  options.menu_on_left_click = true;
  // The callbacks capture `app` by reference, so the handle must outlive the tray.
  options.on_menu_event = [&app](const std::string& id) { handle_menu_event(app, id); };
  options.on_icon_event = [&app](const platform::TrayIconEvent& event) { handle_icon_event(app, event); };
  options.on_connection_changed = [&app](bool) { on_tray_connection_changed(app); };
  auto handles = shell->create_tray(std::move(options));
  if (!handles) return fail(handles.error());

  // Handles are looked up by the ids from `menu_entries`; language and quit are not kept because
  // no render changes them.
  TrayState tray{handles->tray, handles->item(kStatusItem), handles->item(kToggleItem), handles->item(kUpdateItem),
                 handles->item(kSettingsItem)};
  // Any missing handle fails the whole creation and nothing is stored, so later refreshes find no
  // tray and return.
  if (!tray.icon || !tray.status_item || !tray.toggle_item || !tray.update_item || !tray.settings_item) {
    return fail("the tray is missing a menu item");
  }
  store_tray(*state, std::move(tray));
  return {};
}

namespace {

// The menu's key combinations work in the windows too, as an application menu's do, with or without an
// icon to hold the menu.
void add_menu_accelerators(app::AppHandle& app) {
  // Runs even when tray creation failed. Each accelerator runs the same handler as its menu click,
  // and a failed registration is printed while the loop goes on.
  auto shell = app::shell_of(app);
  if (!shell) return;
  for (const auto& entry : menu_entries()) {
    if (entry.separator || !entry.item.accelerator) continue;
    const std::string& accelerator = *entry.item.accelerator;
    app::diagnose_failure("app shell: failed to add the window accelerator " + accelerator + ": ",
                          shell->add_window_accelerator(accelerator, [&app, id = entry.item.id] { handle_menu_event(app, id); }));
  }
}

}  // namespace

void setup(app::AppHandle& app) {
  // Must come first: `create_tray`, `reconcile_runtime` and `refresh_menu` all read this state.
  app.manage(std::make_shared<AppShellState>());
  // An exception from creating the tray is caught and printed, so the accelerators, window policy
  // and first render still run.
  try {
    app::diagnose_failure("app shell: failed to create tray; keeping Dock app visible: ", create_tray(app));
  } catch (...) {
    app::diagnostic_line("app shell: panic while creating tray; keeping Dock app visible: ",
                         app::panic_payload_message(std::current_exception()));
  }
  add_menu_accelerators(app);
  // After the tray is stored, so `reconcile_runtime` can show the icon and choose the activation
  // policy from it; `refresh_menu` then fills the texts.
  reconcile_runtime(app);
  app_shell::refresh_menu(app);
}

// ---- Rendering ---------------------------------------------------------------------------------------

void apply_tray_visual(app::AppHandle& app, TrayVisual visual) {
  auto state = shell_state(app);
  if (!state) return;
  // A failed read gives no cached value, which never compares equal, so the icon is set.
  if (read_part(state->cached_visual).value_or(std::nullopt) == visual) return;
  if (auto tray = tray_state(app)) {
    (void)tray->icon->set_icon(tray_icon_image(visual), visual == TrayVisual::Idle);
    (void)tray->icon->set_title(std::nullopt);
  }
  write_part(state->cached_visual, std::optional<TrayVisual>(visual));
}

// Returns without rendering when no shell state or no tray exists. Setter failures are ignored, so
// one bad item does not stop the others. With a hint, the toggle reads e.g. "Stop Dictation
// Ctrl+Alt+Space".
void refresh_menu(app::AppHandle& app) {
  auto state = shell_state(app);
  if (!state) return;
  const EnginePhase phase = engine_phase(app);
  auto tray = tray_state(app);
  if (!tray) return;
  const auto error = last_error(app);
  const MenuLines lines = menu_lines(phase, error, recording_seconds(*state));
  // For example "Kestro - Listening 0:07".
  const std::string tooltip = "Kestro - " + lines.status;
  const auto recovery = last_recovery(app);
  const updater::UpdateMenuItem update = updater::menu_item(app);

  apply_tray_visual(app, visual_for(phase, error.has_value()));
  (void)tray->status_item->set_text(lines.status);
  (void)tray->toggle_item->set_text(lines.toggle + shortcut_hint(shortcut_in_force(app)));
  (void)tray->toggle_item->set_enabled(lines.toggle_enabled);
  (void)tray->update_item->set_text(update.text);
  (void)tray->update_item->set_enabled(update.enabled);
  (void)tray->settings_item->set_text(settings_item_text(recovery));
  (void)tray->icon->set_tooltip(tooltip);
}

// ---- Engine notices ----------------------------------------------------------------------------------

void on_engine_phase(app::AppHandle& app, std::string_view phase) {
  auto state = shell_state(app);
  // A phase past the start clears a prior error; "starting" and "error" leave it in place.
  const bool clears_error = phase == engine::kPhaseRecording || phase == engine::kPhaseProcessing ||
                            phase == engine::kPhaseTranscribing || phase == engine::kPhaseDone;
  if (state && clears_error) set_engine_error(app, std::nullopt, std::nullopt);

  // Every recording notice restamps the clock, but only a notice that finds it unset starts a tick
  // chain, so repeated notices do not stack timers.
  if (state && phase == engine::kPhaseRecording) {
    bool was_unset = false;
    // If the lock fails, `was_unset` stays false and no timer starts.
    if (auto clock = state->recording_clock.lock()) {
      was_unset = !(*clock)->has_value();
      **clock = state->now();
    }
    if (was_unset) spawn_timer(app);
  } else if (state && (phase == engine::kPhaseTranscribing || phase == engine::kPhaseDone ||
                       phase == engine::kPhaseError)) {
    write_part(state->recording_clock, std::optional<MonotonicClock::time_point>());
  }
  app_shell::refresh_menu(app);
  // Runs after the refresh, once the session ends without error.
  if (phase == engine::kPhaseDone) app::spawn_deferred_auto_download(app);
}

void on_engine_error(app::AppHandle& app, std::string_view code, std::string_view message) {
  // The recovery is derived from the same code and message, so the settings item can offer the
  // matching tab.
  set_engine_error(app, std::string(message), recovery_for(code, message));
  if (auto state = shell_state(app)) write_part(state->recording_clock, std::optional<MonotonicClock::time_point>());
  app_shell::refresh_menu(app);
  // Also runs on failure, as after "done".
  app::spawn_deferred_auto_download(app);
}

// ---- Menu and icon events ----------------------------------------------------------------------------

Status open_settings_from_menu(app::AppHandle& app) {
  const auto recovery = last_recovery(app);
  if (!recovery) return settings::open_settings_window(app);
  // Trace line for the recovery open; the wording is fixed for whoever reads this log.
  engine::debug_after_dictation_log("event=start_recovery session_id=none outcome=recovery_open recovery=" +
                                    std::string(debug_name(*recovery)) + " target=settings:" +
                                    std::string(trace_target(*recovery)) + " settings_opened=true");
  // Only schedules the opening, so the menu handler returns at once; a scheduling failure is
  // wrapped with its context.
  auto scheduled = settings::schedule_open_settings_window(app, settings_tab(*recovery));
  if (!scheduled) return fail("open settings window", scheduled.error());
  return {};
}

void handle_menu_event(app::AppHandle& app, std::string_view item_id) {
  // The exit flag is set before the exit request, so `close_requested` in the window policy lets
  // windows close instead of hiding them. Status and language ids match no branch and do nothing.
  if (item_id == kQuitItem) {
    set_exit_requested(app);
    app.request_exit(0);
  } else if (item_id == kUpdateItem) {
    updater::activate_menu_item(app);
  } else if (item_id == kSettingsItem) {
    if (auto opened = open_settings_from_menu(app); !opened) {
      // The failure appears as the menu's error line with no recovery, replacing any pending one.
      set_engine_error(app, "Settings unavailable: " + opened.error(), std::nullopt);
      app_shell::refresh_menu(app);
    }
  } else if (item_id == kToggleItem) {
    toggle_dictation_from_menu(app);
  }
}

void handle_icon_event(app::AppHandle& app, const platform::TrayIconEvent& event) {
  // Only the left button's release refreshes; other buttons and presses are ignored.
  if (event.button != platform::MouseButton::Left || event.state != platform::ButtonState::Up) return;
  app_shell::refresh_menu(app);
}

// ---- Tasks -------------------------------------------------------------------------------------------

namespace {

// Refreshes and reschedules only while the engine records or processes. The first tick that sees
// another phase ends the chain without rendering, since the phase notices render on their own.
void refresher_tick(app::AppHandle& app, std::chrono::milliseconds interval) {
  const EnginePhase phase = engine_phase(app);
  if (phase != EnginePhase::Recording && phase != EnginePhase::Processing) return;
  app_shell::refresh_menu(app);
  app.runtime().run_after(interval, [&app, interval] { refresher_tick(app, interval); });
}

}  // namespace

void spawn_timer(app::AppHandle& app) {
  auto state = shell_state(app);
  if (!state) return;
  // Counts the tick chains started.
  state->refreshers_started.fetch_add(1);
  const auto interval = state->refresh_interval;
  // The first refresh comes one interval after the start, not at once.
  app.runtime().run_after(interval, [&app, interval] { refresher_tick(app, interval); });
}

void toggle_dictation_from_menu(app::AppHandle& app) {
  // Runs after the delay on the task runtime, not on the menu's thread.
  app.runtime().run_after(kMenuToggleDelay, [&app] {
    // In the queue of the shortcut's presses: a click while a start or a stop is under way is acted on
    // after it instead of being refused.
    engine::request_toggle(app, [&app](const Status& toggled) {
      // Success clears any shown error. A failure is printed and traced but not stored as the
      // menu's error, and the menu is refreshed either way.
      if (toggled) {
        set_engine_error(app, std::nullopt, std::nullopt);
      } else {
        app::diagnostic_line("app shell: Start Dictation failed: ", toggled.error());
        engine::debug_after_dictation_log("event=start_recovery session_id=none outcome=error error=" +
                                          toggled.error() + " recovery=" + recovery_field(last_recovery(app)) +
                                          " settings_opened=false");
      }
      app_shell::refresh_menu(app);
    });
  });
}

}  // namespace kestro::app_shell
