#include "support/fake_desktop.hpp"

#include <chrono>
#include <future>
#include <thread>

#include "app_shell/window_policy.hpp"
#include "lib/desktop_shell_port.hpp"
#include "updater/phase.hpp"

namespace kestro::testing {

FakeDesktop::FakeDesktop()
    : app(shell, app::DesktopApp::Options{.worker_threads = 2,
                                          .blocking_threads = 2,
                                          .env = [this](const char* name) -> std::optional<std::string> {
                                            if (std::string_view(name) == "HOME") return dirs.path().string();
                                            return std::nullopt;
                                          }}) {
  // The desktop application's own port.
  app.manage<app::ShellPort>(lib::desktop_shell_port());
  // Registered before the app shell's set-up, as at start-up: the menu asks the updater for its item.
  app.manage(std::make_shared<updater::UpdaterRuntimeState>());
}

FakeDesktop::~FakeDesktop() {
  app.runtime().shutdown();
  shell->drain();
}

void FakeDesktop::start() {
  shell->start([this](platform::RunEvent& event) { app_shell::handle_run_event(app, event); });
}

void FakeDesktop::on_main(const std::function<void()>& job) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  // Only the job holds the promise: a job dropped because the loop ended breaks it, and the wait ends.
  if (!shell->post([&job, done = std::move(done)] {
        job();
        done->set_value();
      })) {
    return;
  }
  finished.wait();
}

}  // namespace kestro::testing
