#pragma once
// Starting and stopping dictation through the engine phase: the ordered start with its checks, the stop
// with its drain, the toggle of the shortcut, the menu and the pages, and the restart after a change of
// the dictation language. The compare-and-swap from Idle is the only way into a start, the one to
// Transcribing the only way into a stop.
//
// The "asynchronous" operations block their calling task until done; call them from the task runtime's
// worker pool (never from its blocking pool, whose threads they wait on).

#include <functional>
#include <memory>

#include "app/app_handle.hpp"
#include "app/json.hpp"
#include "app/result.hpp"
#include "engine/state.hpp"

namespace kestro::engine {

inline constexpr const char* kBusy = "busy";
inline constexpr const char* kNotRecording = "not-recording";
inline constexpr const char* kAlreadyRecording = "already-recording";
inline constexpr const char* kStartupStateChanged = "dictation startup state changed unexpectedly";
inline constexpr const char* kStartingOrTranscribing = "dictation is starting or transcribing";

// Needs the `EngineState` and the `settings::SettingsState` registered on `app`; reads the machine through
// the registered `DictationPlatform` (or the system's).
Status start_dictation_blocking(app::AppHandle& app);
// Runs `start_dictation_blocking` on the blocking pool and waits for it.
Status start_dictation(app::AppHandle& app);
// True when the stop ended with an error report instead of "done".
Result<bool> stop_dictation_with_outcome(app::AppHandle& app, EngineState& state);
Status stop_dictation(app::AppHandle& app, EngineState& state);
Status toggle_dictation(app::AppHandle& app);

// Both return at once and queue their request for the one task that acts on the engine's requests in
// order (`DictationRequests`). The presses that come while an earlier toggle or a restart is under way are
// acted on after it, together: an even number of them leaves the state as it is. `done` gets the toggle's
// result; without it a failure is written as "engine: toggle failed: <text>".
void request_toggle(app::AppHandle& app, std::function<void(const Status&)> done = {});
// Queued only while the engine records; at its turn it restarts only a session still recording.
void request_language_change_restart(app::AppHandle& app);

// Registers the engine as the application's dictation port, so that a settings change of the dictation
// language restarts a running session.
void install_dictation_port(app::AppHandle& app);

// The bodies of the commands "toggle_dictation", "start_dictation" and "stop_dictation": null on success.
Result<Json> toggle_dictation_command(app::AppHandle& app);
Result<Json> start_dictation_command(app::AppHandle& app);
Result<Json> stop_dictation_command(app::AppHandle& app);

}  // namespace kestro::engine
