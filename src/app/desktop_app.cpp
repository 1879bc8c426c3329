/*
 * DesktopApp passes events, main-thread jobs, restart and exit to a shared platform shell, and
 * takes its directories from the defaults for its options' environment; it registers that shell as
 * its state, so shell_of can find it.
 */
#include "app/desktop_app.hpp"

namespace kestro::app {

DesktopApp::DesktopApp(std::shared_ptr<platform::Shell> shell, Options options)
    : shell_(std::move(shell)), options_(std::move(options)),
      runtime_(options_.worker_threads, options_.blocking_threads) {
  manage<platform::Shell>(shell_);
}

DesktopApp::~DesktopApp() {
  // The runtime stops before the states, the shell among them, are dropped.
  runtime_.shutdown();
  clear_states();
}

Status DesktopApp::emit(std::string_view event, std::string payload) { return shell_->emit(event, std::move(payload)); }

Status DesktopApp::run_on_main_thread(std::function<void()> job) { return shell_->post(std::move(job)); }

bool DesktopApp::is_main_thread() const { return shell_->is_main_thread(); }

Result<std::filesystem::path> DesktopApp::app_config_dir() const { return default_config_dir(options_.env); }

Result<std::filesystem::path> DesktopApp::app_data_dir() const { return default_data_dir(options_.env); }

void DesktopApp::request_restart() { shell_->restart(); }

void DesktopApp::request_exit(int code) { shell_->exit(code); }

// Null when no Shell is registered.
std::shared_ptr<platform::Shell> shell_of(const AppHandle& app) { return app.try_state<platform::Shell>(); }

}  // namespace kestro::app
