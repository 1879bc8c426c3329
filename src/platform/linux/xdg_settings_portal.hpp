#pragma once
// The colour scheme the desktop publishes through the XDG settings portal (`color-scheme` of
// `org.freedesktop.appearance`; GNOME and KDE keep the user's light or dark choice there). D-Bus only
// (GIO): it is part of the desktop shell's backend module, which follows it.

#include <chrono>
#include <functional>
#include <memory>

namespace kestro::platform {

// None, or the user's preference for dark or for light.
enum class DesktopColorScheme { NoPreference, Dark, Light };

// Reads the published colour scheme from the settings portal on the session bus, and follows its
// changes: each new value reaches `changed` on the thread that runs the default GLib main context.
// Without a bus or a portal, or with a portal that never answers, `changed` is never called.
class ColorSchemePortal {
 public:
  struct Watch;
  // On the default main context's thread.
  static std::unique_ptr<ColorSchemePortal> start(std::function<void(DesktopColorScheme)> changed);
  // Runs the default main context until the first read has its answer (which reaches `changed` first),
  // the bus tells there is no portal, or `limit` has passed; a later answer still counts.
  void wait_for_first_answer(std::chrono::milliseconds limit);
  ~ColorSchemePortal();
  ColorSchemePortal(const ColorSchemePortal&) = delete;
  ColorSchemePortal& operator=(const ColorSchemePortal&) = delete;

 private:
  explicit ColorSchemePortal(std::shared_ptr<Watch> watch) : watch_(std::move(watch)) {}
  std::shared_ptr<Watch> watch_;
};

}  // namespace kestro::platform
