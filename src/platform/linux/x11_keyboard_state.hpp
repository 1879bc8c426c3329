#pragma once
// The user's keyboard state, put aside while text is typed, so that the typed characters are the text's
// own whatever the keyboard is doing: Caps Lock or Num Lock on, a second layout group locked, a latched
// modifier. Keys the user holds are never touched: typing waits until they are up (x11_key_gate.hpp).
//
// Putting aside clears the locked and latched modifiers and group with XKB's lock and latch calls;
// restoring sets them back. The locks cleared are recorded on the display meanwhile
// (x11_borrowed_keycodes.hpp), for the next process to set back should this one be killed. Which key
// types a character is then read from the keymap in the state actually in force.
//
// This header is for X11 code under src/platform/linux only.

#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include "platform/linux/x11_borrowed_keycodes.hpp"

namespace kestro::platform::x11 {

struct TextStroke {
  KeyCode code = 0;
  bool shift = false;  // typed with Shift pressed
};

class SetAsideKeyboard {
 public:
  // Nothing when the display has no XKB. Keycodes in `skip` (spares whose symbols change) are not used
  // for strokes; `shift_code` (0: none) is the Shift key that strokes press. `record` (none: nothing is
  // recorded) must outlive the state put aside.
  static std::unique_ptr<SetAsideKeyboard> put_aside(Display* display, const std::vector<KeyCode>& skip,
                                                      KeyCode shift_code, BorrowedKeycodes* record);
  // Restores the user's state.
  ~SetAsideKeyboard();
  SetAsideKeyboard(const SetAsideKeyboard&) = delete;
  SetAsideKeyboard& operator=(const SetAsideKeyboard&) = delete;

  // The key that types `sym` in the state in force, preferring one without Shift; nothing when no key of
  // the keymap gives it.
  std::optional<TextStroke> stroke_for(KeySym sym) const;

 private:
  SetAsideKeyboard(Display* display, const XkbStateRec& saved, BorrowedKeycodes* record)
      : display_(display), saved_(saved), record_(record) {}
  void clear_locks_and_latches();
  void learn_strokes(const std::vector<KeyCode>& skip, KeyCode shift_code);

  Display* display_;
  XkbStateRec saved_;
  BorrowedKeycodes* record_;
  std::unordered_map<KeySym, TextStroke> strokes_;
};

// Whether the display offers XKB to this connection (initialises it for the connection).
bool has_xkb(Display* display);

}  // namespace kestro::platform::x11
