#include "support/x11_key_receiver.hpp"

#include <poll.h>

#include <atomic>
#include <deque>
#include <cstdio>
#include <utility>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kestro::testing {

struct KeyReceiverWindow::State {
  Display* display = nullptr;
  Window window = 0;
  Options options;
  XIM input_method = nullptr;
  XIC input_context = nullptr;
  std::atomic<bool> stop{false};

  // The window goes with the connection, as an application's does when it ends: its end shows that the
  // server has let the client go (and will give its ids to the next one).
  ~State() {
    if (input_context) XDestroyIC(input_context);
    if (input_method) XCloseIM(input_method);
    if (display) XCloseDisplay(display);
  }
};

namespace {

// The text of one key press, as an application's input handling makes it.
std::string text_of(KeyReceiverWindow::State& state, XKeyEvent& event) {
  char buffer[64];
  KeySym sym = NoSymbol;
  int length = 0;
  if (state.input_context) {
    Status status = 0;
    length = Xutf8LookupString(state.input_context, &event, buffer, sizeof buffer, &sym, &status);
    if (status != XLookupChars && status != XLookupBoth) length = 0;
  } else {
    length = XLookupString(&event, buffer, sizeof buffer, &sym, nullptr);
  }
  return std::string(buffer, static_cast<std::size_t>(std::max(length, 0)));
}

std::string describe(XKeyEvent& event) {
  const KeySym sym = XLookupKeysym(&event, 0);
  const char* name = XKeysymToString(sym);
  std::string text = event.type == KeyPress ? "press " : "release ";
  text += name ? name : "NoSymbol";
  text += " state=" + std::to_string(event.state);
  return text;
}

bool wait_for_map(Display* display, Window window) {
  for (int i = 0; i < 3000; ++i) {  // a window manager that is busy maps it late
    XEvent event;
    while (XCheckTypedWindowEvent(display, window, MapNotify, &event)) return true;
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    ::poll(&fd, 1, 10);
  }
  return false;
}

// Xlib reads a client's keyboard map at its first key lookup and only afterwards asks the server to report
// changes, in separate requests: a change between the two, such as the typer mapping spare keycodes for
// the characters the keymap lacks, never reaches the client, whose lookups then find nothing on those
// keys. A running application read its map long ago; read ours before any key can arrive.
void load_keyboard_map(Display* display) {
  int min_code = 0;
  int max_code = 0;
  XDisplayKeycodes(display, &min_code, &max_code);
  (void)XkbKeycodeToKeysym(display, static_cast<KeyCode>(min_code), 0, 0);
}

// Sent back to the root window, as the window manager asks.
void answer_ping(Display* display, XEvent& event) {
  const Window root = DefaultRootWindow(display);
  event.xclient.window = root;
  XSendEvent(display, root, False, SubstructureNotifyMask | SubstructureRedirectMask, &event);
  XFlush(display);
}

void offer_ping(Display* display, Window window) {
  Atom ping = XInternAtom(display, "_NET_WM_PING", False);
  XSetWMProtocols(display, window, &ping, 1);
}

}  // namespace

std::unique_ptr<KeyReceiverWindow> KeyReceiverWindow::open(const std::string& display_name) {
  return open(display_name, Options{});
}

std::unique_ptr<KeyReceiverWindow> KeyReceiverWindow::open(const std::string& display_name, Options options) {
  auto state = std::make_unique<State>();
  state->options = options;
  state->display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (!state->display) return nullptr;
  Display* display = state->display;
  state->window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 200, 100, 0, 0, 0);
  XSelectInput(display, state->window, KeyPressMask | KeyReleaseMask | StructureNotifyMask | FocusChangeMask);
  // The built-in input method, so that the test does not depend on an input method server.
  XSetLocaleModifiers("@im=none");
  state->input_method = XOpenIM(display, nullptr, nullptr, nullptr);
  if (state->input_method) {
    state->input_context = XCreateIC(state->input_method, XNInputStyle, XIMPreeditNothing | XIMStatusNothing,
                                     XNClientWindow, state->window, XNFocusWindow, state->window, nullptr);
  }
  if (options.answers_pings) offer_ping(display, state->window);
  XMapWindow(display, state->window);
  XSync(display, False);
  if (!wait_for_map(display, state->window)) return nullptr;
  XSetInputFocus(display, state->window, RevertToParent, CurrentTime);
  load_keyboard_map(display);
  XSync(display, False);
  return std::unique_ptr<KeyReceiverWindow>(new KeyReceiverWindow(std::move(state)));
}

KeyReceiverWindow::KeyReceiverWindow(std::unique_ptr<State> state) : state_(std::move(state)) {
  reader_ = std::thread([this] {
    try {
      Display* display = state_->display;
      const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
      const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
      // Events as they came, each handled `lag` later.
      std::deque<std::pair<std::chrono::steady_clock::time_point, XEvent>> waiting;
      while (!state_->stop.load()) {
        while (XPending(display) > 0) {
          XEvent event;
          XNextEvent(display, &event);
          waiting.emplace_back(std::chrono::steady_clock::now(), event);
        }
        while (!waiting.empty() && std::chrono::steady_clock::now() - waiting.front().first >= state_->options.lag) {
          XEvent event = waiting.front().second;
          waiting.pop_front();
          if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
            continue;
          }
          if (event.type == ClientMessage && event.xclient.message_type == protocols &&
              static_cast<Atom>(event.xclient.data.l[0]) == ping) {
            {
              std::lock_guard<std::mutex> lock(mutex_);
              ++pings_;
            }
            if (state_->options.answers_pings) answer_ping(display, event);
            continue;
          }
          if (event.type != KeyPress && event.type != KeyRelease) continue;
          std::string typed = event.type == KeyPress ? text_of(*state_, event.xkey) : std::string();
          std::string key = describe(event.xkey);
          {
            std::lock_guard<std::mutex> lock(mutex_);
            text_ += typed;
            keys_.push_back(std::move(key));
          }
          changed_.notify_all();
        }
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        ::poll(&fd, 1, waiting.empty() ? 10 : 1);
      }
    } catch (...) {
      std::fputs("key receiver: reader stopped by an unexpected failure\n", stderr);
    }
  });
}

KeyReceiverWindow::~KeyReceiverWindow() {
  state_->stop.store(true);
  if (reader_.joinable()) reader_.join();
}

std::string KeyReceiverWindow::text() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return text_;
}

unsigned long KeyReceiverWindow::window_id() const { return state_->window; }

int KeyReceiverWindow::pings() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pings_;
}

std::vector<std::string> KeyReceiverWindow::keys() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return keys_;
}

bool KeyReceiverWindow::wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, limit, done);
}

bool KeyReceiverWindow::wait_for_text(std::size_t bytes, std::chrono::milliseconds limit) const {
  return wait_until([&] { return text_.size() >= bytes; }, limit);
}

bool KeyReceiverWindow::wait_for_keys(std::size_t count, std::chrono::milliseconds limit) const {
  return wait_until([&] { return keys_.size() >= count; }, limit);
}

}  // namespace kestro::testing
