#include "engine/control.hpp"

#include <cstdio>
#include <exception>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/shell_port.hpp"
#include "engine/after_dictation.hpp"
#include "engine/asr.hpp"
#include "engine/session.hpp"
#include "model_download/selection.hpp"
#include "settings/state.hpp"

namespace kestro::engine {

namespace {

using SessionHandle = std::shared_ptr<StreamingSession>;

void log_line(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

std::string task_failure_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown failure";
  }
}

// The last step of a start or a stop: Idle is stored at once (the guard will not store it again later,
// when a new start may already own the phase) and `report` is queued in the same step, so that it comes
// before anything a new start reports.
void settle_idle(EngineState& state, PhaseGuard& guard, PhaseSteps::Report report) {
  PhaseSteps& steps = *state.phase_steps();
  {
    auto step = steps.hold();
    store_phase(*state.phase(), EnginePhase::Idle);
    guard.disarm();
    steps.queue(std::move(report));
  }
  steps.deliver();
}

// The shell's notice and `engine://state` for `phase`, then the HUD in `hud` (hidden without one).
PhaseSteps::Report phase_report(app::AppHandle& app, std::string_view phase, std::optional<app::StatusHudMode> hud) {
  return [&app, phase = std::string(phase), hud] {
    app::on_engine_phase(app, phase);
    emit_state(app, StatePayload{phase, std::nullopt, std::nullopt});
    if (hud) {
      app::status_hud_show(app, *hud);
    } else {
      app::status_hud_hide(app);
    }
  };
}

// The common failure path of a start: the phase is Idle before the error is reported.
Status fail_start(app::AppHandle& app, EngineState& state, PhaseGuard& guard, const EngineError& error) {
  settle_idle(state, guard, start_error_report(app, error));
  if (error.variant() == EngineError::Variant::Capture) return fail(std::string(kMicrophoneFailureText));
  return fail(error.detail());
}

// What the checks of a start hand to the session.
struct StartPlan {
  ResolvedDictationModel model;
  settings::AfterDictationKeySettings after_dictation_key;
  std::optional<std::string> input_device;
};

EngineResult<model_download::SpeechModelSelection> select_model(app::AppHandle& app, const settings::Settings& snapshot,
                                                                const std::optional<std::filesystem::path>& root) {
  auto selection = model_download::repair_active_speech_model_selection_in(app, root);
  if (!selection) return std::unexpected(EngineError::message(wrap_error("active model selection", selection.error())));
  if (!*selection) {
    return std::unexpected(EngineError::model_unsupported_language(snapshot.dictation.active_model_id.value_or(""),
                                                                   snapshot.dictation.language));
  }
  return std::move(**selection);
}

// Takes a session left in the slot out of it and drops it (its capture stops, its worker ends by itself).
EngineResult<void> discard_stale_session(EngineState& state) {
  SessionHandle stale;
  {
    auto slot = state.session_slot().lock();
    if (!slot) return std::unexpected(EngineError::capture(kSessionStatePoisoned));
    stale = std::move(**slot);
  }
  if (stale) {
    log_line("engine: discarded stale streaming session before new start");
    stale.reset();
  }
  return {};
}

// Steps from the microphone check to the copy of the after-dictation settings.
EngineResult<StartPlan> check_start(app::AppHandle& app, EngineState& state, DictationPlatform& platform) {
  if (platform.microphone->authorization_status() != platform::kAuthorizationAuthorized) {
    return std::unexpected(EngineError::microphone_permission());
  }
  auto settings_state = app.try_state<settings::SettingsState>();
  if (!settings_state) {
    return std::unexpected(EngineError::message("active model selection: settings state is not registered"));
  }
  const settings::Settings snapshot = settings_state->snapshot();
  const auto root = platform.models_root();
  auto selection = select_model(app, snapshot, root);
  if (!selection) return std::unexpected(selection.error());
  const bool smart_turn_language = model_download::smart_turn_supports_language(selection->language);
  auto model = dictation_model_from_selection_in(root, *selection);
  if (!model) return std::unexpected(model.error());
  if (model->model.features.sample_rate <= 0)
    return std::unexpected(EngineError::model_contract("invalid sample rate"));
  if (!platform.accessibility->is_process_trusted()) return std::unexpected(EngineError::accessibility_permission());
  auto discarded = discard_stale_session(state);
  if (!discarded) return std::unexpected(discarded.error());

  StartPlan plan{std::move(*model), snapshot.features.after_dictation_key, snapshot.dictation.input_device_id};
  if (!smart_turn_language) plan.after_dictation_key.enabled = false;
  return plan;
}

// Puts the started session into the slot and moves the phase to Recording; `session` is dropped on every
// refusal, outside the locks.
Status install_session(app::AppHandle& app, EngineState& state, PhaseGuard& guard, SessionHandle session) {
  PhaseSteps& steps = *state.phase_steps();
  const std::uint64_t session_id = session->session_id();
  Status installed;
  bool poisoned = false;
  {
    // The step is taken before the slot, as the stop takes them. The reports are queued before the slot
    // is let go: a stop takes the session from the slot, so its reports of transcribing and done cannot
    // come before these and leave the HUD showing "listening".
    auto step = steps.hold();
    auto slot = state.session_slot().lock();
    if (!slot) {
      poisoned = true;
    } else if (**slot) {
      installed = fail(kAlreadyRecording);
    } else {
      **slot = session;
      if (compare_and_swap_phase(*state.phase(), EnginePhase::Starting, EnginePhase::Recording)) {
        guard.disarm();
        steps.queue(phase_report(app, kPhaseRecording, app::StatusHudMode::Listening));
      } else {
        (**slot).reset();
        installed = fail(kStartupStateChanged);
      }
    }
  }
  session.reset();  // on success the slot is the session's only owner; on a refusal the session ends here
  if (poisoned) return fail_start(app, state, guard, EngineError::capture(kSessionStatePoisoned));
  if (!installed) return installed;
  steps.deliver();
  debug_after_dictation_log("event=start_recovery session_id=" + std::to_string(session_id) +
                            " outcome=success action=none settings_opened=false");
  return {};
}

bool is_recording(EnginePhase phase) { return phase == EnginePhase::Recording || phase == EnginePhase::Processing; }

}  // namespace

