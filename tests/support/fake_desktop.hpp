#pragma once
// The desktop application handle over the recording fake shell: the fake's main thread is the main
// thread, events go to the fake's views, exit and restart take the fake's paths. The shell's own port
// (engine notices, window hooks) is installed, with a status HUD that does nothing, and the updater's
// state is registered (idle).

#include <functional>
#include <memory>

#include "app/desktop_app.hpp"
#include "platform/fake_shell.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace kestro::testing {

class FakeDesktop {
 public:
  FakeDesktop();
  ~FakeDesktop();

  // Starts the fake's loop with the window policy's run-event handler.
  void start();
  // Runs `job` on the main thread and waits for it.
  void on_main(const std::function<void()>& job);

  TempDir dirs;
  std::shared_ptr<platform::FakeShell> shell = std::make_shared<platform::FakeShell>();
  app::DesktopApp app;
};

}  // namespace kestro::testing
