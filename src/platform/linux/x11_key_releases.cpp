#include "platform/linux/x11_key_releases.hpp"

#include <X11/extensions/XInput2.h>

namespace kestro::platform::x11 {

std::unique_ptr<KeyReleaseWatch> KeyReleaseWatch::open(Display* display) {
  // A connection of its own: the one typing uses reads its events elsewhere and drops the others.
  Display* own = XOpenDisplay(DisplayString(display));
  if (own == nullptr) return nullptr;
  int opcode = 0, event = 0, error = 0;
  int major = 2, minor = 0;
  if (!XQueryExtension(own, "XInputExtension", &opcode, &event, &error) || XIQueryVersion(own, &major, &minor) != Success) {
    XCloseDisplay(own);
    return nullptr;
  }
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyPress);
  XISetMask(bits, XI_RawKeyRelease);
  // Raw events of the master keyboard: one for each event of any of its devices, before the server
  // looks at whether the key is down.
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
  XISelectEvents(own, DefaultRootWindow(own), &mask, 1);
  // In force before the caller's next request.
  XSync(own, False);
  return std::unique_ptr<KeyReleaseWatch>(new KeyReleaseWatch(own, opcode));
}

KeyReleaseWatch::~KeyReleaseWatch() { XCloseDisplay(display_); }

std::unordered_map<KeyCode, int> KeyReleaseWatch::releases_beyond_presses() {
  // The server sends the events of every request it handled before this one ahead of the reply.
  XSync(display_, False);
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    XGenericEventCookie& cookie = event.xcookie;
    if (cookie.type != GenericEvent || cookie.extension != opcode_ || !XGetEventData(display_, &cookie)) continue;
    const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
    if (raw->detail >= 0 && raw->detail <= 255) {
      counts_[static_cast<KeyCode>(raw->detail)] += raw->evtype == XI_RawKeyRelease ? 1 : -1;
    }
    XFreeEventData(display_, &cookie);
  }
  return counts_;
}

}  // namespace kestro::platform::x11
