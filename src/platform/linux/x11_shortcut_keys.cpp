#include "platform/linux/x11_shortcut_keys.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

namespace kestro::platform::x11 {

namespace {

struct GrabbedKeys {
  std::mutex mutex;
  std::vector<unsigned int> keycodes;  // one entry per grab: two combinations may share a key
};

GrabbedKeys& grabbed_keys() {
  // Never destroyed: typing may still ask on worker threads while the process exits.
  static GrabbedKeys* keys = new GrabbedKeys();
  return *keys;
}

}  // namespace

void shortcut_key_grabbed(unsigned int keycode) {
  GrabbedKeys& keys = grabbed_keys();
  std::lock_guard lock(keys.mutex);
  keys.keycodes.push_back(keycode);
}

void shortcut_key_ungrabbed(unsigned int keycode) {
  GrabbedKeys& keys = grabbed_keys();
  std::lock_guard lock(keys.mutex);
  const auto found = std::find(keys.keycodes.begin(), keys.keycodes.end(), keycode);
  if (found != keys.keycodes.end()) keys.keycodes.erase(found);
}

bool is_shortcut_key(unsigned int keycode) {
  GrabbedKeys& keys = grabbed_keys();
  std::lock_guard lock(keys.mutex);
  return std::find(keys.keycodes.begin(), keys.keycodes.end(), keycode) != keys.keycodes.end();
}

}  // namespace kestro::platform::x11
