#pragma once
// Whether the application that has the keyboard focus has handled the keys pressed into it so far.
//
// X clients turn a key event into a character only when they get round to it, some long after it came
// (toolkits that keep an event queue of their own, or are busy drawing or taking in a keymap change), and
// they then look the key up in the keymap as the server holds it at that moment. A keycode whose keysym
// changes before that types the new character instead of the old one. So a borrowed keycode gets another
// keysym only once its last press has been handled: applications that answer the window manager's ping
// (`_NET_WM_PING`, which they handle in order with their key events; Tk answers without listing it) say
// so when they answer one sent after the press, however long a busy machine holds them up; for the others
// a pause has to do, which grows with the keymap changes they still have to take in. What an application
// has shown (whether it answers, what it has handled) is kept for its window only while the window lives.
//
// This header is for X11 code under src/platform/linux only.

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

#include <X11/Xlib.h>

#include "platform/linux/x11_connection_watch.hpp"

namespace kestro::platform::x11 {

using Clock = std::chrono::steady_clock;

// One key press into an application (its top-level window; 0 when the focus was on none).
struct KeyPressMark {
  std::uint64_t serial = 0;  // 0: never pressed
  Clock::time_point at{};
  Window client = 0;
};

class KeyReceipt {
 public:
  KeyReceipt(Display* display, ConnectionFlags& flags);

  // Finds the application that has the keyboard focus now; the presses that follow go to it.
  void look_up_focus();
  // Counts a press into the focused application.
  KeyPressMark note_press();
  // The last press counted (serial 0: none yet).
  const KeyPressMark& last_press() const { return last_press_; }
  // Counts a change of the keymap, which every client has to take in.
  void note_keymap_change();
  // Whether the press is known to be handled, or long enough ago.
  bool handled(const KeyPressMark& press);
  // Waits until `handled(press)`: asks the application when it answers pings (and waits at most a few
  // seconds for its answer), else sleeps out the pause.
  void wait_until_handled(const KeyPressMark& press);
  // Asks the focused application, without waiting for its answer, whether it has handled the presses so
  // far, so that the answer may be in when it is needed.
  void ask_ahead();

 private:
  struct Client {
    bool answers_pings = false;
    std::uint64_t handled_serial = 0;  // every press up to this one has been handled
  };

  Window focused_toplevel();
  void remember(Window window);
  void forget(Window window);
  void forget_all();
  bool answers_pings(Window window);
  bool is_tk_window(Window window);
  std::string string_property(Window window, Atom property);
  void send_ping(Window client);
  void collect_answers();
  void stop_listening();
  Clock::duration unconfirmed_pause();
  // Whether the requests were carried out.
  template <class Request>
  bool ignoring_errors(Request&& request);

  Display* display_;
  ConnectionFlags& flags_;
  Window root_;
  Atom protocols_atom_;
  Atom ping_atom_;
  Atom wm_state_atom_;
  Atom pid_atom_;
  Atom interp_registry_atom_;
  Atom tk_application_atom_;
  Window focused_ = 0;
  std::uint64_t serial_ = 0;
  KeyPressMark last_press_;
  std::unordered_map<Window, Client> clients_;
  // The ping in flight, if any; the root window's events are selected only meanwhile.
  Window pinged_ = 0;
  std::uint64_t pinged_serial_ = 0;
  Clock::time_point pinged_at_{};
  std::deque<Clock::time_point> keymap_changes_;
};

}  // namespace kestro::platform::x11
