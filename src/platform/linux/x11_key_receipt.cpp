#include "platform/linux/x11_key_receipt.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace kestro::platform::x11 {
namespace {

using namespace std::chrono_literals;

// An application that has never answered a ping in this time is not asked again: it may never answer.
constexpr auto kPingLimit = 3s;
// For applications that cannot be asked: the pause after a press, and what each keymap change of the
// last second adds (taking one in costs a toolkit milliseconds, more on a busy machine).
constexpr auto kUnconfirmedPause = 250ms;
constexpr auto kPausePerKeymapChange = 20ms;
constexpr auto kLongestUnconfirmedPause = 1s;
constexpr auto kKeymapChangeMemory = 1s;
// Whatever the application, a press this old has been handled.
constexpr auto kSurelyHandled = 10s;
// Marks our pings among the window manager's; the answer is the ping sent back, so it carries it along.
constexpr long kPingCookie = 0x4b455354;
constexpr std::size_t kRememberedClients = 32;
// The bits of a resource id that a client numbers its own resources with: servers give each client at
// least this many (fewer than 2,048 clients), so two ids that differ above them belong to two clients.
constexpr XID kResourceIdBits = (XID{1} << 18) - 1;

}  // namespace

KeyReceipt::KeyReceipt(Display* display, ConnectionFlags& flags)
    : display_(display),
      flags_(flags),
      root_(DefaultRootWindow(display)),
      protocols_atom_(XInternAtom(display, "WM_PROTOCOLS", False)),
      ping_atom_(XInternAtom(display, "_NET_WM_PING", False)),
      wm_state_atom_(XInternAtom(display, "WM_STATE", False)),
      pid_atom_(XInternAtom(display, "_NET_WM_PID", False)),
      interp_registry_atom_(XInternAtom(display, "InterpRegistry", False)),
      tk_application_atom_(XInternAtom(display, "TK_APPLICATION", False)) {}

void KeyReceipt::look_up_focus() { focused_ = focused_toplevel(); }

KeyPressMark KeyReceipt::note_press() {
  last_press_ = KeyPressMark{++serial_, Clock::now(), focused_};
  return last_press_;
}

void KeyReceipt::note_keymap_change() {
  keymap_changes_.push_back(Clock::now());
  while (keymap_changes_.size() > 64) keymap_changes_.pop_front();
}

bool KeyReceipt::handled(const KeyPressMark& press) {
  if (press.serial == 0) return true;
  const Clock::duration age = Clock::now() - press.at;
  if (age >= kSurelyHandled) return true;
  collect_answers();
  auto client = clients_.find(press.client);
  if (press.client != 0 && client != clients_.end() && client->second.answers_pings) {
    return press.serial <= client->second.handled_serial;
  }
  return age >= unconfirmed_pause();
}

void KeyReceipt::wait_until_handled(const KeyPressMark& press) {
  while (!flags_.broken.load() && !handled(press)) {
    auto client = clients_.find(press.client);
    if (press.client == 0 || client == clients_.end() || !client->second.answers_pings) {
      std::this_thread::sleep_until(press.at + unconfirmed_pause());
      continue;
    }
    if (pinged_ != press.client || pinged_serial_ < press.serial) send_ping(press.client);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(pinged_at_ + kPingLimit - Clock::now());
    if (left <= 0ms) {
      // One that has answered before is only slow (a busy machine): it is waited for until the press
      // counts as handled whatever the application.
      if (client->second.handled_serial == 0) {
        client->second.answers_pings = false;
        stop_listening();
        continue;
      }
      left = 100ms;
    }
    if (XPending(display_) == 0) {
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(std::min<std::chrono::milliseconds>(left, 100ms).count()));
    }
  }
}

void KeyReceipt::ask_ahead() {
  if (focused_ == 0 || pinged_ != 0 || flags_.broken.load()) return;
  auto client = clients_.find(focused_);
  if (client == clients_.end() || !client->second.answers_pings || client->second.handled_serial >= serial_) return;
  send_ping(focused_);
}

// The client window (the one with WM_STATE) around the focus, else its top-level window; 0 when the
// focus is on no window. A window may go away while it is looked at: that is no failure of ours.
Window KeyReceipt::focused_toplevel() {
  Window found = 0;
  ignoring_errors([&] {
    Window window = 0;
    int revert = 0;
    XGetInputFocus(display_, &window, &revert);
    while (window != None && window != PointerRoot && window != root_) {
      Atom type = None;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      const bool managed = XGetWindowProperty(display_, window, wm_state_atom_, 0, 0, False, AnyPropertyType, &type,
                                              &format, &count, &after, &data) == Success && type != None;
      if (data) XFree(data);
      Window root = 0, parent = 0, *children = nullptr;
      unsigned int child_count = 0;
      const bool queried = XQueryTree(display_, window, &root, &parent, &children, &child_count) != 0;
      if (children) XFree(children);
      if (managed || !queried || parent == root_) {
        found = queried || managed ? window : 0;
        return;
      }
      window = parent;
    }
  });
  // After the round trip: the end of a window whose id the focus has now is among the events taken in.
  collect_answers();
  if (found != 0 && !clients_.contains(found)) remember(found);
  return found;
}

// A window is remembered only while it lives: the server hands the ids of a client that has gone to the
// next one, whose window with the same id may answer no ping. Its DestroyNotify (the selection asks for
// it) ends the memory; a window that is gone already is not remembered at all.
void KeyReceipt::remember(Window window) {
  if (clients_.size() >= kRememberedClients) forget_all();
  const bool selected = ignoring_errors([&] { XSelectInput(display_, window, StructureNotifyMask); });
  if (selected) clients_[window] = Client{answers_pings(window), 0};
}

