/*
 * Turns the updater phase into its public report and publishes it: every report comes from
 * `phase_snapshot`, is built while the phase lock is held, and is announced only after that lock
 * is released. The runtime state is looked up on the application handle, and its absence ends the
 * process.
 */
#include "updater/phase.hpp"

#include <cstdio>
#include <cstdlib>

#include "app/shell_port.hpp"
#include "kestro/version.hpp"

namespace kestro::updater {
namespace {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

// Every report carries the running version, whatever the phase.
UpdateCheck report(std::string status, std::optional<std::string> version = std::nullopt,
                   std::optional<std::string> notes = std::nullopt) {
  return UpdateCheck{std::move(status), current_version(), std::move(version), std::move(notes)};
}

Json nullable(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

// Keys are written in insertion order, and an absent version or note becomes JSON null.
OrderedJson to_ordered_json(const UpdateCheck& check) {
  OrderedJson record = OrderedJson::object();
  record["status"] = check.status;
  record["currentVersion"] = check.current_version;
  record["availableVersion"] = nullable(check.available_version);
  record["notes"] = nullable(check.notes);
  return record;
}

UpdaterRuntimeState& runtime_state(app::AppHandle& app) {
  auto state = app.try_state<UpdaterRuntimeState>();
  if (!state) {
    std::fprintf(stderr, "state not managed for the updater runtime state\n");
    std::fflush(stderr);
    std::abort();
  }
  // Registered states live as long as the application handle.
  return *state;
}

std::string current_version() { return kVersion; }

// Ready and RestartPending both report "ready", the latter without notes, so the report does not
// tell them apart; an Error puts its message in `notes` and has no version.
UpdateCheck phase_snapshot(const UpdaterPhase& phase) {
  using P = UpdaterPhase;
  return std::visit(
      Overloaded{
          [](const P::Idle&) { return report("idle"); },
          [](const P::Checking&) { return report("checking"); },
          [](const P::Available& p) { return report("available", p.update.version, p.update.notes); },
          [](const P::Downloading& p) { return report("downloading", p.version); },
          [](const P::Ready& p) { return report("ready", p.staged.update.version, p.staged.update.notes); },
          [](const P::RestartPending& p) { return report("ready", p.version); },
          [](const P::Installing& p) { return report("installing", p.version); },
          [](const P::UpToDate&) { return report("up-to-date"); },
          [](const P::NotConfigured&) { return report("not-configured"); },
          [](const P::Error& p) { return report("error", std::nullopt, p.message); },
      },
      phase.value);
}

UpdateCheck current_state(app::AppHandle& app) {
  auto phase = runtime_state(app).lock_phase();
  return phase_snapshot(*phase);
}

void announce(app::AppHandle& app, const UpdateCheck& snapshot) {
  // When the compact form cannot be produced no event is sent, but the menu is still refreshed.
  if (auto payload = to_compact_form(to_ordered_json(snapshot))) {
    (void)app.emit(kUpdaterStateChangedEvent, std::move(*payload));
  }
  app::refresh_menu(app);
}

UpdateCheck replace_phase(app::AppHandle& app, UpdaterPhase next) {
  UpdateCheck snapshot;
  UpdaterPhase previous;
  {
    auto phase = runtime_state(app).lock_phase();
    // The old phase is kept in `previous` until the function ends, so whatever it owned is
    // destroyed after the lock is released and the snapshot announced.
    previous = std::exchange(*phase, std::move(next));
    snapshot = phase_snapshot(*phase);
  }
  announce(app, snapshot);
  return snapshot;
}

UpdateCheck notify_current_state(app::AppHandle& app) {
  UpdateCheck snapshot = current_state(app);
  announce(app, snapshot);
  return snapshot;
}

bool try_begin_check(UpdaterRuntimeState& state) {
  using P = UpdaterPhase;
  // Testing the phase and setting Checking under one lock lets only one of several concurrent
  // callers start a check.
  auto phase = state.lock_phase();
  const bool may_begin = phase->is<P::Idle>() || phase->is<P::UpToDate>() || phase->is<P::NotConfigured>() ||
                         phase->is<P::Error>();
  if (may_begin) phase->value = P::Checking{};
  return may_begin;
}

}  // namespace kestro::updater
