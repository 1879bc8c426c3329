#include "platform/linux/x11_key_gate.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <thread>

#include <X11/XKBlib.h>

#include "platform/key_sink.hpp"
#include "platform/linux/x11_shortcut_keys.hpp"

namespace kestro::platform::x11 {
namespace {

using Clock = std::chrono::steady_clock;

// Between two looks at the keys while the user holds one: the text follows a released key about this
// soon.
constexpr std::chrono::milliseconds kHeldKeyPoll{2};

std::string key_name(Display* display, KeyCode code) {
  const char* name = XKeysymToString(XkbKeycodeToKeysym(display, code, 0, 0));
  if (name != nullptr) return name;
  return "with the keycode " + std::to_string(code);
}

}  // namespace

KeyGate::KeyGate(Display* display, ConnectionFlags& flags, PutAside put_aside)
    : display_(display), flags_(flags), put_aside_(std::move(put_aside)) {}

KeyGate::~KeyGate() { aside_.reset(); }

const SetAsideKeyboard* KeyGate::keyboard() {
  if (!aside_tried_) {
    aside_tried_ = true;
    if (!flags_.broken.load()) aside_ = put_aside_();
  }
  return aside_.get();
}

Result<bool> KeyGate::open(const std::vector<KeyCode>& ours, const std::function<void()>& on_hold) {
  bool waited = false;
  Clock::time_point since{};
  for (;;) {
    if (flags_.broken.load()) return fail(kKeyEventRefused);
    XGrabServer(display_);
    const std::vector<KeyCode> held = users_keys(ours);
    if (held.empty() && aside_tried_) {
      opened_before_ = true;
      return waited;
    }
    XUngrabServer(display_);
    if (held.empty()) {
      // Read afresh after a wait (the user may have changed their locks or their layout meanwhile), and
      // outside the grab: recording what is cleared takes one of its own. Then the keys are looked at again.
      keyboard();
      continue;
    }
    XFlush(display_);
    if (!waited) {
      waited = true;
      since = Clock::now();
      // Their keys meanwhile do what their keyboard's state says, and ours must not be held under them.
      aside_.reset();
      aside_tried_ = false;
      if (on_hold) on_hold();
    }
    if (Clock::now() - since >= kHeldKeyBound) return fail(held_too_long(held));
    std::this_thread::sleep_for(kHeldKeyPoll);
  }
}

void KeyGate::close() { XUngrabServer(display_); }

// Every key the server has down, less the caller's own; one round trip, which also carries whatever the
// caller sent before.
std::vector<KeyCode> KeyGate::users_keys(const std::vector<KeyCode>& ours) {
  std::array<char, 32> down{};
  XQueryKeymap(display_, down.data());
  std::vector<KeyCode> held;
  for (int code = 0; code < 256; ++code) {
    if ((down[static_cast<std::size_t>(code / 8)] & (1 << (code % 8))) == 0) continue;
    if (std::find(ours.begin(), ours.end(), code) != ours.end()) continue;
    held.push_back(static_cast<KeyCode>(code));
  }
  return held;
}

std::string KeyGate::held_too_long(const std::vector<KeyCode>& held) {
  for (const KeyCode code : held) {
    if (is_shortcut_key(code)) return kShortcutKeyHeld;
  }
  return "the key " + key_name(display_, held.front()) + " was held down for more than 2 s";
}

}  // namespace kestro::platform::x11
