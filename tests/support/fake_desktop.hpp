#pragma once
// A desktop application handle over the recording fake shell: the fake's main thread is the main thread,
// events go to the fake's views, exit and restart take the fake's paths, and the shell is registered as
// the application's `platform::Shell`. The shell's own port (engine notices, window hooks) is installed,
// with a status HUD that does nothing.

#include <memory>

#include "app/app_handle.hpp"
#include "platform/fake_shell.hpp"
#include "support/temp_dir.hpp"

namespace kestro::testing {

// Polls `condition` until it holds or ten seconds have passed; returns whether it held.
bool wait_until(const std::function<bool()>& condition);

class FakeDesktop final : public app::AppHandle {
 public:
  FakeDesktop();
  ~FakeDesktop() override;

  Status emit(std::string_view event, std::string payload) override;
  Status run_on_main_thread(std::function<void()> job) override;
  bool is_main_thread() const override;
  Result<std::filesystem::path> app_config_dir() const override;
  Result<std::filesystem::path> app_data_dir() const override;
  void request_restart() override;
  void request_exit(int code) override;
  app::TaskRuntime& runtime() override { return runtime_; }

  // Starts the fake's loop with the window policy's run-event handler.
  void start();
  // Runs `job` on the main thread and waits for it.
  void on_main(const std::function<void()>& job);

  TempDir dirs;
  std::shared_ptr<platform::FakeShell> shell = std::make_shared<platform::FakeShell>();

 private:
  app::TaskRuntime runtime_{2, 2};
};

}  // namespace kestro::testing
