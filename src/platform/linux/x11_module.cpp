// The factory functions of the X11 backend module (see platform/linux/x11_backend.hpp).

#include <string>

#include "platform/linux/x11_hotkey.hpp"
#include "platform/linux/xtest_key_sink.hpp"
#include "platform/module_export.hpp"

using kestro::platform::HotkeyLayer;
using kestro::platform::KeySink;

// The caller owns the sink; null when there is none.
KESTRO_MODULE_EXPORT KeySink* kestro_x11_open_key_sink(const char* display_name) {
  try {
    return kestro::platform::x11::create_xtest_key_sink(display_name).release();
  } catch (...) {
    return nullptr;
  }
}

KESTRO_MODULE_EXPORT bool kestro_x11_display_offers_xtest(const char* display_name) {
  try {
    return kestro::platform::x11::xtest_offered(display_name);
  } catch (...) {
    return false;
  }
}

// The caller owns the layer; null with `error` set when it cannot be opened.
KESTRO_MODULE_EXPORT HotkeyLayer* kestro_x11_open_hotkey_layer(const char* display_name, bool detectable_repeat,
                                                              std::string* error) {
  try {
    using kestro::platform::x11::X11HotkeyLayer;
    auto layer = X11HotkeyLayer::open(X11HotkeyLayer::Options{display_name, detectable_repeat});
    if (!layer) {
      *error = layer.error();
      return nullptr;
    }
    return layer->release();
  } catch (const std::exception& ex) {
    *error = std::string("open the hotkey layer: ") + ex.what();
  } catch (...) {
    *error = "open the hotkey layer: unknown failure";
  }
  return nullptr;
}
