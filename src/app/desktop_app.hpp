#pragma once
// The application handle of the desktop application: the desktop shell's main loop is the main thread,
// events go to every web view, exit and restart take the shell's paths. The shell is registered as state
// of type `platform::Shell`, so that modules reach windows, the tray and the other facilities through
// the handle they are given.
//
// The per-user directories are the platform's (the `KESTRO_CONFIG_DIR` override is read where the
// settings path is made; the desktop application has no data-directory override).

#include <memory>

#include "app/app_handle.hpp"
#include "app/paths.hpp"
#include "platform/shell.hpp"

namespace kestro::app {

class DesktopApp final : public AppHandle {
 public:
  struct Options {
    std::size_t worker_threads = 4;
    std::size_t blocking_threads = 4;
    EnvLookup env = process_env;
  };
  DesktopApp(std::shared_ptr<platform::Shell> shell, Options options);
  ~DesktopApp() override;

  Status emit(std::string_view event, std::string payload) override;
  Status run_on_main_thread(std::function<void()> job) override;
  bool is_main_thread() const override;
  Result<std::filesystem::path> app_config_dir() const override;
  Result<std::filesystem::path> app_data_dir() const override;
  void request_restart() override;
  void request_exit(int code) override;
  TaskRuntime& runtime() override { return runtime_; }

  platform::Shell& shell() { return *shell_; }

 private:
  std::shared_ptr<platform::Shell> shell_;
  Options options_;
  TaskRuntime runtime_;
};

// The shell registered on `app`, or null (the headless handle has none).
std::shared_ptr<platform::Shell> shell_of(const AppHandle& app);

}  // namespace kestro::app
