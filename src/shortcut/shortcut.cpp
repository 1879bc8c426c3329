/*
 * Keeps one global dictation hotkey registered through a platform hotkey layer and changes it on
 * request. setup reads the stored setting and registers it, falling back to the default
 * accelerator. It then publishes the text in force and hands the ActiveShortcut to the app. The
 * set, clear, suspend and restore operations later run under the lock of its fields, and each
 * layer call is routed to the main thread through on_main_thread. A press reads the engine phase,
 * hides the settings window when idle, and requests a toggle.
 */
#include "shortcut/shortcut.hpp"

#include <future>
#include <iostream>

#include "app/shell_port.hpp"
#include "engine/state.hpp"
#include "settings/state.hpp"

namespace kestro::shortcut {
namespace {

using platform::Hotkey;

// A promise for `future`, shared so that the job holding it stays copyable.
std::shared_ptr<std::promise<Status>> promised(std::future<Status>& future) {
  // Taking the future here lets the caller wait on it while only the posted job holds the promise,
  // through the shared pointer.
  auto promise = std::make_shared<std::promise<Status>>();
  future = promise->get_future();
  return promise;
}

std::string invalid_text(const std::string& text, const std::string& parse_error) {
  return "invalid shortcut '" + text + "': " + parse_error;
}

// Runs `job` on the main thread and waits for its answer; inline when already there. Only the posted job
// holds the promise: a main loop that drops the job unrun breaks it, and the wait ends with an error.
Status on_main_thread(app::AppHandle& app, std::function<Status()> job) {
  // On the main thread the job runs at once instead of being posted, because waiting there would
  // block the loop that has to run the job.
  if (app.is_main_thread()) return job();
  std::future<Status> answer;
  auto posted = app.run_on_main_thread([promise = promised(answer), job = std::move(job)] {
    try {
      // Any exception from the job becomes a failure, so once the job runs, the promise is set.
      promise->set_value(job());
    } catch (...) {
      promise->set_value(fail("hotkey request failed"));
    }
  });
  // When posting fails, its error is returned and the future is never waited on.
  if (!posted) return posted;
  try {
    // get throws future_error when the promise is destroyed without a value, which is what happens
    // when the loop drops the job unrun.
    return answer.get();
  } catch (const std::future_error&) {
    return fail("main thread ended before the hotkey request ran");
  }
}

// Without a phase callback the phase reads as 0, which press handling treats as idle.
std::uint8_t read_phase(const PressActions& actions) { return actions.engine_phase ? actions.engine_phase() : 0; }

// Registers `text` at start-up; the failure text is what the start-up line reports.
Status register_text(app::AppHandle& app, ActiveShortcut& shortcut, const std::string& text) {
  auto hotkey = platform::parse_accelerator(text);
  if (!hotkey) return fail(invalid_text(text, hotkey.error()));
  return register_hotkey(app, shortcut, *hotkey);
}

// Tries the stored accelerator first and, if that fails and it is not already the default, tries
// the default. Returns the text that ended up registered, or nothing when the shortcut is disabled
// or both attempts fail. Each failure is written to diagnostics.
std::optional<std::string> setup_current(app::AppHandle& app, ActiveShortcut& shortcut,
                                         const settings::Shortcut& stored, std::ostream& diagnostics) {
  const auto asked = asked_accelerator(stored);
  if (!asked) return std::nullopt;
  const std::string& text = *asked;
  auto registered = register_text(app, shortcut, text);
  if (registered) return text;
  diagnostics << "shortcut: failed to register '" << text << "': " << registered.error() << "\n";
  if (text == kDefaultAccelerator) return std::nullopt;
  if (register_text(app, shortcut, kDefaultAccelerator)) return std::string(kDefaultAccelerator);
  diagnostics << "shortcut: default '" << kDefaultAccelerator << "' also failed to register\n";
  return std::nullopt;
}

// Runs `operation` on the registered `ActiveShortcut`.
template <class Operation>
Status with_state(app::AppHandle& app, Operation operation) {
  // A command issued before setup has managed the state fails with this text and changes nothing.
  auto state = app.try_state<ActiveShortcut>();
  if (!state) return fail("active shortcut not registered");
  return operation(*state);
}

// A hotkey layer that refuses each registration with one fixed text and has nothing to release, so
// setup runs its usual path and reports the refusal through diagnostics.
class UnavailableLayer final : public platform::HotkeyLayer {
 public:
  explicit UnavailableLayer(std::string cause) : refusal_("global shortcuts are unavailable: " + std::move(cause)) {}
  Status register_hotkey(const Hotkey&, platform::HotkeyCallback) override { return fail(refusal_); }
  // Nothing was ever registered, so nothing is left to release.
  Status unregister_hotkey(const Hotkey&) override { return {}; }