Status start_dictation_blocking(app::AppHandle& app) {
  auto state = app.try_state<EngineState>();
  if (!state) return fail("engine state is not registered");
  const SharedPhase& phase = state->phase();
  PhaseSteps& steps = *state->phase_steps();
  {
    auto step = steps.hold();
    if (!compare_and_swap_phase(*phase, EnginePhase::Idle, EnginePhase::Starting)) return fail(kBusy);
    steps.queue([&app] { app::on_engine_phase(app, kPhaseStarting); });
  }
  PhaseGuard guard(phase);
  steps.deliver();

  auto platform = DictationPlatform::for_app(app);
  auto plan = check_start(app, *state, *platform);
  if (!plan) return fail_start(app, *state, guard, plan.error());
  auto session =
      StreamingSession::start(app, state->recognizer_cache(), std::move(plan->model), phase, state->phase_steps(),
                              std::move(plan->after_dictation_key), std::move(plan->input_device), platform);
  if (!session) return fail_start(app, *state, guard, session.error());
  return install_session(app, *state, guard, std::make_shared<StreamingSession>(std::move(*session)));
}

Status start_dictation(app::AppHandle& app) {
  auto started = app.runtime().spawn_blocking([&app] { return start_dictation_blocking(app); });
  try {
    return started.get();
  } catch (...) {
    const auto error =
        EngineError::capture(wrap_error("dictation startup task failed", task_failure_text(std::current_exception())));
    emit_start_error(app, error);
    return fail(std::string(kMicrophoneFailureText));
  }
}

