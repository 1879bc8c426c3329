/*
 * Builds a headless application in a temporary folder holding every state the updater looks up,
 * with the recording ports logging shell calls and events, and lets tests set and read the engine
 * and updater phases and count what was recorded. The fake facility is always made, even when a
 * test hands in a real one, so the destructor can release its downloads unconditionally. Free
 * helpers turn bytes into an update archive file and back, and make a release record.
 */
#include "support/updater_rig.hpp"

#include <stdexcept>

#include <thread>

#include "updater/triggers.hpp"

namespace kestro::testing {

UpdaterRig::UpdaterRig(UpdaterRigOptions options) {
  app_ = std::make_shared<app::HeadlessApp>(app::HeadlessApp::Options{{dir_.path(), dir_.path()}});
  // The real updater port first: the recording ports would otherwise stand in for it.
  updater::install_updater_port(*app_);
  ports_ = install_recording_ports(*app_);
  app_->manage(std::make_shared<settings::SettingsState>(dir_ / "settings.json", options.settings));
  engine_ = std::make_shared<engine::EngineState>();
  app_->manage(engine_);
  state_ = std::make_shared<updater::UpdaterRuntimeState>();
  app_->manage(state_);
  app_->manage(std::make_shared<updater::UpdaterConfig>(options.config));
  fake_ = std::make_shared<platform::FakeSelfUpdate>();
  // An empty `options.facility` falls back to the fake; either way `fake_` stays valid for
  // `fake()` and the destructor.
  app_->manage<platform::SelfUpdate>(options.facility ? options.facility : fake_);
}

UpdaterRig::~UpdaterRig() {
  // Downloads are released before the application handle is dropped.
  fake_->release_downloads();
  app_.reset();
}

void UpdaterRig::set_engine_phase(std::uint8_t value) { engine_->phase()->store(value); }
std::uint8_t UpdaterRig::engine_phase() const { return engine_->phase()->load(); }

void UpdaterRig::set_phase(updater::UpdaterPhase phase) { *state_->lock_phase() = std::move(phase); }

std::string UpdaterRig::status() { return updater::current_state(*app_).status; }

// Keeps only lines of the form "event <name> <payload>" for the state-changed event and strips
// that prefix, so "event updater-state-changed {...}" yields "{...}"; other events and calls are
// skipped.
std::vector<std::string> UpdaterRig::updater_events() const {
  std::vector<std::string> payloads;
  for (const auto& line : ports_->log()) {
    const std::string prefix = std::string("event ") + updater::kUpdaterStateChangedEvent + " ";
    if (line.starts_with(prefix)) payloads.push_back(line.substr(prefix.size()));
  }
  return payloads;
}

// Counts only calls recorded exactly as "refresh_menu"; clear_log resets the count to zero.
int UpdaterRig::menu_refreshes() const {
  int n = 0;
  for (const auto& call : ports_->calls()) n += call == "refresh_menu" ? 1 : 0;
  return n;
}

void UpdaterRig::clear_log() { ports_->clear(); }

// The file is created under the system temporary directory; any failure throws with the facility's
// error text.
platform::UpdateArchive archive_of(std::string_view bytes) {
  auto archive = platform::UpdateArchive::holding(
      std::filesystem::temp_directory_path(),
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  if (!archive) throw std::runtime_error("archive_of: " + archive.error());
  return std::move(*archive);
}

std::string bytes_of(const platform::UpdateArchive& archive) {
  std::string bytes;
  // Pieces are appended in the order the archive hands them over; returning an empty Status lets
  // the walk go on.
  auto read = archive.for_each_piece([&](std::span<const std::uint8_t> piece) -> Status {
    bytes.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    return {};
  });
  if (!read) throw std::runtime_error("bytes_of: " + read.error());
  return bytes;
}

platform::UpdateRelease release(std::string version, std::optional<std::string> notes) {
  platform::UpdateRelease record;
  // The URL is built before `version` is moved into the record below; swapping these lines would
  // build it from a moved-from string.
  record.url = "https://updates.kestro.app/download/kestro-" + version + ".tar.gz";
  // Every release gets the same fixed base64 text as its signature.
  record.signature = "c2lnbmF0dXJl";
  record.version = std::move(version);
  record.notes = std::move(notes);
  return record;
}

}  // namespace kestro::testing
