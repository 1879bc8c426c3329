#pragma once
// An application handle with everything the updater looks up: its runtime state, the engine state, a
// settings state, an updater configuration and a self-update facility (the fake unless a test gives the
// real one), with the shell and events recorded.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/headless_app.hpp"
#include "engine/state.hpp"
#include "platform/fake_update_component.hpp"
#include "settings/state.hpp"
#include "support/eventually.hpp"
#include "support/recording_ports.hpp"
#include "support/temp_dir.hpp"
#include "updater/config.hpp"
#include "updater/phase.hpp"

namespace kestro::testing {

inline constexpr const char* kProductFeed =
    "https://updates.kestro.app/update/v1/stable/{{target}}/{{arch}}/{{current_version}}";

struct UpdaterRigOptions {
  updater::UpdaterConfig config{kProductFeed, "updates.kestro.app", "", std::nullopt, {}};
  // Absent: a fake facility.
  std::shared_ptr<platform::SelfUpdate> facility;
  settings::Settings settings;
};

class UpdaterRig {
 public:
  explicit UpdaterRig(UpdaterRigOptions options = {});
  ~UpdaterRig();

  app::HeadlessApp& app() { return *app_; }
  platform::FakeSelfUpdate& fake() { return *fake_; }
  RecordingPorts& ports() { return *ports_; }
  engine::EngineState& engine() { return *engine_; }
  updater::UpdaterRuntimeState& state() { return *state_; }
  const TempDir& dir() const { return dir_; }

  void set_engine_phase(std::uint8_t value);
  std::uint8_t engine_phase() const;
  // Puts a phase in place without announcing it.
  void set_phase(updater::UpdaterPhase phase);
  std::string status();
  // Payloads of `updater-state-changed`, in order.
  std::vector<std::string> updater_events() const;
  int menu_refreshes() const;
  void clear_log();

 private:
  TempDir dir_;
  std::shared_ptr<app::HeadlessApp> app_;
  std::shared_ptr<RecordingPorts> ports_;
  std::shared_ptr<platform::FakeSelfUpdate> fake_;
  std::shared_ptr<engine::EngineState> engine_;
  std::shared_ptr<updater::UpdaterRuntimeState> state_;
};

// An update record as a feed would offer it.
platform::UpdateRelease release(std::string version, std::optional<std::string> notes = std::nullopt);

// An archive's file holding `bytes`, as a download leaves it; and what one holds.
platform::UpdateArchive archive_of(std::string_view bytes);
std::string bytes_of(const platform::UpdateArchive& archive);

}  // namespace kestro::testing
