#pragma once
// The X11 backend: typing through XTest, the accessibility answer and the global hotkeys. They live in
// the backend module libkestro_x11.so with libX11 and libXtst, loaded the first time one of these is
// called; a process that never types and never grabs a key does not load X11 at all.

#include <memory>
#include <string>

#include "app/result.hpp"
#include "platform/hotkey.hpp"
#include "platform/key_sink.hpp"

namespace kestro::platform::x11 {

inline constexpr const char* kModuleFile = "libkestro_x11.so";

// Nothing when the display cannot be opened, lacks XTEST, or the module cannot be loaded. An empty name
// means $DISPLAY.
std::unique_ptr<KeySink> open_xtest_key_sink(const std::string& display_name = {});

// Whether the display can be opened and offers XTEST (false when the module cannot be loaded).
bool display_offers_xtest(const std::string& display_name = {});

struct HotkeyLayerOptions {
  std::string display_name;  // empty: the DISPLAY environment variable
  // Servers that cannot report a held key as presses only send release/press pairs instead; tests
  // turn the request off to see that those pairs are recognised too.
  bool detectable_repeat = true;
};

// Connects and starts the layer's event thread. Fails with "cannot open X display[ <name>]", or with the
// module loader's text.
Result<std::unique_ptr<HotkeyLayer>> open_hotkey_layer(const HotkeyLayerOptions& options = {});

}  // namespace kestro::platform::x11
