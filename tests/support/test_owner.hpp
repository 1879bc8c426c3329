#pragma once
// A settings owner without windows: the desktop start-up's owner steps (lock, settings state, socket
// server) on the headless application handle, so that tests and the reliability script can drive the real
// headless host against a live owner.

#include <filesystem>
#include <memory>

#include "app/headless_app.hpp"
#include "app/result.hpp"
#include "settings_sync/server.hpp"

namespace kestro::testing {

class TestOwner {
 public:
  // Waits for the owner lock in `config_dir`, loads the settings and starts serving.
  static Result<std::unique_ptr<TestOwner>> start(const std::filesystem::path& config_dir);
  ~TestOwner();

  app::HeadlessApp& app() { return *app_; }
  settings_sync::SettingsIpcServer& server() { return *server_; }

 private:
  std::shared_ptr<app::HeadlessApp> app_;
  std::shared_ptr<settings_sync::SettingsIpcServer> server_;
};

}  // namespace kestro::testing