void KeyReceipt::forget(Window window) {
  clients_.erase(window);
  if (pinged_ == window) stop_listening();
}

void KeyReceipt::forget_all() {
  ignoring_errors([&] {
    for (const auto& [window, client] : clients_) XSelectInput(display_, window, NoEventMask);
  });
  clients_.clear();
  stop_listening();
}

// Our own windows are left out: the thread that answers for them may be the one waiting.
bool KeyReceipt::answers_pings(Window window) {
  bool answers = false;
  ignoring_errors([&] {
    Atom* protocols = nullptr;
    int count = 0;
    if (XGetWMProtocols(display_, window, &protocols, &count) != 0) {
      answers = std::find(protocols, protocols + count, ping_atom_) != protocols + count;
      XFree(protocols);
    }
    if (!answers) answers = is_tk_window(window);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window, pid_atom_, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                           &data) == Success && data && format == 32 && items == 1 &&
        *reinterpret_cast<const long*>(data) == static_cast<long>(::getpid())) {
      answers = false;
    }
    if (data) XFree(data);
  });
  return answers;
}

// Tk answers pings in turn with its events without listing them among its protocols, and an application
// that cannot be asked must be left a pause, which a busy machine outlasts. Tk is known by its registry of
// interpreters on the root window: one of them lives in a window of the same client, and says so in its
// own "TK_APPLICATION" (an entry of a Tk that was killed names a window that has gone, or whose id another
// client got, without that property). Other applications are never sent a ping they do not list: some
// take any protocol message for a request to close.
bool KeyReceipt::is_tk_window(Window window) {
  // Entries "<comm window in hexadecimal> <name>", each ended by a NUL.
  std::istringstream registry(string_property(root_, interp_registry_atom_));
  std::string line;
  while (std::getline(registry, line, '\0')) {
    std::istringstream entry(line);
    unsigned long comm = 0;
    std::string name;
    if (!(entry >> std::hex >> comm) || !std::getline(entry >> std::ws, name)) continue;
    if ((comm & ~kResourceIdBits) != (window & ~kResourceIdBits)) continue;
    std::string own_name = string_property(static_cast<Window>(comm), tk_application_atom_);
    if (!own_name.empty() && own_name.back() == '\0') own_name.pop_back();
    if (own_name == name) return true;
  }
  return false;
}

// A property of type STRING; empty when there is none (or no window). Called inside `ignoring_errors`.
std::string KeyReceipt::string_property(Window window, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string value;
  if (XGetWindowProperty(display_, window, property, 0, 4096, False, XA_STRING, &type, &format, &count, &after,
                         &data) == Success && data && format == 8) {
    value.assign(reinterpret_cast<const char*>(data), count);
  }
  if (data) XFree(data);
  return value;
}

// Applications send the ping back to the root window, to those who listen for its substructure or its
// structure (toolkits differ); we listen only while a ping is in flight.
void KeyReceipt::send_ping(Window client) {
  ignoring_errors([&] {
    if (pinged_ == 0) XSelectInput(display_, root_, StructureNotifyMask | SubstructureNotifyMask);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = client;
    event.xclient.message_type = protocols_atom_;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(ping_atom_);
    event.xclient.data.l[1] = CurrentTime;
    event.xclient.data.l[2] = static_cast<long>(client);
    event.xclient.data.l[3] = kPingCookie;
    event.xclient.data.l[4] = static_cast<long>(serial_ & 0x7FFFFFFF);
    XSendEvent(display_, client, False, NoEventMask, &event);
  });
  pinged_ = client;
  pinged_serial_ = serial_;
  pinged_at_ = Clock::now();
}

void KeyReceipt::collect_answers() {
  if (flags_.broken.load()) return;
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type == MappingNotify) {
      XRefreshKeyboardMapping(&event.xmapping);
      continue;
    }
    if (event.type == DestroyNotify) {
      forget(event.xdestroywindow.window);
      continue;
    }
    if (event.type != ClientMessage || event.xclient.message_type != protocols_atom_ ||
        event.xclient.data.l[0] != static_cast<long>(ping_atom_) || event.xclient.data.l[3] != kPingCookie) {
      continue;
    }
    const auto from = static_cast<Window>(event.xclient.data.l[2]);
    if (pinged_ == 0 || from != pinged_ || event.xclient.data.l[4] != static_cast<long>(pinged_serial_ & 0x7FFFFFFF)) {
      continue;
    }
    if (auto client = clients_.find(from); client != clients_.end()) {
      client->second.handled_serial = std::max(client->second.handled_serial, pinged_serial_);
    }
    stop_listening();
  }
}

void KeyReceipt::stop_listening() {
  if (pinged_ == 0) return;
  XSelectInput(display_, root_, NoEventMask);
  XFlush(display_);
  pinged_ = 0;
}

Clock::duration KeyReceipt::unconfirmed_pause() {
  const Clock::time_point now = Clock::now();
  while (!keymap_changes_.empty() && now - keymap_changes_.front() > kKeymapChangeMemory) keymap_changes_.pop_front();
  const Clock::duration pause = kUnconfirmedPause + kPausePerKeymapChange * static_cast<int>(keymap_changes_.size());
  return std::min<Clock::duration>(pause, kLongestUnconfirmedPause);
}

template <class Request>
bool KeyReceipt::ignoring_errors(Request&& request) {
  if (flags_.broken.load()) return false;
  XSync(display_, False);
  const bool earlier = flags_.failed_request.exchange(false);
  request();
  XSync(display_, False);
  return !flags_.failed_request.exchange(earlier) && !flags_.broken.load();
}

}  // namespace kestro::platform::x11
