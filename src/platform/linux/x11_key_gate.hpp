#pragma once
// Our keys never meet the user's own. A person's hands are still on the keyboard when text arrives: they
// reach for the shortcut that stops the dictation (its modifiers first, the key a little later), or
// press keys of their own. While one of their keys is down, a key we press would carry their modifiers
// (Ctrl+L, Ctrl+W in a browser), or go to a grab instead of the focused window (the shortcut's own, the
// window manager's switcher); and a key of theirs that we released to type past it would make their next
// key arrive without it (a stray character in the text, a stop that never reaches the shortcut).
//
// So before each key we press, the server is grabbed and the keys that are down are read: when none of
// them is the user's (every key down, less the ones the caller holds itself), our keys follow before the
// grab ends, and no other client's key can come between the check and ours. While the user holds one,
// nothing is grabbed, the keyboard state is theirs again, and we wait for their keys to go up; then the
// state is read afresh and put aside once more (x11_keyboard_state.hpp). A key of a keyboard device can
// still go down within the instant between the check and our keys (the server takes devices' input
// between any two requests, grab or not): our keys go through redirectors (x11_redirectors.hpp), which
// carry none of its modifiers then, and the next check stops the typing.
//
// This header is for X11 code under src/platform/linux only.

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

// Before any X header: Xlib's own `Status` macro would shadow the project's result type.
#include "app/result.hpp"
#include "platform/linux/x11_connection_watch.hpp"
#include "platform/linux/x11_keyboard_state.hpp"

namespace kestro::platform::x11 {

// A person lets go of a key within this; a key held longer is not someone stopping a dictation.
inline constexpr std::chrono::milliseconds kHeldKeyBound{2000};
inline constexpr const char* kShortcutKeyHeld = "the shortcut's key was held down for more than 2 s";

class KeyGate {
 public:
  // `put_aside` makes the put-aside state (nothing without XKB).
  using PutAside = std::function<std::unique_ptr<SetAsideKeyboard>()>;
  KeyGate(Display* display, ConnectionFlags& flags, PutAside put_aside);
  // Gives the user's keyboard state back.
  ~KeyGate();
  KeyGate(const KeyGate&) = delete;
  KeyGate& operator=(const KeyGate&) = delete;

  // Returns with the server grabbed once none of the user's keys is down, `ours` being the keys the
  // caller holds itself, and with the user's state put aside; the answer says whether it had to wait.
  // While a key of theirs is down, `on_hold` runs once (before the wait), and the wait lasts at most
  // kHeldKeyBound: then it fails, naming the key ("the key Shift_L was held down for more than 2 s", or
  // kShortcutKeyHeld), with nothing grabbed.
  Result<bool> open(const std::vector<KeyCode>& ours, const std::function<void()>& on_hold = {});
  // Ends the grab; the request goes out with the caller's next ones.
  void close();
  // Whether an `open` has succeeded: keys have gone out through this gate.
  bool opened_before() const { return opened_before_; }
  // The user's state put aside (put aside now if it is not); none without XKB. Another one after a wait.
  const SetAsideKeyboard* keyboard();

 private:
  std::vector<KeyCode> users_keys(const std::vector<KeyCode>& ours);
  std::string held_too_long(const std::vector<KeyCode>& held);

  Display* display_;
  ConnectionFlags& flags_;
  PutAside put_aside_;
  std::unique_ptr<SetAsideKeyboard> aside_;
  bool aside_tried_ = false;
  bool opened_before_ = false;
};

}  // namespace kestro::platform::x11
