#pragma once
// A settings owner without windows: the desktop start-up's owner steps (lock, settings state, socket
// server) on the headless application handle, so that tests and the reliability script can drive the real
// headless host against a live owner.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/headless_app.hpp"
#include "app/result.hpp"
#include "platform/fake_hotkey.hpp"
#include "platform/update_component.hpp"
#include "settings_sync/server.hpp"
#include "updater/config.hpp"

namespace kestro::testing {

// The updater of a test owner: its configuration and self-update facility (the Linux one over the
// backend module when none is given, with `arguments` as the process's original arguments).
struct TestOwnerUpdater {
  updater::UpdaterConfig config;
  std::shared_ptr<platform::SelfUpdate> facility;
  std::vector<std::string> arguments;
  // A restart flushes the standard streams and executes the installed bundle; otherwise it is only
  // counted.
  bool exec_on_restart = false;
};

class TestOwner {
 public:
  // Waits for the owner lock in `config_dir`, loads the settings, registers the engine state, the
  // updater (when given) and the shortcut (on a fake hotkey layer) and starts serving. Every event is
  // recorded.
  static Result<std::unique_ptr<TestOwner>> start(const std::filesystem::path& config_dir,
                                                  std::optional<TestOwnerUpdater> updater = std::nullopt);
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
