#pragma once
// How the user reaches the application on a desktop that may have no tray host: what the pages learn of
// the icon's host (so that no text sends the user to an icon nobody shows), and where a start that no
// page asked for tells its failure when there is no menu to show it.

#include <string_view>

#include "app/app_handle.hpp"
#include "app/json.hpp"

namespace kestro::app_shell {

inline constexpr const char* kTrayStateEvent = "tray://state";

// {"shown": whether a tray host shows the icon now}: the answer of the command "tray_state" and the
// payload of "tray://state".
Json tray_state_record(const app::AppHandle& app);

// A tray host appeared or went away: the activation policy and the windows follow it, and every page is
// told. Main thread.
void on_tray_connection_changed(app::AppHandle& app);

// A start that no page asked for (the shortcut's) failed with `message`. While a tray host shows the
// icon, its menu's status line says so and nothing more happens; without one, a desktop notification
// tells it, and when no notification server answers, the main window comes forward (its page shows the
// failure). Any thread; returns at once.
void tell_background_start_failure(app::AppHandle& app, std::string_view message);

}  // namespace kestro::app_shell