namespace {

struct Stopping {
  PhaseGuard guard;
  SessionHandle session;
};

// The stop's first step: the move to Transcribing, the session taken out of the slot and the
// "transcribing" reports queued, all as one step of the phase. A segment's move and its reports are one
// step too, so none of them can land between this move and these reports; after them the worker's moves
// fail and it reports no phase.
Result<Stopping> take_session_for_stop(app::AppHandle& app, EngineState& state) {
  const SharedPhase& phase = state.phase();
  PhaseSteps& steps = *state.phase_steps();
  auto step = steps.hold();
  for (;;) {
    const EnginePhase current = load_phase(*phase);
    if (!is_recording(current)) {
      if (!phase_is_active(phase->load())) steps.queue([&app] { app::status_hud_hide(app); });
      return fail(kNotRecording);
    }
    if (compare_and_swap_phase(*phase, current, EnginePhase::Transcribing)) break;
  }
  PhaseGuard guard(phase);  // stores Idle before the step ends when the stop ends here

  SessionHandle session;
  {
    auto slot = state.session_slot().lock();
    if (!slot) return fail(kSessionStatePoisoned);
    session = std::move(**slot);
  }
  if (!session) {
    steps.queue([&app] { app::status_hud_hide(app); });
    return fail(kNotRecording);
  }

  steps.queue(phase_report(app, kPhaseTranscribing, app::StatusHudMode::Transcribing));
  return Stopping{std::move(guard), std::move(session)};
}

Result<Stopping> begin_stop(app::AppHandle& app, EngineState& state) {
  auto taken = take_session_for_stop(app, state);
  state.phase_steps()->deliver();
  return taken;
}

}  // namespace

Result<bool> stop_dictation_with_outcome(app::AppHandle& app, EngineState& state) {
  auto begun = begin_stop(app, state);
  if (!begun) return fail(begun.error());
  PhaseGuard guard = std::move(begun->guard);
  SessionHandle session = std::move(begun->session);

  // Not in a step of the phase: the worker takes steps for its own (failing) moves while it drains.
  auto stopping = app.runtime().spawn_blocking(
      [session = std::move(session)] { return StreamingSession::stop(std::move(*session)); });
  EngineResult<SessionSummary> stopped;
  try {
    stopped = stopping.get();
  } catch (...) {
    const std::string text = wrap_error("decode task failed", task_failure_text(std::current_exception()));
    settle_idle(state, guard, error_report(app, kKindDecode, text));
    return fail(text);
  }

  if (!stopped) {
    const std::string text = stopped.error().detail();
    settle_idle(state, guard, error_report(app, stopped.error().kind_code(), text));
    return fail(text);
  }
  if (!stopped->last_error || stopped->inserted_segments > 0) {
    settle_idle(state, guard, phase_report(app, kPhaseDone, std::nullopt));
    return false;
  }
  settle_idle(state, guard, error_report(app, stopped->last_error->kind, stopped->last_error->message));
  return true;
}

Status stop_dictation(app::AppHandle& app, EngineState& state) {
  auto stopped = stop_dictation_with_outcome(app, state);
  if (!stopped) return fail(stopped.error());
  return {};
}

Status toggle_dictation(app::AppHandle& app) {
  auto state = app.try_state<EngineState>();
  if (!state) return fail("engine state is not registered");
  switch (load_phase(*state->phase())) {
    case EnginePhase::Starting:
    case EnginePhase::Transcribing:
    case EnginePhase::ReservedForUpdate:
      return fail(kStartingOrTranscribing);
    case EnginePhase::Recording:
    case EnginePhase::Processing:
      return stop_dictation(app, *state);
    case EnginePhase::Idle:
      break;
  }
  return start_dictation(app);
}

