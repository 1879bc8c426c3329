#pragma once
// A hotkey layer for tests: it remembers what is registered, can be told to refuse combinations, and
// delivers presses and releases on the caller's thread.

#include <mutex>
#include <string>
#include <vector>

#include "platform/hotkey.hpp"

namespace kestro::platform {

class FakeHotkeyLayer final : public HotkeyLayer {
 public:
  Status register_hotkey(const Hotkey& hotkey, HotkeyCallback callback) override;
  Status unregister_hotkey(const Hotkey& hotkey) override;

  // Registrations of this combination (in `describe` form, e.g. "Alt+Space") fail with `error`.
  void refuse(const std::string& described, std::string error);
  void stop_refusing(const std::string& described);

  // Delivers an event to the registered callback; false when the combination is not registered.
  bool press(const std::string& described);
  bool release(const std::string& described);

  // Every call in order: "register Alt+Space", "unregister Alt+Space" (failed calls included).
  std::vector<std::string> calls() const;
  void clear_calls();
  // What is registered now, in `describe` form, sorted.
  std::vector<std::string> registered() const;

 private:
  bool deliver(const std::string& described, HotkeyEvent event);

  struct Entry {
    std::string described;
    HotkeyCallback callback;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::vector<std::pair<std::string, std::string>> refusals_;
  std::vector<std::string> calls_;
};

}  // namespace kestro::platform
