#pragma once
// Calls from the start-up and the command table into modules that are built on their own: the status
// HUD and deep links. Each function here has the signature its caller needs and stands in for the module
// until it lands: it does nothing, or answers as
// the headless host does. Replace each by a call into its module.

#include <cstdint>
#include <optional>

#include "app/app_handle.hpp"
#include "app/json.hpp"
#include "app/result.hpp"
#include "app/shell_port.hpp"
#include "platform/shell.hpp"

namespace kestro::lib::pending {

// The status HUD's state, registered by its set-up (the HUD brings the real one): no mode is shown.
struct StatusHudState {};

// Set-up calls: deep links, the status HUD.
void deep_link_setup(app::AppHandle& app);
void status_hud_setup(app::AppHandle& app);

// Command bodies.
std::optional<app::StatusHudMode> status_hud_state(app::AppHandle& app);

// The port the engine and the settings store call upward into the shell, for the desktop application.
std::shared_ptr<app::ShellPort> desktop_shell_port();

}  // namespace kestro::lib::pending