namespace {

using Request = DictationRequests::Request;
using RequestKind = DictationRequests::Kind;

void log_toggle_failure(const Status& toggled) {
  if (!toggled) log_line("engine: toggle failed: " + toggled.error());
}

// What a run of presses that came together asks for: an even number of them, the state as it is.
Status toggle_for_presses(app::AppHandle& app, std::size_t presses) {
  if (presses % 2 == 0) return {};
  try {
    return toggle_dictation(app);
  } catch (...) {
    return fail(task_failure_text(std::current_exception()));
  }
}

// A start that fails for a shortcut press is told to the shell as well: no page asked for it and waits
// for its answer. A start refused because another one got there first is no failure.
void tell_failed_start(app::AppHandle& app, std::span<const Request> presses, bool started_from_idle,
                       const Status& toggled) {
  if (toggled || !started_from_idle || toggled.error() == kBusy) return;
  const bool from_shortcut = std::ranges::any_of(presses, [](const Request& press) { return !press.done; });
  if (from_shortcut) app::on_background_start_failure(app, toggled.error());
}

// Tells each press of a run what its toggle did; the presses without a caller of their own are written.
void report_presses(std::span<Request> presses, const Status& toggled) {
  bool logged = false;
  for (Request& press : presses) {
    if (!press.done) {
      if (!std::exchange(logged, true)) log_toggle_failure(toggled);
      continue;
    }
    try {
      press.done(toggled);
    } catch (...) {
      log_line("engine: a toggle's caller failed: " + task_failure_text(std::current_exception()));
    }
  }
}

void restart_for_language(app::AppHandle& app, EngineState& state) {
  if (!is_recording(load_phase(*state.phase()))) return;
  auto stopped = stop_dictation_with_outcome(app, state);
  if (!stopped) {
    log_line("engine: language-change stop failed: " + stopped.error());
    return;
  }
  // A session whose segments all failed has reported its error; a new one would only fail again.
  if (*stopped) return;
  auto started = start_dictation(app);
  if (!started) log_line("engine: language-change restart failed: " + started.error());
}

// Acts on the requests one at a time, each after the one before has ended; whatever fails, the requests
// after it are still acted on, and the task ends only once nothing is queued.
void act_on_requests(app::AppHandle& app, EngineState& state) {
  for (;;) {
    std::vector<Request> requests = state.dictation_requests().take();
    if (requests.empty()) return;
    for (std::size_t at = 0; at < requests.size();) {
      if (requests[at].kind == RequestKind::LanguageRestart) {
        try {
          restart_for_language(app, state);
        } catch (...) {
          log_line("engine: language-change restart failed: " + task_failure_text(std::current_exception()));
        }
        ++at;
        continue;
      }
      std::size_t end = at;
      while (end < requests.size() && requests[end].kind == RequestKind::Toggle) ++end;
      const std::span<Request> presses = std::span<Request>(requests).subspan(at, end - at);
      const bool idle = load_phase(*state.phase()) == EnginePhase::Idle;
      const Status toggled = toggle_for_presses(app, presses.size());
      tell_failed_start(app, presses, idle, toggled);
      report_presses(presses, toggled);
      at = end;
    }
  }
}

void queue_request(app::AppHandle& app, const std::shared_ptr<EngineState>& state, Request request) {
  if (!state->dictation_requests().add(std::move(request))) return;  // the task at work takes it as well
  app.runtime().spawn([&app, state] { act_on_requests(app, *state); }, "dictation requests");
}

class EngineDictationPort final : public app::DictationPort {
 public:
  void request_language_change_restart(app::AppHandle& app) override { engine::request_language_change_restart(app); }
};

Result<Json> null_on_success(const Status& status) {
  if (!status) return fail(status.error());
  return Json(nullptr);
}

}  // namespace

void request_toggle(app::AppHandle& app, std::function<void(const Status&)> done) {
  auto state = app.try_state<EngineState>();
  if (!state) {
    const Status missing = fail("engine state is not registered");
    if (done) done(missing);
    else log_toggle_failure(missing);
    return;
  }
  queue_request(app, state, Request{RequestKind::Toggle, std::move(done)});
}

void request_language_change_restart(app::AppHandle& app) {
  auto state = app.try_state<EngineState>();
  if (!state || !is_recording(load_phase(*state->phase()))) return;
  queue_request(app, state, Request{RequestKind::LanguageRestart, {}});
}

void install_dictation_port(app::AppHandle& app) {
  app.manage<app::DictationPort>(std::make_shared<EngineDictationPort>());
}

Result<Json> toggle_dictation_command(app::AppHandle& app) { return null_on_success(toggle_dictation(app)); }
Result<Json> start_dictation_command(app::AppHandle& app) { return null_on_success(start_dictation(app)); }

Result<Json> stop_dictation_command(app::AppHandle& app) {
  auto state = app.try_state<EngineState>();
  if (!state) return fail("engine state is not registered");
  return null_on_success(stop_dictation(app, *state));
}

}  // namespace kestro::engine
