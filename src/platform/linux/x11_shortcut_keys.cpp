#include "platform/linux/x11_shortcut_keys.hpp"

#include <condition_variable>
#include <mutex>

namespace kestro::platform::x11 {

namespace {

struct HeldKeys {
  std::mutex mutex;
  std::condition_variable released;
  int down = 0;
};

HeldKeys& held_keys() {
  // Never destroyed: typing may still wait on worker threads while the process exits.
  static HeldKeys* keys = new HeldKeys();
  return *keys;
}

}  // namespace

void shortcut_key_pressed() {
  HeldKeys& keys = held_keys();
  std::lock_guard lock(keys.mutex);
  ++keys.down;
}

void shortcut_key_released() {
  HeldKeys& keys = held_keys();
  {
    std::lock_guard lock(keys.mutex);
    if (keys.down > 0) --keys.down;
  }
  keys.released.notify_all();
}

bool wait_until_shortcut_keys_up(std::chrono::milliseconds bound) {
  HeldKeys& keys = held_keys();
  std::unique_lock lock(keys.mutex);
  return keys.released.wait_for(lock, bound, [&] { return keys.down == 0; });
}

}  // namespace kestro::platform::x11
