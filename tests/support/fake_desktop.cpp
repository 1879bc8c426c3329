#include "support/fake_desktop.hpp"

#include <chrono>
#include <future>
#include <thread>

#include "app_shell/port.hpp"
#include "app_shell/window_policy.hpp"
#include "updater/phase.hpp"

namespace kestro::testing {
namespace {

class DesktopPort final : public app_shell::AppShellPort {
 public:
  void status_hud_show(app::AppHandle&, app::StatusHudMode) override {}
  void status_hud_hide(app::AppHandle&) override {}
  void status_hud_reconcile_settings(app::AppHandle&) override {}
};

}  // namespace

bool wait_until(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

FakeDesktop::FakeDesktop()
    : app(shell, app::DesktopApp::Options{.worker_threads = 2,
                                          .blocking_threads = 2,
                                          .env = [this](const char* name) -> std::optional<std::string> {
                                            if (std::string_view(name) == "HOME") return dirs.path().string();
                                            return std::nullopt;
                                          }}) {
  app.manage<app::ShellPort>(std::make_shared<DesktopPort>());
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
