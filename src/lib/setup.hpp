#pragma once
// The set-up step of the desktop application: once the shell's loop is ready and the start windows
// exist, it runs on the main thread and registers every state object in a fixed order. A failing step
// that stops start-up returns its text; the others print one line and the next step runs.

#include <functional>
#include <iosfwd>
#include <memory>

#include "app/desktop_app.hpp"
#include "app/paths.hpp"
#include "app/result.hpp"
#include "platform/hotkey.hpp"

namespace kestro::lib {

inline constexpr const char* kProbeReadyLine = "kestro-gui-launch-probe=ready";

struct SetupOptions {
  bool probe = false;
  app::EnvLookup env = app::process_env;
  // The global-shortcut layer, made when the shortcut is set up (X11 in the application).
  std::function<Result<std::shared_ptr<platform::HotkeyLayer>>()> hotkeys;
  std::ostream* diagnostics = nullptr;  // standard error when null
};

Status setup_app(const std::shared_ptr<app::DesktopApp>& app, const SetupOptions& options);

}  // namespace kestro::lib
