/*
 * Drives an update from offered to installed through the updater phase: `run_download` moves
 * Available through Downloading to Ready, and `install_staged` reserves the idle engine, moves
 * Ready or RestartPending to Installing and hands the archive to the component. The phase changes
 * only under its lock, the download and the install run with no lock held, and each change is
 * announced afterwards. The engine reservation sits in the runtime state's slot, so it outlives
 * the call until a failed install or `mark_restart_pending` releases it.
 */
#include "updater/install.hpp"

#include "engine/state.hpp"
#include "updater/check.hpp"

namespace kestro::updater {

// Set by the exchange in `run_download`, so a second download started meanwhile is refused with
// `kUpdateInProgress` instead of waiting.
std::atomic<bool> INSTALL_IN_FLIGHT{false};

namespace {

using P = UpdaterPhase;

// Clears the download flag on every way out of `run_download`, unwinding included.
struct InFlightRelease {
  ~InFlightRelease() { INSTALL_IN_FLIGHT.store(false, std::memory_order_release); }
};

// `build_updater` may succeed with no component at all, which becomes a failure here.
Result<std::unique_ptr<platform::Updater>> component(app::AppHandle& app) {
  auto updater = build_updater(app);
  KESTRO_TRY(updater);
  if (!*updater) return fail("no update feed is configured");
  return std::move(*updater);
}

Result<platform::UpdateArchive> download_archive(app::AppHandle& app, const platform::UpdateRelease& release) {
  auto updater = component(app);
  KESTRO_TRY(updater);
  // The progress and completion callbacks do nothing; only the returned archive or error is used.
  return (*updater)->download(release, [](std::size_t, std::optional<std::uint64_t>) {}, [] {});
}

Status install_archive(app::AppHandle& app, const StagedUpdate& staged) {
  auto updater = component(app);
  KESTRO_TRY(updater);
  return (*updater)->install(staged.update, staged.archive);
}

// What `install_staged` takes out of the phase: the staged update, or only the version of one that is
// already installed and waits for its restart.
struct TakenForInstall {
  std::optional<StagedUpdate> staged;
  UpdateCheck snapshot;
};

// Runs under the phase lock: a Ready phase gives up its staged update and a RestartPending phase
// only its version, so the caller skips the component install in that case; any other phase is
// left as it is and gives nothing.
std::optional<TakenForInstall> take_for_install(UpdaterRuntimeState& state) {
  auto phase = state.lock_phase();
  TakenForInstall taken;
  if (auto* ready = std::get_if<P::Ready>(&phase->value)) {
    taken.staged = std::move(ready->staged);
    phase->value = P::Installing{taken.staged->update.version};
  } else if (auto* pending = std::get_if<P::RestartPending>(&phase->value)) {
    phase->value = P::Installing{std::move(pending->version)};
  } else {
    return std::nullopt;
  }
  taken.snapshot = phase_snapshot(*phase);
  return taken;
}

// The guard is moved out so that it is destroyed only after the reservation lock has been
// released; an empty slot leaves nothing to drop.
void release_reservation(UpdaterRuntimeState& state) {
  UpdaterRuntimeState::Reservation released;
  {
    auto reservation = state.lock_reservation();
    if (*reservation) released.emplace(std::move(**reservation));
    reservation->reset();
  }
  // The guard, dropped here, returns the engine to idle.
}

}  // namespace

bool engine_busy(app::AppHandle& app) {
  auto engine = app.try_state<engine::EngineState>();
  return engine && engine::phase_is_active(engine->phase()->load());
}

// The busy check and the flag come before the phase is read, so a refused call leaves the phase
// unchanged; an update that is already staged is returned without a new download.
Result<UpdateCheck> run_download(app::AppHandle& app) {
  if (engine_busy(app)) return fail(kDictationInProgress);
  if (INSTALL_IN_FLIGHT.exchange(true, std::memory_order_acq_rel)) return fail(kUpdateInProgress);
  InFlightRelease clear_flag;

  std::optional<platform::UpdateRelease> release;
  UpdateCheck snapshot;
  {
    auto phase = runtime_state(app).lock_phase();
    if (phase->is<P::Ready>()) return phase_snapshot(*phase);
    auto* available = std::get_if<P::Available>(&phase->value);
    if (!available) return fail(kNothingToDownload);
    release = std::move(available->update);
    phase->value = P::Downloading{release->version};
    snapshot = phase_snapshot(*phase);
  }
  announce(app, snapshot);

  auto archive = download_archive(app, *release);
  if (!archive) {
    std::string text = wrap_error("update download failed", archive.error());
    replace_phase(app, P{P::Error{text}});
    return fail(std::move(text));
  }
  return replace_phase(app, P{P::Ready{StagedUpdate{std::move(*release), std::move(*archive)}}});
}

Status install_staged(app::AppHandle& app) {
  auto engine = app.try_state<engine::EngineState>();
  if (!engine) return fail("engine state is not registered");
  // Only an idle engine can be reserved; from then on the guard gives it back when dropped, unless
  // it is moved into the reservation slot below.
  if (!engine::compare_and_swap_phase(*engine->phase(), engine::EnginePhase::Idle,
                                      engine::EnginePhase::ReservedForUpdate)) {
    return fail(kDictationInProgress);
  }
  engine::PhaseGuard guard(engine->phase());
  UpdaterRuntimeState& state = runtime_state(app);
  auto taken = take_for_install(state);
  if (!taken) return fail(kNothingStaged);  // the guard returns the engine to idle
  {
    auto reservation = state.lock_reservation();
    reservation->emplace(std::move(guard));
  }
  announce(app, taken->snapshot);
  // A restart-pending update is already installed, so success here keeps the engine reserved
  // without installing again.
  if (!taken->staged) return {};

  auto installed = install_archive(app, *taken->staged);
  if (installed) return {};
  release_reservation(state);
  std::string text = wrap_error("update install failed", installed.error());
  replace_phase(app, P{P::Error{text}});
  return fail(std::move(text));
}

// Whether another operation has the updater (a check, a download or an install under way): a report of
// what it is doing then is no answer to whether an update is available.
bool in_progress(const UpdateCheck& state) {
  return state.status == "checking" || state.status == "downloading" || state.status == "installing";
}

// A restart-pending update also reports "ready" and returns at once; a check runs only when
// nothing is available yet, and a check result still in progress means another caller took the
// updater in between.
Status ensure_ready(app::AppHandle& app) {
  const UpdateCheck state = current_state(app);
  if (state.status == "ready") return {};
  if (in_progress(state)) return fail(kUpdateInProgress);
  if (state.status != "available") {
    auto checked = run_check(app);
    KESTRO_TRY(checked);
    if (in_progress(*checked)) return fail(kUpdateInProgress);
    if (checked->status != "available") return fail(kNoUpdateAvailable);
  }
  auto downloaded = run_download(app);
  KESTRO_TRY(downloaded);
  return {};
}

Status install_update_from_owner(app::AppHandle& app) {
  KESTRO_TRY(ensure_ready(app));
  return install_staged(app);
}

void mark_restart_pending(app::AppHandle& app) {
  UpdaterRuntimeState& state = runtime_state(app);
  // The engine is freed first; only an Installing phase becomes RestartPending, and any other
  // phase is announced unchanged.
  release_reservation(state);
  UpdateCheck snapshot;
  {
    auto phase = state.lock_phase();
    if (auto* installing = std::get_if<P::Installing>(&phase->value)) {
      phase->value = P::RestartPending{std::move(installing->version)};
    }
    snapshot = phase_snapshot(*phase);
  }
  announce(app, snapshot);
}

void restart_application(app::AppHandle& app) { app.request_restart(); }

}  // namespace kestro::updater
