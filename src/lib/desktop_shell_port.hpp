#pragma once
// The port the engine and the settings store call upward into the shell, for the desktop application:
// the app shell's calls (engine notices, window policy, menu) plus the status HUD's.

#include <memory>

#include "app/shell_port.hpp"

namespace kestro::lib {

std::shared_ptr<app::ShellPort> desktop_shell_port();

}  // namespace kestro::lib
