#include "platform/linux/x11_hotkey.hpp"

#include "platform/linux/x11_connection_watch.hpp"
#include "platform/linux/x11_keysym.hpp"
#include "platform/linux/x11_shortcut_keys.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
// Xlib's own `Status` macro would shadow the project's result type.
#undef Status

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace kestro::platform::x11 {
namespace {

unsigned int x_modifiers(std::uint8_t modifiers) {
  unsigned int mask = 0;
  if (modifiers & kModControl) mask |= ControlMask;
  if (modifiers & kModAlt) mask |= Mod1Mask;
  if (modifiers & kModShift) mask |= ShiftMask;
  if (modifiers & kModSuper) mask |= Mod4Mask;
  return mask;
}

// The modifier bit NumLock is mapped to (Mod2 on common keymaps).
unsigned int num_lock_mask(Display* display) {
  const KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
  unsigned int mask = 0;
  XModifierKeymap* map = XGetModifierMapping(display);
  if (map == nullptr) return Mod2Mask;
  for (int modifier = 0; modifier < 8 && num_lock != 0; ++modifier) {
    for (int k = 0; k < map->max_keypermod; ++k) {
      if (map->modifiermap[modifier * map->max_keypermod + k] == num_lock) mask = 1u << modifier;
    }
  }
  XFreeModifiermap(map);
  return mask != 0 ? mask : Mod2Mask;
}

constexpr const char* kNotRunning = "hotkey thread is not running";

// A registration change waiting for the event thread, with the caller's answer.
struct Request {
  std::function<Status()> work;
  std::promise<Status> answer;
};

Status carry_out(const std::function<Status()>& work) {
  try {
    return work();
  } catch (const std::exception& ex) {
    return fail(std::string("hotkey request failed: ") + ex.what());
  } catch (...) {
    return fail("hotkey request failed");
  }
}

struct Grab {
  Hotkey hotkey;
  KeyCode keycode = 0;
  unsigned int modifiers = 0;
  HotkeyCallback callback;
  bool held = false;  // pressed and not yet released: further presses are key repeat
};

}  // namespace

struct X11HotkeyLayer::Impl {
  Display* display = nullptr;
  Window root = 0;
  int wake_fd = -1;
  bool detectable_repeat = false;  // the server reports a held key as presses only
  unsigned int lock_variants[4] = {};
  std::thread thread;

  std::mutex mutex;
  std::deque<Request> jobs;
  bool stopping = false;
  bool finished = false;

  // Touched only on the event thread.
  std::vector<Grab> grabs;
  // A protocol error or a lost display on this connection is noted here instead of ending the process.
  ConnectionFlags flags;

  ~Impl() {
    if (wake_fd >= 0) ::close(wake_fd);
  }

  void wake() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_fd, &one, sizeof one);
  }

  // Runs `job` on the event thread and waits for its result. Every queued request is answered: by the
  // event thread, or by `finish` on whichever way the thread ends.
  Status run(std::function<Status()> job) {
    // A callback that changes registrations is already on the event thread: waiting for it would hang.
    if (std::this_thread::get_id() == thread.get_id()) return job();
    std::future<Status> result;
    {
      std::lock_guard lock(mutex);
      if (stopping || finished) return fail(kNotRunning);
      jobs.push_back(Request{std::move(job), {}});
      result = jobs.back().answer.get_future();
    }
    wake();
    try {
      return result.get();
    } catch (const std::future_error&) {
      return fail(kNotRunning);  // dropped unanswered while the thread failed
    }
  }

  // Grabs (or ungrabs) every lock-key variant, then waits for the server's verdict: true when it refused
  // one of them. Errors arrive during the round trip, and only this thread uses the connection, so the
  // flag belongs to these requests.
  bool grab_all(KeyCode keycode, unsigned int modifiers, bool grab) {
    flags.failed_request.store(false);
    for (unsigned int variant : lock_variants) {
      if (grab) {
        XGrabKey(display, keycode, modifiers | variant, root, False, GrabModeAsync, GrabModeAsync);
      } else {
        XUngrabKey(display, keycode, modifiers | variant, root);
      }
    }
    XSync(display, False);
    return flags.failed_request.load();
  }

  Status do_register(const Hotkey& hotkey, HotkeyCallback callback) {
    if (flags.broken.load()) return fail("the connection to the X display was lost");
    for (const auto& grab : grabs) {
      if (grab.hotkey.id() == hotkey.id()) return fail("hotkey " + describe(hotkey) + " is already registered");
    }
    const KeySym keysym = keysym_for(hotkey.key);
    const KeyCode keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(display, keysym);
    if (keycode == 0) return fail("no key on this keyboard for " + describe(hotkey));
    const unsigned int modifiers = x_modifiers(hotkey.modifiers);
    const bool refused = grab_all(keycode, modifiers, true);
    if (flags.broken.load()) return fail("the connection to the X display was lost");
    if (refused) {
      // Our own variants that did succeed must not linger; another client's grab is untouched by this.
      // Key and modifiers are valid by construction, so the one refusal left is BadAccess: taken.
      grab_all(keycode, modifiers, false);
      return fail("the key combination " + describe(hotkey) + " is already grabbed by another program");
    }
    grabs.push_back(Grab{hotkey, keycode, modifiers, std::move(callback), false});
    shortcut_key_grabbed(keycode);
    return {};
  }

  Status do_unregister(const Hotkey& hotkey) {
    for (auto it = grabs.begin(); it != grabs.end(); ++it) {
      if (it->hotkey.id() != hotkey.id()) continue;
      grab_all(it->keycode, it->modifiers, false);
      shortcut_key_ungrabbed(it->keycode);
      grabs.erase(it);
      return {};
    }
    return fail("hotkey " + describe(hotkey) + " is not registered");
  }

  static void deliver(const Grab& grab, HotkeyEvent event) {
    try {
      grab.callback(event);
    } catch (const std::exception& ex) {
      std::fprintf(stderr, "shortcut: hotkey handler failed: %s\n", ex.what());
    } catch (...) {
      std::fprintf(stderr, "shortcut: hotkey handler failed\n");
    }
  }

  // Without detectable auto-repeat the server reports a held key as release/press pairs, stamped with
  // the same millisecond or the next one (each half reads the clock itself); such a release is
  // swallowed together with its press. The press may still be on its way when the release is read.
  bool is_repeat_release(const XKeyEvent& release) {
    if (detectable_repeat) return false;
    if (XEventsQueued(display, QueuedAfterReading) == 0) {
      pollfd fd{ConnectionNumber(display), POLLIN, 0};
      if (::poll(&fd, 1, 20) <= 0 || XEventsQueued(display, QueuedAfterReading) == 0) return false;
    }
    XEvent next;
    XPeekEvent(display, &next);
    if (next.type != KeyPress || next.xkey.keycode != release.keycode || next.xkey.time - release.time > 1) {
      return false;
    }
    XNextEvent(display, &next);
    return true;
  }

  void handle_key(XEvent& event) {
    const XKeyEvent& key = event.xkey;
    const unsigned int relevant = ControlMask | Mod1Mask | ShiftMask | Mod4Mask;
    if (event.type == KeyPress) {
      for (auto& grab : grabs) {
        if (grab.keycode != key.keycode || grab.modifiers != (key.state & relevant)) continue;
        if (grab.held) return;
        grab.held = true;
        deliver(grab, HotkeyEvent::Pressed);
        return;
      }
      return;
    }
    if (is_repeat_release(key)) return;
    // The modifiers may already be up when the key is released: match on the key alone.
    for (auto& grab : grabs) {
      if (grab.keycode != key.keycode || !grab.held) continue;
      grab.held = false;
      deliver(grab, HotkeyEvent::Released);
    }
  }

  bool run_jobs() {
    std::deque<Request> ready;
    {
      std::lock_guard lock(mutex);
      ready.swap(jobs);
      if (stopping && ready.empty()) return false;
    }
    for (auto& request : ready) request.answer.set_value(carry_out(request.work));
    return true;
  }

  void loop() {
    const int x_fd = ConnectionNumber(display);
    while (run_jobs()) {
      while (!flags.broken.load() && XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == KeyPress || event.type == KeyRelease) handle_key(event);
      }
      if (flags.broken.load()) break;
      pollfd fds[2] = {{x_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
      if (fds[1].revents & POLLIN) {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto got = ::read(wake_fd, &count, sizeof count);
      }
      // A hang-up is left to XPending, which notices the broken connection.
    }
  }

  // The end of the event thread, however the loop ended: later requests are refused, queued ones answered.
  void finish() {
    std::deque<Request> abandoned;
    {
      std::lock_guard lock(mutex);
      finished = true;
      abandoned.swap(jobs);
    }
    for (auto& request : abandoned) request.answer.set_value(fail(kNotRunning));
    // The server drops the grabs with the connection.
    for (const Grab& grab : grabs) shortcut_key_ungrabbed(grab.keycode);
    grabs.clear();
    XCloseDisplay(display);
    forget_connection(display, flags);
    display = nullptr;
  }
};

