#pragma once
// System-wide hotkeys on X11: passive key grabs on the root window, on a display connection and thread of
// their own. Each combination is grabbed four times, plain and with CapsLock, NumLock and both, since a
// grab only matches the exact modifier state. A grab another client already holds is refused by the
// server (BadAccess, seen only after a round trip) and reported as a conflict. A key held down repeats as
// further presses without releases; only the first press of each hold is delivered.
//
// Part of the X11 backend module; the core reaches it through platform/linux/x11_backend.hpp.

#include <memory>
#include <string>

#include "platform/hotkey.hpp"

namespace kestro::platform::x11 {

class X11HotkeyLayer final : public HotkeyLayer {
 public:
  struct Options {
    std::string display_name;  // empty: the DISPLAY environment variable
    // Servers that cannot report a held key as presses only send release/press pairs instead; tests
    // turn the request off to see that those pairs are recognised too.
    bool detectable_repeat = true;
  };
  // Connects and starts the event thread.
  static Result<std::unique_ptr<X11HotkeyLayer>> open(const Options& options);
  static Result<std::unique_ptr<X11HotkeyLayer>> open(const std::string& display_name = {});
  ~X11HotkeyLayer() override;
  X11HotkeyLayer(const X11HotkeyLayer&) = delete;
  X11HotkeyLayer& operator=(const X11HotkeyLayer&) = delete;

  Status register_hotkey(const Hotkey& hotkey, HotkeyCallback callback) override;
  Status unregister_hotkey(const Hotkey& hotkey) override;

  struct Impl;

 private:
  explicit X11HotkeyLayer(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace kestro::platform::x11