 private:
  std::string refusal_;
};

}  // namespace

// A disabled shortcut asks for nothing, and an enabled one with no stored accelerator asks for the
// default.
std::optional<std::string> asked_accelerator(const settings::Shortcut& stored) {
  if (!stored.enabled) return std::nullopt;
  return stored.accelerator.value_or(kDefaultAccelerator);
}

// Only parses the text and registers nothing, so an accelerator can be checked before set_shortcut
// is called.
Status check_accelerator(const std::string& accelerator) {
  if (auto hotkey = platform::parse_accelerator(accelerator); !hotkey) return fail(invalid_text(accelerator, hotkey.error()));
  return {};
}

std::shared_ptr<platform::HotkeyLayer> unavailable_layer(std::string cause) {
  return std::make_shared<UnavailableLayer>(std::move(cause));
}

ActiveShortcut::ActiveShortcut(std::shared_ptr<platform::HotkeyLayer> layer, PressActions actions)
    : layer_(std::move(layer)), actions_(std::move(actions)) {}

std::optional<std::string> ActiveShortcut::in_force() const {
  std::lock_guard lock(published_mutex_);
  return published_;
}

void ActiveShortcut::publish(std::optional<std::string> current) {
  std::lock_guard lock(published_mutex_);
  published_ = std::move(current);
}

PressActions press_actions_for(app::AppHandle& app, std::function<void()> request_toggle) {
  app::AppHandle* handle = &app;  // the handle outlives every registration
  return {
      [handle]() -> std::uint8_t {
        auto engine = handle->try_state<engine::EngineState>();
        return engine ? engine->phase()->load(std::memory_order_acquire) : 0;
      },
      [handle] { app::hide_settings_before_shortcut_dictation(*handle); },
      std::move(request_toggle),
  };
}

void handle_hotkey_event(const PressActions& actions, platform::HotkeyEvent event) {
  if (event != platform::HotkeyEvent::Pressed) return;
  const std::uint8_t phase = read_phase(actions);
  // Values above the last phase read as idle as well.
  const bool idle = phase == 0 || phase > 5;
  // Only an idle press hides the settings window, while a toggle is requested in every phase.
  if (idle && actions.hide_settings_window) actions.hide_settings_window();
  if (actions.request_toggle) actions.request_toggle();
}

Status register_hotkey(app::AppHandle& app, ActiveShortcut& shortcut, const Hotkey& hotkey) {
  platform::HotkeyLayer* layer = &shortcut.layer();
  // The handler keeps its own copy of the actions, so it never reaches into `ActiveShortcut` or its lock.
  auto handler = std::make_shared<PressActions>(shortcut.actions());
  // Registration runs on the main thread, and its status comes back to the caller.
  return on_main_thread(app, [layer, handler, hotkey] {
    return layer->register_hotkey(hotkey, [handler](platform::HotkeyEvent event) {
      handle_hotkey_event(*handler, event);
    });
  });
}

void unregister_hotkey(app::AppHandle& app, ActiveShortcut& shortcut, const Hotkey& hotkey) {
  platform::HotkeyLayer* layer = &shortcut.layer();
  // The release status is discarded, so callers go on as though the hotkey were gone.
  [[maybe_unused]] auto ignored = on_main_thread(app, [layer, hotkey] { return layer->unregister_hotkey(hotkey); });
}

void setup(app::AppHandle& app, std::shared_ptr<platform::HotkeyLayer> layer, PressActions actions,
           std::ostream& diagnostics) {
  auto shortcut = std::make_shared<ActiveShortcut>(std::move(layer), std::move(actions));
  // Without settings state, a default-constructed Shortcut decides what is asked for.
  auto settings_state = app.try_state<settings::SettingsState>();
  const settings::Shortcut stored =
      settings_state ? settings_state->snapshot().dictation.shortcut : settings::Shortcut{};
  auto current = setup_current(app, *shortcut, stored, diagnostics);
  shortcut->publish(current);
  if (auto fields = shortcut->fields().lock()) (*fields)->current = std::move(current);
  // Ownership passes to the app, and later commands reach the state through try_state.
  app.manage(std::move(shortcut));
  app::refresh_menu(app);
}

// Registers the current accelerator again after a recording pause. The suspended flag is cleared
// only when registration succeeds, so a failed restore can be retried. With no current accelerator
// only the flag is cleared, and when nothing is suspended nothing happens.
Status restore_suspended(app::AppHandle& app, ActiveShortcut& shortcut, ShortcutFields& locked) {
  if (!locked.suspended) return {};
  if (locked.current) {
    const std::string& text = *locked.current;
    auto hotkey = platform::parse_accelerator(text);
    if (!hotkey) return fail(invalid_text(text, hotkey.error()));
    auto registered = register_hotkey(app, shortcut, *hotkey);
    if (!registered) {
      return fail("shortcut restore failed: could not register '" + text + "': " + registered.error());
    }
  }
  locked.suspended = false;
  return {};
}

namespace {

Status set_locked(app::AppHandle& app, ActiveShortcut& shortcut, std::string accelerator, std::ostream& diagnostics,
                  const Commit& commit) {
  // The fields lock is held through the whole change, including the main-thread layer calls and
  // the commit, so no two of the locking operations below overlap.
  auto guard = shortcut.fields().lock();
  if (!guard) return fail(kPoisonedMessage);
  ShortcutFields& fields = **guard;
  // Setting the accelerator already in force, when it is not suspended, only runs the commit.
  if (fields.current == accelerator && !fields.suspended) return commit ? commit() : Status{};
  const std::optional<std::string> previous = fields.current;

  // A failure before the commit first brings back a suspended shortcut. A failed restore is only
  // written to diagnostics, and the original error is still returned.
  auto restore_then = [&](std::string error) -> Status {
    if (auto restored = restore_suspended(app, shortcut, fields); !restored) {
      diagnostics << "shortcut: " << restored.error() << "\n";
    }
    return fail(std::move(error));
  };
  auto hotkey = platform::parse_accelerator(accelerator);
  if (!hotkey) return restore_then(invalid_text(accelerator, hotkey.error()));
  if (auto registered = register_hotkey(app, shortcut, *hotkey); !registered) {
    return restore_then("shortcut conflict: could not register '" + accelerator + "': " + registered.error());
  }
  if (commit) {
    // A refused commit releases the new hotkey again and leaves the fields untouched, so the
    // previous text stays current.
    if (auto committed = commit(); !committed) {
      unregister_hotkey(app, shortcut, *hotkey);
      return committed;
    }
  }
  // The new hotkey is in place before the old one goes, so a press always finds one of them.
  if (!fields.suspended && previous && *previous != accelerator) {
    // A suspended shortcut was already released, and an old text that does not parse has nothing
    // registered to release.
    if (auto old = platform::parse_accelerator(*previous)) unregister_hotkey(app, shortcut, *old);
  }
  // The suspended flag is cleared here because the new hotkey is now registered, even if recording
  // had paused the old one.
  fields.current = std::move(accelerator);
  fields.suspended = false;
  shortcut.publish(fields.current);
  return {};
}

Status clear_locked(app::AppHandle& app, ActiveShortcut& shortcut, const Commit& commit) {
  auto guard = shortcut.fields().lock();
  if (!guard) return fail(kPoisonedMessage);
  ShortcutFields& fields = **guard;
  std::optional<Hotkey> registered;
  // The stored text is parsed before the commit, so a text that does not parse fails with nothing
  // committed. A suspended shortcut needs no release.
  if (!fields.suspended && fields.current) {
    auto hotkey = platform::parse_accelerator(*fields.current);
    if (!hotkey) return fail(invalid_text(*fields.current, hotkey.error()));
    registered = std::move(*hotkey);
  }
  // The commit runs before the hotkey is released and before the fields are cleared.
  if (commit) KESTRO_TRY(commit());
  if (registered) unregister_hotkey(app, shortcut, *registered);
  fields.current.reset();
  fields.suspended = false;
  shortcut.publish(std::nullopt);
  return {};
}

}  // namespace

// The menu is refreshed once the lock is let go: its rendering takes the updater's locks and the shell's.
Status set_shortcut(app::AppHandle& app, ActiveShortcut& shortcut, std::string accelerator,
                    std::ostream& diagnostics, const Commit& commit) {
  Status changed = set_locked(app, shortcut, std::move(accelerator), diagnostics, commit);
  app::refresh_menu(app);
  return changed;
}

Status clear_shortcut(app::AppHandle& app, ActiveShortcut& shortcut, const Commit& commit) {
  Status changed = clear_locked(app, shortcut, commit);
  app::refresh_menu(app);
  return changed;
}

// Releases the current hotkey and marks the fields suspended, and a second call does nothing. The
// flag is set even with no current accelerator, and a later set or restore clears it.
Status suspend_shortcut_recording(app::AppHandle& app, ActiveShortcut& shortcut) {
  auto guard = shortcut.fields().lock();
  if (!guard) return fail(kPoisonedMessage);
  ShortcutFields& fields = **guard;
  if (fields.suspended) return {};
  if (fields.current) {
    auto hotkey = platform::parse_accelerator(*fields.current);
    if (!hotkey) return fail(invalid_text(*fields.current, hotkey.error()));
    unregister_hotkey(app, shortcut, *hotkey);
  }
  fields.suspended = true;
  return {};
}

Status restore_shortcut_recording(app::AppHandle& app, ActiveShortcut& shortcut) {
  auto guard = shortcut.fields().lock();
  if (!guard) return fail(kPoisonedMessage);
  return restore_suspended(app, shortcut, **guard);
}

Status set_shortcut_command(app::AppHandle& app, std::string accelerator) {
  return with_state(app, [&](ActiveShortcut& state) { return set_shortcut(app, state, std::move(accelerator), std::cerr); });
}

Status clear_shortcut_command(app::AppHandle& app) {
  return with_state(app, [&](ActiveShortcut& state) { return clear_shortcut(app, state); });
}

Status suspend_shortcut_recording_command(app::AppHandle& app) {
  return with_state(app, [&](ActiveShortcut& state) { return suspend_shortcut_recording(app, state); });
}

Status restore_shortcut_recording_command(app::AppHandle& app) {
  return with_state(app, [&](ActiveShortcut& state) { return restore_shortcut_recording(app, state); });
}

// Reads current under the fields lock, so an accelerator that is suspended is still reported here.
Result<std::optional<std::string>> active_shortcut_command(app::AppHandle& app) {
  auto state = app.try_state<ActiveShortcut>();
  if (!state) return fail("active shortcut not registered");
  auto guard = state->fields().lock();
  if (!guard) return fail(kPoisonedMessage);
  return (*guard)->current;
}

}  // namespace kestro::shortcut
