#include "platform/linux/x11_keyboard_state.hpp"

#include <algorithm>

namespace kestro::platform::x11 {

bool has_xkb(Display* display) {
  int opcode = 0, event = 0, error = 0;
  int major = XkbMajorVersion, minor = XkbMinorVersion;
  return XkbQueryExtension(display, &opcode, &event, &error, &major, &minor) == True;
}

std::unique_ptr<SetAsideKeyboard> SetAsideKeyboard::put_aside(Display* display, const std::vector<KeyCode>& skip,
                                                              KeyCode shift_code, BorrowedKeycodes* record) {
  XkbStateRec saved{};
  if (XkbGetState(display, XkbUseCoreKbd, &saved) != 0) return nullptr;
  std::unique_ptr<SetAsideKeyboard> aside(new SetAsideKeyboard(display, saved, record));
  if (record) record->note_locks(saved.locked_mods, saved.locked_group);
  aside->clear_locks_and_latches();
  XSync(display, False);
  aside->learn_strokes(skip, shift_code);
  return aside;
}

void SetAsideKeyboard::clear_locks_and_latches() {
  if (saved_.locked_mods != 0) XkbLockModifiers(display_, XkbUseCoreKbd, saved_.locked_mods, 0);
  if (saved_.latched_mods != 0) XkbLatchModifiers(display_, XkbUseCoreKbd, saved_.latched_mods, 0);
  if (saved_.locked_group != 0) XkbLockGroup(display_, XkbUseCoreKbd, 0);
  if (saved_.latched_group != 0) XkbLatchGroup(display_, XkbUseCoreKbd, 0);
}

// Reads, for every key, what it types in the state in force, alone and with Shift. Keys held down count
// for nothing: nothing is typed while the user holds one.
void SetAsideKeyboard::learn_strokes(const std::vector<KeyCode>& skip, KeyCode shift_code) {
  XkbStateRec in_force{};
  if (XkbGetState(display_, XkbUseCoreKbd, &in_force) != 0) return;
  XkbDescPtr keymap = XkbGetMap(display_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
  if (keymap == nullptr) return;
  for (const bool shift : {false, true}) {
    if (shift && shift_code == 0) break;
    const unsigned int mods = in_force.locked_mods | in_force.latched_mods | (shift ? ShiftMask : 0);
    const unsigned int state = XkbBuildCoreState(mods, in_force.locked_group);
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
  XSync(display_, False);
  if (record_) record_->settle_locks();
}

}  // namespace kestro::platform::x11
