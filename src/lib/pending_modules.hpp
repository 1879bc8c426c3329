#pragma once
// Calls from the start-up and the command table into modules that are built on their own: the menu-bar
// icon and window policy. Each function here has the
// signature its caller needs and stands in for the module until it lands: it does nothing, or answers as
// the headless host does. Replace each by a call into its module.

#include <cstdint>
#include <optional>

#include "app/app_handle.hpp"
#include "app/json.hpp"
#include "app/result.hpp"
#include "app/shell_port.hpp"
#include "platform/shell.hpp"

namespace kestro::lib::pending {

// Set-up call: the menu-bar icon.
void app_shell_setup(app::AppHandle& app);

// The run-event handler of the window policy. Until it lands, a close of a window is turned into a hide
// (the application keeps running; only Quit, a system exit request or a restart end it).
void handle_run_event(app::AppHandle& app, platform::RunEvent& event);

// Command bodies.
Status open_setup_step(app::AppHandle& app, std::uint8_t step);

// The port the engine and the settings store call upward into the shell, for the desktop application.
std::shared_ptr<app::ShellPort> desktop_shell_port();

}  // namespace kestro::lib::pending
