#pragma once
// System-wide hotkeys: the accelerator text ("Alt+Space", "Control+Command+D"), its parsed form, and the
// layer that registers a hotkey with the operating system and reports its presses and releases.
//
// Parsing: tokens separated at "+", white space around a token ignored, words compared without regard to
// case; zero or more modifier words, then exactly one key name, last.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/result.hpp"

namespace kestro::platform {

enum HotkeyModifier : std::uint8_t {
  kModControl = 1 << 0,
  kModAlt = 1 << 1,
  kModShift = 1 << 2,
  kModSuper = 1 << 3,  // "Command"; the Super key here
};

struct Hotkey {
  std::uint8_t modifiers = 0;  // HotkeyModifier bits
  std::string key;             // canonical key name: "Space", "A".."Z", "0".."9", "F1", "Enter", ...

  // The numeric identity the layer derives from the modifiers and the key; equal hotkeys share it.
  std::uint32_t id() const;
  bool operator==(const Hotkey&) const = default;
};

// The canonical spelling of a hotkey ("Control+Alt+Shift+Super+Space" order), for messages and fakes.
std::string describe(const Hotkey& hotkey);

// The layer's own parse errors name the offending token.
Result<Hotkey> parse_accelerator(std::string_view text);

// A menu item's key combination, written as the product writes its menus ("Cmd+Q", "CmdOrCtrl+,"): the
// same words, but a menu's Command is the key this desktop's menus and windows use in its place, Control
// (a global shortcut's Command is the Super key). "Cmd+Q" reads as Control+Q; "Super" reads as Control too.
Result<Hotkey> parse_menu_item_accelerator(std::string_view text);

enum class HotkeyEvent { Pressed, Released };
using HotkeyCallback = std::function<void(HotkeyEvent)>;

class HotkeyLayer {
 public:
  virtual ~HotkeyLayer() = default;
  // Grabs the combination system-wide; `callback` then receives its events on the layer's own thread.
  // A combination held by another program, or already registered here, is refused.
  virtual Status register_hotkey(const Hotkey& hotkey, HotkeyCallback callback) = 0;
  virtual Status unregister_hotkey(const Hotkey& hotkey) = 0;
};

}  // namespace kestro::platform
