#pragma once
// The status HUD: a small, transparent, always-on-top window (`status-hud`) that shows while dictation
// runs whether the application is listening or transcribing. It never takes the keyboard focus, so the
// application being dictated into keeps it; it does take mouse presses, so the user can drag it. The
// setting `general.showStatusOverlay` switches it off.
//
// `show`, `hide` and `reconcile_settings` may be called from any thread; off the main thread they never
// wait for it. No lock of this module is held while a window query waits for the main thread.
// Diagnostics are single lines on standard error that begin with "status hud: "; nothing fails to the
// caller.

#include <cstdint>
#include <memory>
#include <optional>

#include "app/app_handle.hpp"
#include "app/poison_lock.hpp"
#include "app/result.hpp"
#include "app/shell_port.hpp"
#include "platform/shell.hpp"

namespace kestro::status_hud {

using app::StatusHudMode;

inline constexpr const char* kWindowLabel = "status-hud";
inline constexpr const char* kStateEvent = "status-hud://state";

// Registered once at set-up. The two parts have their own locks and are never held together.
struct StatusHudState {
  // The mode while the HUD is meant to be visible; none while hidden.
  PoisonLock<std::optional<StatusHudMode>> mode;
  // Set at the first reveal; the HUD is placed once per process and keeps its (possibly dragged) place.
  PoisonLock<bool> positioned;
};

// Registers the state and builds the window hidden (main thread).
void setup(app::AppHandle& app);
// Shows the HUD in `mode`, or hides it when the status overlay is switched off.
void show(app::AppHandle& app, StatusHudMode mode);
// Forgets the mode and hides the window; the page is told nothing.
void hide(app::AppHandle& app);
// Hides the HUD when the status overlay is now off; never shows it.
void reconcile_settings(app::AppHandle& app);
// The body of the command `status_hud_state`: the stored mode, none while hidden or when unreadable.
std::optional<StatusHudMode> status_hud_state(app::AppHandle& app);

// ---- The pieces, for the tests ----

// The window's attributes: "index.html?window=status-hud", "Kestro Status", 260 x 68, undecorated,
// transparent, always on top, on every workspace, hidden, never focused, out of the taskbar.
platform::WindowOptions window_options(app::AppHandle& app);
// Builds the window (main thread).
Result<std::shared_ptr<platform::ShellWindow>> create_window(app::AppHandle& app);
// The page-load handler: a finished load while a mode is stored shows the window and re-sends the mode.
void on_page_load(app::AppHandle& app, platform::ShellWindow& window, platform::PageLoadEvent event);
void reveal_window(app::AppHandle& app, platform::ShellWindow& window, StatusHudMode mode);
// Places the HUD at the bottom centre of the work area of the main window's monitor (else the HUD's own,
// else the first one).
void position_window(app::AppHandle& app, platform::ShellWindow& window);
// The HUD's place on `monitor`, in physical pixels. The HUD's logical size is scaled by the monitor's
// scale factor, so that it is centred at any scale.
platform::PhysicalPosition placement(const platform::Monitor& monitor);
// Posts the non-activating show of the HUD window to the main thread.
void show_without_activation(app::AppHandle& app);

}  // namespace kestro::status_hud
