#pragma once
// Where synthesised keyboard events reach the operating system. The engine decides what is posted (keys
// named by their virtual key numbers, modifier flags, Unicode strings, the pauses between events); a sink
// only delivers. The Linux sink posts through XTest; the recording sink keeps everything for tests.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/result.hpp"

namespace kestro::platform {

// Keys are named by the engine's virtual key numbers (the Apple keyboard numbering: 0 is the A key,
// 36 Return, 56 Shift, ...); each sink maps them onto its own system's keys.
using VirtualKey = std::uint16_t;

// Modifier flag masks an event carries (Control 0x40000, Option 0x80000, Shift 0x20000, Command 0x100000).
using KeyFlags = std::uint64_t;

struct KeyEvent {
  VirtualKey key = 0;
  bool down = true;
  // Absent: the flags are left as the system sets them.
  std::optional<KeyFlags> flags;
  // The Unicode string (UTF-16 units) the event types instead of its key's own character; empty: none.
  std::u16string text;

  bool operator==(const KeyEvent&) const = default;
};

// The failure of an event that cannot be created or that the system refuses.
inline constexpr const char* kKeyEventRefused = "a key event could not be posted";

// One event source, open for the length of one operation; destroying it releases it.
class KeyEventSource {
 public:
  virtual ~KeyEventSource() = default;
  // Creates and posts one event. The failure says why it was not posted (or, for a text, why its
  // delivery stopped part-way); kKeyEventRefused when it cannot be created. A sink whose events reach
  // the focused window only while the user holds no key (X11: the global shortcut's grab takes every key
  // event while its key is down, and a modifier the user holds applies to every key) waits, a bounded
  // time, before each key it presses, and fails when the user's key stays down.
  [[nodiscard]] virtual Status post(const KeyEvent& event) = 0;
};

class KeySink {
 public:
  virtual ~KeySink() = default;
  // Nothing when no event source can be made (for example no display).
  virtual std::unique_ptr<KeyEventSource> create_source() = 0;
  // Paces the receiving application between events. Sinks that do not deliver anywhere may skip it.
  // Defined here, so that a sink in a backend module needs nothing of the core.
  virtual void pause(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }
  // Gives back what typing borrowed from the desktop (keys of the keyboard that were given characters),
  // once the application that got them has handled the keys typed with them, and makes no source after
  // that. For the end of the process; waits a few seconds at most for a source still in use.
  virtual void close() {}
};

// The sink of this process's desktop session (XTest on the display of $DISPLAY), opened on first use.
KeySink& system_key_sink();
// Closes the system sink before the process ends (nothing when it was never used). Typing borrows from
// the desktop, so every way out that runs code calls this; what a process that was killed borrowed is
// taken back by the next one.
void close_system_key_sink();

}  // namespace kestro::platform
