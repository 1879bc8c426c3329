#pragma once
// The updater's one piece of state: its phase (what it is doing, with what it has obtained so far) and
// the reservation slot that holds the dictation engine at "installing an update" while an install runs.
// Everything others learn of the updater is an `UpdateCheck`: the update commands' result, the payload of
// `updater-state-changed`, the menu item's source.
//
// Locks: the phase and the reservation each sit behind their own poisonable lock; a lock left broken by a
// failed holder stops the program ("updater state mutex poisoned", "updater reservation mutex
// poisoned"). They are never held together, and never across a network operation, an install, an event
// or the menu refresh.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/app_handle.hpp"
#include "app/json.hpp"
#include "app/poison_lock.hpp"
#include "engine/state.hpp"
#include "platform/update_component.hpp"

namespace kestro::updater {

inline constexpr const char* kUpdaterStateChangedEvent = "updater-state-changed";
inline constexpr const char* kPhaseLockPoisoned = "updater state mutex poisoned";
inline constexpr const char* kReservationLockPoisoned = "updater reservation mutex poisoned";

// A downloaded update whose signature was verified, with its whole archive (in its file on disk).
struct StagedUpdate {
  platform::UpdateRelease update;
  platform::UpdateArchive archive;
};

struct UpdaterPhase {
  struct Idle {};
  struct Checking {};
  struct Available {
    platform::UpdateRelease update;
  };
  struct Downloading {
    std::string version;
  };
  struct Ready {
    StagedUpdate staged;
  };
  // Installed, but the restart did not happen.
  struct RestartPending {
    std::string version;
  };
  struct Installing {
    std::string version;
  };
  struct UpToDate {};
  struct NotConfigured {};
  struct Error {
    std::string message;
  };

  std::variant<Idle, Checking, Available, Downloading, Ready, RestartPending, Installing, UpToDate, NotConfigured,
               Error>
      value;

  template <class State>
  bool is() const {
    return std::holds_alternative<State>(value);
  }
};

// The report: members in this order, absent values written as null.
struct UpdateCheck {
  std::string status;
  std::string current_version;
  std::optional<std::string> available_version;
  std::optional<std::string> notes;
  bool operator==(const UpdateCheck&) const = default;
};

// {"status","currentVersion","availableVersion","notes"}.
OrderedJson to_ordered_json(const UpdateCheck& check);

// Registered once at start-up; a new process starts idle with an empty slot.
class UpdaterRuntimeState {
 public:
  using Reservation = std::optional<engine::PhaseGuard>;

  PoisonLock<Reservation>::Guard lock_reservation() { return reservation_.lock_or_die(kReservationLockPoisoned); }
  PoisonLock<UpdaterPhase>::Guard lock_phase() { return phase_.lock_or_die(kPhaseLockPoisoned); }

  // Tests only.
  PoisonLock<Reservation>& reservation_lock() { return reservation_; }
  PoisonLock<UpdaterPhase>& phase_lock() { return phase_; }

 private:
  PoisonLock<Reservation> reservation_;
  PoisonLock<UpdaterPhase> phase_;
};

// The registered state; a lookup before start-up registered it is a fatal error.
UpdaterRuntimeState& runtime_state(app::AppHandle& app);

// The running application's version, as every report carries it.
std::string current_version();

// The report of one phase; reads only (callers hold the phase lock for the live phase).
UpdateCheck phase_snapshot(const UpdaterPhase& phase);
UpdateCheck current_state(app::AppHandle& app);
// Replaces the phase, then (lock released) announces the new snapshot and returns it.
UpdateCheck replace_phase(app::AppHandle& app, UpdaterPhase next);
// Announces the current phase without changing it.
UpdateCheck notify_current_state(app::AppHandle& app);
// `updater-state-changed` with the snapshot (a failed delivery is ignored), then the menu refresh.
void announce(app::AppHandle& app, const UpdateCheck& snapshot);
// Idle, UpToDate, NotConfigured or Error become Checking (true); any other phase stays (false). Sends
// nothing.
bool try_begin_check(UpdaterRuntimeState& state);

}  // namespace kestro::updater
