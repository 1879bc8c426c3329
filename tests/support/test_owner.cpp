/*
 * Assembles a headless application that acts as settings owner for a config directory. It takes
 * the owner lock, loads the settings and registers the engine, optional updater, dictation, a
 * shortcut on a fake hotkey layer and a recording event sink, and starts the settings IPC server
 * last. Tests reach each part through the accessors.
 */
#include "test_owner.hpp"

#include <iostream>

#include "engine/control.hpp"
#include "engine/state.hpp"
#include "model_download/store.hpp"
#include "settings/state.hpp"
#include "shortcut/shortcut.hpp"
#include "settings_sync/owner_lock.hpp"
#include "updater/phase.hpp"
#include "updater/triggers.hpp"

namespace kestro::testing {

Result<std::unique_ptr<TestOwner>> TestOwner::start(const std::filesystem::path& config_dir,
                                                    std::optional<TestOwnerUpdater> updater) {
  auto lock = settings_sync::SettingsOwnerLock::acquire(config_dir);
  KESTRO_TRY(lock);
  auto owner = std::unique_ptr<TestOwner>(new TestOwner());
  owner->app_ = std::make_shared<app::HeadlessApp>(app::HeadlessApp::Options{{config_dir, config_dir}});
  auto state = settings::SettingsState::load(config_dir / settings::kSettingsFileName);
  owner->app_->manage(std::make_shared<settings::SettingsState>(std::move(state)));
  // Handing the lock to the application keeps it held for the application's lifetime.
  owner->app_->manage(std::make_shared<settings_sync::SettingsOwnerLock>(std::move(*lock)));
  model_download::init(*owner->app_);
  owner->app_->manage(std::make_shared<engine::EngineState>());
  if (updater) {
    app::HeadlessApp& handle = *owner->app_;
    // A given facility is used as is; otherwise the Linux one is built from the updater
    // configuration and the recorded arguments.
    auto facility = updater->facility ? updater->facility
                                      : platform::linux_self_update(updater::self_update_options(
                                            updater->config, updater->arguments));
    handle.manage<platform::SelfUpdate>(facility);
    handle.manage(std::make_shared<updater::UpdaterConfig>(updater->config));
    handle.manage(std::make_shared<updater::UpdaterRuntimeState>());
    updater::install_updater_port(handle);
    if (updater->exec_on_restart) {
      // The handler holds its own reference to the facility; the streams are flushed because
      // executing the bundle replaces the process and would lose buffered output.
      handle.set_restart_handler([facility] {
        std::fflush(stdout);
        std::fflush(stderr);
        facility->exec_installed_bundle();
      });
    }
  }
  engine::install_dictation_port(*owner->app_);
  owner->hotkeys_ = std::make_shared<platform::FakeHotkeyLayer>();
  app::AppHandle& app = *owner->app_;
  // Pressing the shortcut toggles dictation on this application.
  shortcut::setup(app, owner->hotkeys_, shortcut::press_actions_for(app, [&app] { engine::request_toggle(app); }),
                  std::cerr);
  owner->events_ = std::make_shared<app::RecordingEventSink>();
  owner->app_->add_event_sink(owner->events_);
  // The server starts only after every other state is registered, and is then registered itself.
  auto server = settings_sync::SettingsIpcServer::start(owner->app_, config_dir);
  KESTRO_TRY(server);
  owner->server_ = *server;
  owner->app_->manage(owner->server_);
  return owner;
}

TestOwner::~TestOwner() {
  // The owner's own reference to the server is dropped before the application's.
  server_.reset();
  // The registered server goes with the application's states.
  app_.reset();
}

}  // namespace kestro::testing