Result<std::unique_ptr<X11HotkeyLayer>> X11HotkeyLayer::open(const std::string& display_name) {
  return open(Options{display_name, true});
}

Result<std::unique_ptr<X11HotkeyLayer>> X11HotkeyLayer::open(const Options& options) {
  const std::string& display_name = options.display_name;
  auto impl = std::make_shared<Impl>();
  impl->display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (impl->display == nullptr) {
    return fail("cannot open X display" + (display_name.empty() ? std::string() : " " + display_name));
  }
  watch_connection(impl->display, impl->flags);
  impl->root = DefaultRootWindow(impl->display);
  const unsigned int num_lock = num_lock_mask(impl->display);
  impl->lock_variants[0] = 0;
  impl->lock_variants[1] = LockMask;
  impl->lock_variants[2] = num_lock;
  impl->lock_variants[3] = LockMask | num_lock;
  Bool supported = False;
  if (options.detectable_repeat) XkbSetDetectableAutoRepeat(impl->display, True, &supported);
  impl->detectable_repeat = supported == True;
  impl->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->wake_fd < 0) {
    const std::string cause = std::strerror(errno);
    XCloseDisplay(impl->display);
    forget_connection(impl->display, impl->flags);
    return fail("hotkey wake-up channel", cause);
  }
  impl->thread = std::thread([impl] {
    try {
      impl->loop();
    } catch (...) {
      std::fprintf(stderr, "shortcut: hotkey thread failed\n");
    }
    impl->finish();
  });
  return std::unique_ptr<X11HotkeyLayer>(new X11HotkeyLayer(std::move(impl)));
}

X11HotkeyLayer::X11HotkeyLayer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11HotkeyLayer::~X11HotkeyLayer() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->wake();
  if (impl_->thread.get_id() == std::this_thread::get_id()) {
    impl_->thread.detach();  // dropped from inside a callback: the thread ends by itself
  } else {
    impl_->thread.join();
  }
}

Status X11HotkeyLayer::register_hotkey(const Hotkey& hotkey, HotkeyCallback callback) {
  return impl_->run([impl = impl_.get(), hotkey, callback = std::move(callback)]() mutable {
    return impl->do_register(hotkey, std::move(callback));
  });
}

Status X11HotkeyLayer::unregister_hotkey(const Hotkey& hotkey) {
  return impl_->run([impl = impl_.get(), hotkey] { return impl->do_unregister(hotkey); });
}

}  // namespace kestro::platform::x11
