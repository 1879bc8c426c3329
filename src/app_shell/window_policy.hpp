#pragma once
// Which windows the user works in, and what follows from it: closing the main or settings window hides
// it (the application keeps running until Quit, a system exit request or a restart), the shell marks the
// windows it hid, and the activation policy is accessory (menu-bar only) exactly while the icon is shown
// and no user-facing window is active. While no tray host shows the icon, a closed window is minimised
// instead, so that the window list, the task switcher and a launcher lead back to the application. The
// run events of the shell's loop are handled here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "app/json.hpp"
#include "app/result.hpp"
#include "app/window_labels.hpp"
#include "platform/shell.hpp"

namespace kestro::app_shell {

inline constexpr const char* kOpenStepEvent = "setup://open-step";

// "main" and "settings", in this order.
bool is_user_facing(std::string_view label);

// What the activity check learns of one user-facing window that exists.
struct WindowActivity {
  std::string label;
  bool visible = false;
  bool minimized = false;
  bool marked_hidden = false;
  // Minimised by a close while no tray host showed the icon: closed too.
  bool minimised_for_close = false;
  // Not closed (marked hidden, or minimised for a close), and visible or minimized.
  bool active() const { return !marked_hidden && !minimised_for_close && (visible || minimized); }
};

// Nothing for a window that does not exist; a failed query reads as false.
std::optional<WindowActivity> window_activity(app::AppHandle& app, std::string_view label);
bool active_user_facing_window_exists(app::AppHandle& app);

void mark_user_facing_window_hidden(app::AppHandle& app, std::string_view label, bool hidden);
bool user_facing_window_is_marked_hidden(app::AppHandle& app, std::string_view label);

// Shows the icon, forces its visual again and sets the activation policy. Any thread.
void reconcile_runtime(app::AppHandle& app);
// The two hooks around showing a user-facing window. Any thread.
void prepare_user_facing_window_show(app::AppHandle& app, std::string_view label);
void reconcile_after_user_facing_window_show(app::AppHandle& app, std::string_view label);
// Hides a user-facing window in place of closing it.
void hide_user_facing_window(app::AppHandle& app, std::string_view label, platform::ShellWindow& window);
// Minimises a user-facing window in place of closing it, into the window list even when it was hidden;
// false when it could not (the window is left as it was).
bool minimise_user_facing_window(app::AppHandle& app, std::string_view label, platform::ShellWindow& window);
// A close of a user-facing window: hidden while a tray host shows the icon, minimised otherwise (hidden
// when that fails, as without a window manager).
void close_user_facing_window(app::AppHandle& app, std::string_view label, platform::ShellWindow& window);
// The tray host came or went: with one, the windows a close minimised are hidden (those the user brought
// back stay); without, the windows the shell hid are minimised into the window list. Main thread.
void follow_tray_host(app::AppHandle& app);
// Shows, unminimises and focuses the main window between the two show hooks; false when there is none.
// Main thread.
bool show_main_window(app::AppHandle& app);
// A shortcut press while the engine is idle: the settings window steps aside (hidden, or minimised while
// no tray host shows the icon). Any thread; the work is posted to the main thread.
void hide_settings_before_shortcut_dictation(app::AppHandle& app);

// The run-event handler of the shell's loop. Main thread.
// A later start without a link (a launcher, or `kestro` typed again): the window in use comes forward as
// on reopen; with none in use (both closed, the application in the tray), the main window is shown and
// focused. Main thread.
void bring_forward_on_later_start(app::AppHandle& app);

void handle_run_event(app::AppHandle& app, platform::RunEvent& event);

// Setup steps 1 to 5 and 7 to 9.
bool is_setup_step(std::uint32_t step);
// Posts the step's opening in the main window; fails for an unknown step or when it cannot be posted.
Status open_setup_step(app::AppHandle& app, std::uint8_t step);
// The body of the command "open_model_setup": the model step, null once posted.
Result<Json> open_model_setup(app::AppHandle& app);

}  // namespace kestro::app_shell
