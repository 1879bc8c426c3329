#include "platform/linux/x11_keyboard_state.hpp"

#include <algorithm>
#include <array>

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace kestro::platform::x11 {
namespace {

// Keys whose press and release toggle a lock: releasing one early and pressing it again would change
// the very state that is being kept.
bool is_lock_key(KeySym sym) {
  switch (sym) {
    case XK_Caps_Lock:
    case XK_Shift_Lock:
    case XK_Num_Lock:
    case XK_Scroll_Lock:
    case XK_ISO_Lock:
    case XK_ISO_Level3_Lock:
    case XK_ISO_Level5_Lock:
    case XK_ISO_Group_Lock:
    case XK_ISO_Next_Group:
    case XK_ISO_Prev_Group:
    case XK_ISO_First_Group:
    case XK_ISO_Last_Group:
      return true;
    default:
      return false;
  }
}

using KeyBits = std::array<char, 32>;

KeyBits keys_down(Display* display) {
  KeyBits down{};
  XQueryKeymap(display, down.data());
  return down;
}

bool is_down(const KeyBits& down, KeyCode code) { return (down[code / 8] & (1 << (code % 8))) != 0; }

// The keys that are down now and take part in a modifier.
std::vector<KeyCode> held_modifier_keys(Display* display) {
  const KeyBits down = keys_down(display);
  XModifierKeymap* map = XGetModifierMapping(display);
  if (map == nullptr) return {};
  std::vector<KeyCode> held;
  for (int i = 0; i < 8 * map->max_keypermod; ++i) {
    const KeyCode code = map->modifiermap[i];
    if (code == 0 || !is_down(down, code)) continue;
    if (std::find(held.begin(), held.end(), code) != held.end()) continue;
    if (is_lock_key(XkbKeycodeToKeysym(display, code, 0, 0))) continue;
    held.push_back(code);
  }
  XFreeModifiermap(map);
  return held;
}

}  // namespace

bool has_xkb(Display* display) {
  int opcode = 0, event = 0, error = 0;
  int major = XkbMajorVersion, minor = XkbMinorVersion;
  return XkbQueryExtension(display, &opcode, &event, &error, &major, &minor) == True;
}

std::unique_ptr<SetAsideKeyboard> SetAsideKeyboard::put_aside(Display* display, const std::vector<KeyCode>& skip,
                                                              KeyCode shift_code) {
  XkbStateRec saved{};
  if (XkbGetState(display, XkbUseCoreKbd, &saved) != 0) return nullptr;
  std::unique_ptr<SetAsideKeyboard> aside(new SetAsideKeyboard(display, saved));
  aside->release_held_modifiers();
  aside->clear_locks_and_latches();
  XSync(display, False);
  aside->learn_strokes(skip, shift_code);
  return aside;
}

// Only keys that really went up are pressed again later. The server ignores the release of a key held on
// another device (a physical keyboard): pressing that one again would leave it down on ours for good.
//
// The watch opens before the held keys are read for the last time: a key the user lets go of between
// that read and our release is then counted twice (theirs and ours), and stays up at the end.
void SetAsideKeyboard::release_held_modifiers() {
  if (held_modifier_keys(display_).empty()) return;
  releases_ = KeyReleaseWatch::open(display_);
  const std::vector<KeyCode> held = held_modifier_keys(display_);
  if (held.empty()) return;
  for (const KeyCode code : held) XTestFakeKeyEvent(display_, code, False, CurrentTime);
  XSync(display_, False);
  const KeyBits down = keys_down(display_);
  for (const KeyCode code : held) {
    if (!is_down(down, code)) released_.push_back(code);
  }
}

void SetAsideKeyboard::clear_locks_and_latches() {
  if (saved_.locked_mods != 0) XkbLockModifiers(display_, XkbUseCoreKbd, saved_.locked_mods, 0);
  if (saved_.latched_mods != 0) XkbLatchModifiers(display_, XkbUseCoreKbd, saved_.latched_mods, 0);
  if (saved_.locked_group != 0) XkbLockGroup(display_, XkbUseCoreKbd, 0);
  if (saved_.latched_group != 0) XkbLatchGroup(display_, XkbUseCoreKbd, 0);
}

// Reads, for every key, what it types in the state in force, alone and with Shift.
void SetAsideKeyboard::learn_strokes(const std::vector<KeyCode>& skip, KeyCode shift_code) {
  XkbStateRec in_force{};
  if (XkbGetState(display_, XkbUseCoreKbd, &in_force) != 0) return;
  XkbDescPtr keymap = XkbGetMap(display_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
  if (keymap == nullptr) return;
  for (const bool shift : {false, true}) {
    if (shift && shift_code == 0) break;
    const unsigned int mods = in_force.mods | (shift ? ShiftMask : 0);
    const unsigned int state = XkbBuildCoreState(mods, in_force.group);
    for (int code = keymap->min_key_code; code <= keymap->max_key_code; ++code) {
      if (std::find(skip.begin(), skip.end(), code) != skip.end()) continue;
      unsigned int consumed = 0;
      KeySym sym = NoSymbol;
      if (!XkbTranslateKeyCode(keymap, static_cast<KeyCode>(code), state, &consumed, &sym) || sym == NoSymbol) {
        continue;
      }
      strokes_.try_emplace(sym, TextStroke{static_cast<KeyCode>(code), shift});
    }
  }
  XkbFreeKeyboard(keymap, 0, True);
}

std::optional<TextStroke> SetAsideKeyboard::stroke_for(KeySym sym) const {
  const auto found = strokes_.find(sym);
  if (found == strokes_.end()) return std::nullopt;
  return found->second;
}

SetAsideKeyboard::~SetAsideKeyboard() {
  if (saved_.locked_mods != 0) XkbLockModifiers(display_, XkbUseCoreKbd, saved_.locked_mods, saved_.locked_mods);
  if (saved_.latched_mods != 0) XkbLatchModifiers(display_, XkbUseCoreKbd, saved_.latched_mods, saved_.latched_mods);
  if (saved_.locked_group != 0) XkbLockGroup(display_, XkbUseCoreKbd, saved_.locked_group);
  if (saved_.latched_group != 0) XkbLatchGroup(display_, XkbUseCoreKbd, saved_.latched_group);
  // A key the user pressed again meanwhile is down already; one the user let go of meanwhile (a release
  // beyond the one that put it aside) stays up.
  XSync(display_, False);
  const KeyBits down = released_.empty() ? KeyBits{} : keys_down(display_);
  const auto let_go = releases_ ? releases_->releases_beyond_presses() : std::unordered_map<KeyCode, int>{};
  for (const KeyCode code : released_) {
    const auto counted = let_go.find(code);
    if (counted != let_go.end() && counted->second > 1) continue;
    if (!is_down(down, code)) XTestFakeKeyEvent(display_, code, True, CurrentTime);
  }
  XSync(display_, False);
}

}  // namespace kestro::platform::x11
