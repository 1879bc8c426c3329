#pragma once
// The global dictation shortcut: the accelerator in force (`ActiveShortcut`), its registration with the
// hotkey layer, and the handler that runs on each press.
//
// Nothing here writes the settings: whoever changes the shortcut patches `dictation.shortcut` itself.
// Every operation holds the `ActiveShortcut` lock for its whole length, hotkey calls included, so two
// changes never interleave. Registration and unregistration run on the main thread; a caller elsewhere
// posts them there and waits.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/app_handle.hpp"
#include "app/poison_lock.hpp"
#include "app/result.hpp"
#include "platform/hotkey.hpp"
#include "settings/settings.hpp"

namespace kestro::shortcut {

inline constexpr const char* kDefaultAccelerator = "Alt+Space";
inline constexpr const char* kPoisonedMessage = "active shortcut poisoned";

// What a press does. The parts belong to the engine and the shell and are wired in by the caller of
// `setup`; an empty part is skipped.
struct PressActions {
  std::function<std::uint8_t()> engine_phase;      // the engine phase byte, read with one acquire load
  std::function<void()> hide_settings_window;      // hides the settings window before a dictation
  std::function<void()> request_toggle;            // starts the toggle task and returns at once
};

// The desktop application's actions: the phase of the registered `EngineState` (idle when none is
// registered), the shell's hide of the settings window, and the given toggle request.
PressActions press_actions_for(app::AppHandle& app, std::function<void()> request_toggle);

struct ShortcutFields {
  // The accelerator registered with the handler; while suspended, the one registered before.
  std::optional<std::string> current;
  bool suspended = false;  // true while a new combination is recorded and `current` is unregistered
};

class ActiveShortcut {
 public:
  ActiveShortcut(std::shared_ptr<platform::HotkeyLayer> layer, PressActions actions);

  PoisonLock<ShortcutFields>& fields() { return fields_; }
  platform::HotkeyLayer& layer() const { return *layer_; }
  const PressActions& actions() const { return actions_; }

  // `current` as the last change left it, read without waiting for a change in progress: the menu reads
  // it on any thread, the main thread included, which a change may be waiting for while it holds the lock.
  std::optional<std::string> in_force() const;
  // Called by the operations below once `current` has changed.
  void publish(std::optional<std::string> current);

 private:
  std::shared_ptr<platform::HotkeyLayer> layer_;
  PressActions actions_;
  PoisonLock<ShortcutFields> fields_;
  mutable std::mutex published_mutex_;
  std::optional<std::string> published_;
};

// What the shortcut works with when the system's hotkey layer could not be opened: every registration is
// refused with "global shortcuts are unavailable: " and `cause`, so the operations answer as they do for
// a combination the system refuses, and the ones that register nothing succeed.
std::shared_ptr<platform::HotkeyLayer> unavailable_layer(std::string cause);

// The accelerator that stored settings ask the application to hold: none while the shortcut is switched
// off, "Alt+Space" while none is named.
std::optional<std::string> asked_accelerator(const settings::Shortcut& stored);
// Whether the hotkey layer reads `accelerator`, refused as `set_shortcut` refuses it ("invalid shortcut
// '<text>': <parse error>"): for a process that stores a shortcut without registering it.
Status check_accelerator(const std::string& accelerator);

// Start-up: registers the stored shortcut (or "Alt+Space" when none is stored, or when the stored one
// fails), prints one line per failure on `diagnostics`, and registers `ActiveShortcut` in every case.
// It, `set_shortcut` and `clear_shortcut` end by refreshing the menu, whose hint names the shortcut in force.
void setup(app::AppHandle& app, std::shared_ptr<platform::HotkeyLayer> layer, PressActions actions,
           std::ostream& diagnostics);

// Registers `hotkey` with the dictation handler, or answers the layer's error text.
Status register_hotkey(app::AppHandle& app, ActiveShortcut& shortcut, const platform::Hotkey& hotkey);
// Unregisters `hotkey`; a failure is dropped.
void unregister_hotkey(app::AppHandle& app, ActiveShortcut& shortcut, const platform::Hotkey& hotkey);

// What a change must be followed by to stand, such as saving it in the settings. It runs with the lock
// held, once the new combination is registered and while the previous one is still in force (registered,
// or suspended for a recording); when it fails, the new one is let go, everything stays as it was, and
// its error is the change's result.
using Commit = std::function<Status()>;

Status set_shortcut(app::AppHandle& app, ActiveShortcut& shortcut, std::string accelerator,
                    std::ostream& diagnostics, const Commit& commit = {});
Status clear_shortcut(app::AppHandle& app, ActiveShortcut& shortcut, const Commit& commit = {});
Status suspend_shortcut_recording(app::AppHandle& app, ActiveShortcut& shortcut);
Status restore_shortcut_recording(app::AppHandle& app, ActiveShortcut& shortcut);
// Ends a suspension by registering `current` again; runs with the lock held (`locked` are its fields).
Status restore_suspended(app::AppHandle& app, ActiveShortcut& shortcut, ShortcutFields& locked);

// The handler's body: presses only.
void handle_hotkey_event(const PressActions& actions, platform::HotkeyEvent event);

// Command bodies: look up `ActiveShortcut` in the shell state and run the operation of the same name.
Status set_shortcut_command(app::AppHandle& app, std::string accelerator);
Status clear_shortcut_command(app::AppHandle& app);
Status suspend_shortcut_recording_command(app::AppHandle& app);
Status restore_shortcut_recording_command(app::AppHandle& app);
// The accelerator the application holds (registered, or suspended for a recording), none when it holds
// none: the pages compare it with the stored settings to tell a shortcut that could not be registered.
Result<std::optional<std::string>> active_shortcut_command(app::AppHandle& app);

}  // namespace kestro::shortcut
