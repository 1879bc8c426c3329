#pragma once
// Download and installation. A download fetches the offered update into a file of its own (on disk,
// whatever its size) and has the component verify its signature; the result is staged. An install holds the dictation engine at
// "installing an update" (phase 5, taken from idle by one compare-and-swap) and keeps it there until the
// process restarts into the new version; every refusal or failure returns the engine to idle.

#include <atomic>

#include "app/app_handle.hpp"
#include "app/result.hpp"
#include "updater/phase.hpp"

namespace kestro::updater {

inline constexpr const char* kDictationInProgress = "Dictation in progress \u2014 stop dictation before updating";
inline constexpr const char* kUpdateInProgress = "An update is already in progress";
inline constexpr const char* kNothingToDownload = "No update is ready to download";
inline constexpr const char* kNothingStaged = "No downloaded update is ready";
inline constexpr const char* kNoUpdateAvailable = "No update available";

// True exactly while a download that got past its admission runs; one download per process.
extern std::atomic<bool> INSTALL_IN_FLIGHT;

// Whether the engine is busy (phase 1 to 5); an engine that is not registered counts as idle.
bool engine_busy(app::AppHandle& app);

// Blocking; runs on the task runtime.
Result<UpdateCheck> run_download(app::AppHandle& app);
// Synchronous: waits for the component's install.
Status install_staged(app::AppHandle& app);
// Brings the updater to "ready": staged or restart-pending as it is, an available update downloaded,
// anything else checked first. While a check, a download or an install is under way it answers
// "An update is already in progress".
Status ensure_ready(app::AppHandle& app);
// `ensure_ready`, then `install_staged`; never restarts.
Status install_update_from_owner(app::AppHandle& app);
// The settings owner could not deliver its answer to a forwarded install: the engine hold is let go, an
// install in progress becomes restart-pending, and that is announced.
void mark_restart_pending(app::AppHandle& app);
// Ends the process and starts the installed version (through the application's restart).
void restart_application(app::AppHandle& app);

}  // namespace kestro::updater
