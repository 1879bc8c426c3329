#pragma once
// Keys that arrive with exactly the modifiers we give them, whatever the user holds. A key of a keyboard
// device can go down between our look at the keys and our press (the server takes a device's input
// between any two requests, grab or not), and a key of ours pressed just then would carry the user's
// Ctrl or Alt. So we press, in place of a key, a borrowed spare keycode (a redirector) whose XKB action
// presses that key with modifiers of its own: the server works out the modifiers as it takes our press,
// and the application sees only the key pressed in its place, with those modifiers.
//
// Redirectors are spare keycodes (x11_borrowed_keycodes.hpp), as many as a run of strokes needs up to
// kMostRedirectors, sharing the spares with the characters the keymap lacks. Before a run, the
// redirectors it needs get their keys, in one keymap change; a redirector's key can change as soon as the
// server has taken its last press, since no application ever sees the redirector itself. Without a
// spare to borrow, keys are pressed as they are.
//
// Some toolkits (Qt) look a key up in the modifiers the server announces rather than in the key's own:
// Shift is pressed for real around a key that needs it.
//
// This header is for X11 code under src/platform/linux only.

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

#include <X11/Xlib.h>

#include "platform/linux/x11_borrowed_keycodes.hpp"

namespace kestro::platform::x11 {

inline constexpr std::size_t kMostRedirectors = 16;
// Redirectors leave spare keycodes for this many keycodes of characters the keymap lacks, and those
// characters leave them for this many redirectors.
inline constexpr int kSparesKeptForCharacters = 4;
inline constexpr int kSparesKeptForRedirectors = 4;

class Redirectors {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Redirectors(BorrowedKeycodes& borrowed) : borrowed_(borrowed) {}

  // Gives redirectors the keys of `targets` from `from` on, as many strokes in a row as they can take
  // in one keymap change, and answers how many they are: 0 when no spare keycode is to be had. New ones
  // are borrowed leaving `leave` spares untaken.
  std::size_t prepare(const std::vector<Redirect>& targets, std::size_t from, int leave);
  // The redirector `prepare` gave `target`, its use noted; 0 when it has none.
  KeyCode use(const Redirect& target);
  // A redirector held down keeps its key until it is let go of.
  void hold(KeyCode code, bool held);

  std::vector<KeyCode> codes() const;
  std::size_t size() const { return keys_.size(); }
  bool empty() const { return keys_.empty(); }
  // When the last one used turns `idle` old; none without redirectors.
  std::optional<Clock::time_point> idle_at(Clock::duration idle) const;
  // Gives back the redirectors unused for `idle` (all of them with zero), and, with `count`, no more
  // than that many, the least recently used first.
  void give_back(Clock::duration idle, std::size_t count = kMostRedirectors);
  // Forgets redirectors whose rows hold something else by now.
  void drop(const std::vector<KeyCode>& lost);
  // After a borrowing that found fewer spares than it wanted, none is tried again until this is called.
  void borrow_again() { may_borrow_ = true; }

 private:
  struct Key {
    KeyCode code = 0;
    std::optional<Redirect> target;
    Clock::time_point last{};
    bool held = false;
  };

  Key* key_of(const Redirect& target);
  void borrow_for(std::size_t wanted, int leave);

  BorrowedKeycodes& borrowed_;
  std::vector<Key> keys_;
  bool may_borrow_ = true;
};

}  // namespace kestro::platform::x11
