/*
 * Turns the tray's update item, the start-up check and the deferred automatic download into
 * background work on the application's task runtime. menu_item maps the updater's current status
 * text to a label, an enabled flag and an action. activate_menu_item recomputes that item and
 * spawns the matching task, so the action follows the status at the moment of the click. Each task
 * calls run_check, run_download or install_staged and reports a failure as one line on standard
 * error. The automatic download is skipped while the engine is busy; spawn_deferred_auto_download,
 * which the registered updater port exposes, covers that case later.
 */
#include "updater/triggers.hpp"

#include <unistd.h>

#include "app/shell_port.hpp"
#include "settings/state.hpp"
#include "updater/check.hpp"
#include "updater/install.hpp"
#include "updater/phase.hpp"

namespace kestro::updater {
namespace {

// One write per line, so that lines of concurrent tasks never interleave.
void diagnostic_line(const std::string& prefix, const std::string& text) {
  // The whole line is built first so that a single write can usually carry it; the loop only goes
  // round again after a partial write.
  const std::string line = prefix + text + "\n";
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    // A write that returns zero or fails ends the attempt, and the rest of the line is dropped
    // without any report.
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

settings::Settings settings_snapshot(app::AppHandle& app) {
  auto state = app.try_state<settings::SettingsState>();
  // Without a registered settings state the default Settings are used, so the automatic check and
  // download flags take their default values.
  return state ? state->snapshot() : settings::Settings{};
}

// The task runtime belongs to the application, so the handle outlives every task it runs.
template <class Body>
void spawn_task(app::AppHandle& app, Body body) {
  // The lambda captures app by reference, relying on the lifetime rule above; the body is moved
  // into the lambda, so the caller's copy is not used after spawning.
  app.runtime().spawn([&app, body = std::move(body)] { body(app); }, "updater task");
}

void check_then_maybe_download(app::AppHandle& app) {
  auto checked = run_check(app);
  if (!checked) {
    diagnostic_line("menu update action failed: ", checked.error());
    return;
  }
  // After a user-started check, the download follows only when automatic download is on and the
  // live state reads "available". This reads the current state, not the check's result as
  // launch_task does.
  if (!settings_snapshot(app).general.auto_download_updates || current_state(app).status != "available") return;
  if (auto downloaded = run_download(app); !downloaded) {
    diagnostic_line("menu update action failed: ", downloaded.error());
  }
}

void launch_task(app::AppHandle& app, bool auto_download) {
  auto checked = run_check(app);
  if (!checked) {
    diagnostic_line("launch update check failed (ignored): ", checked.error());
    return;
  }
  // An up-to-date result or automatic download being off ends the launch task quietly.
  // auto_download was captured when the task was spawned, so a settings change made in between
  // does not affect this run.
  if (checked->status != "available" || !auto_download) return;
  // A running dictation defers the download to its end.
  if (engine_busy(app)) return;
  if (auto downloaded = run_download(app); !downloaded) {
    diagnostic_line("launch update download failed (ignored): ", downloaded.error());
  }
}

class UpdaterPortImpl final : public app::UpdaterPort {
 public:
  // Forwards to the free function of the same name below, so holders of the port reach the same
  // three conditions.
  void spawn_deferred_auto_download(app::AppHandle& app) override { updater::spawn_deferred_auto_download(app); }
};

}  // namespace

UpdateMenuItem menu_item(app::AppHandle& app) {
  const UpdateCheck state = current_state(app);
  // Only the Download and InstallAndRestart items use this flag; they are disabled while the
  // engine is busy.
  const bool engine_idle = !engine_busy(app);
  const std::string& status = state.status;
  if (status == "ready") return {"Restart to Update", engine_idle, UpdateMenuAction::InstallAndRestart};
  // The in-flight states (checking, installing, downloading) are disabled and carry no action, so
  // a click cannot start a second overlapping task.
  if (status == "checking") return {"Checking for Updates\u2026", false, UpdateMenuAction::None};
  if (status == "available") {
    // With version 1.2 known, the label reads "Download Update 1.2…"; without a version, the label
    // leaves it out.
    std::string text = state.available_version ? "Download Update " + *state.available_version + "\u2026"
                                               : std::string("Download Update\u2026");
    return {std::move(text), engine_idle, UpdateMenuAction::Download};
  }
  if (status == "installing") return {"Installing Update\u2026", false, UpdateMenuAction::None};
  if (status == "up-to-date") return {"Kestro is Up to Date", true, UpdateMenuAction::Check};
  if (status == "downloading") return {"Downloading Update\u2026", false, UpdateMenuAction::None};
  // Any other status text, including an empty or unknown one, falls back to offering a check.
  return {"Check for Updates\u2026", true, UpdateMenuAction::Check};
}

void activate_menu_item(app::AppHandle& app) {
  // The item is recomputed here rather than passed in, so the action matches the status at the
  // moment of activation.
  switch (menu_item(app).action) {
    case UpdateMenuAction::None:
      return;
    case UpdateMenuAction::Check:
      // A plain function serves as the body; spawn_task accepts any callable that takes the
      // handle.
      spawn_task(app, check_then_maybe_download);
      return;
    case UpdateMenuAction::Download:
      spawn_task(app, [](app::AppHandle& handle) {
        if (auto downloaded = run_download(handle); !downloaded) {
          diagnostic_line("menu update action failed: ", downloaded.error());
        }
      });
      return;
    case UpdateMenuAction::InstallAndRestart:
      spawn_task(app, [](app::AppHandle& handle) {
        // The restart only follows a successful install; on failure the application keeps running
        // and only the diagnostic line is written.
        auto installed = install_staged(handle);
        if (!installed) {
          diagnostic_line("menu update action failed: ", installed.error());
          return;
        }
        restart_application(handle);
      });
      return;
  }
}

void spawn_launch_check(app::AppHandle& app) {
  const settings::Settings settings = settings_snapshot(app);
  // Writes "kestro <version> starting" before any setting is checked, so the line appears even
  // when automatic checks are off.
  diagnostic_line("kestro " + current_version(), " starting");
  // No launch check runs before the setup assistant has been completed, even when automatic checks
  // are on.
  if (!settings.general.auto_check_updates || !settings.general.onboarding_completed) return;
  const bool auto_download = settings.general.auto_download_updates;
  // auto_download is copied from this snapshot now; it is not read again when the task runs.
  spawn_task(app, [auto_download](app::AppHandle& handle) { launch_task(handle, auto_download); });
}

void spawn_deferred_auto_download(app::AppHandle& app) {
  // All three conditions are read on the calling thread before anything is spawned; the task
  // itself then downloads without checking them again.
  if (!settings_snapshot(app).general.auto_download_updates) return;
  if (engine_busy(app)) return;
  if (current_state(app).status != "available") return;
  spawn_task(app, [](app::AppHandle& handle) {
    if (auto downloaded = run_download(handle); !downloaded) {
      diagnostic_line("deferred update download failed: ", downloaded.error());
    }
  });
}

// Registered under the UpdaterPort type, so the settings store and the shell find it through that
// interface rather than through this file's class.
void install_updater_port(app::AppHandle& app) { app.manage<app::UpdaterPort>(std::make_shared<UpdaterPortImpl>()); }

}  // namespace kestro::updater
