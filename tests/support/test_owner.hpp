#pragma once
// A settings owner without windows: the desktop start-up's owner steps (lock, settings state, socket
// server) on the headless application handle, so that tests and the reliability script can drive the real
// headless host against a live owner.

#include <filesystem>
#include <memory>

#include "app/headless_app.hpp"
#include "app/result.hpp"
#include "platform/fake_hotkey.hpp"
#include "settings_sync/server.hpp"

namespace kestro::testing {

class TestOwner {
 public:
  // Waits for the owner lock in `config_dir`, loads the settings, registers the engine state and the
// shortcut (on a fake hotkey layer) and starts serving. Every event is recorded.
  static Result<std::unique_ptr<TestOwner>> start(const std::filesystem::path& config_dir);
  ~TestOwner();

  app::HeadlessApp& app() { return *app_; }
  settings_sync::SettingsIpcServer& server() { return *server_; }
  app::RecordingEventSink& events() { return *events_; }
  platform::FakeHotkeyLayer& hotkeys() { return *hotkeys_; }

 private:
  std::shared_ptr<app::HeadlessApp> app_;
  std::shared_ptr<settings_sync::SettingsIpcServer> server_;
  std::shared_ptr<app::RecordingEventSink> events_;
  std::shared_ptr<platform::FakeHotkeyLayer> hotkeys_;
};

}  // namespace kestro::testing
