/*
 * Maps the after-dictation key to virtual key numbers and presses it, and types text as UTF-16
 * chunks carried on key events. A recorded key's code is looked up in a fixed table, while a named
 * key has a fixed press. key_press turns either kind into one key plus its modifiers in Control,
 * Option, Shift, Command order. post_final_key posts those down and up, tracking the keys still
 * held so a failure can release them. insert_unicode converts text to UTF-16, cuts it into chunks
 * that keep surrogate pairs whole, and posts each chunk on the carrier key's down and up with a
 * pause after it.
 */
#include "engine/sys_mac.hpp"

#include <unicode/utf16.h>

#include <array>
#include <utility>

#include "platform/unicode.hpp"

namespace kestro::engine {

namespace {

struct CodeKey {
  std::string_view code;
  platform::VirtualKey key;
};

// The codes the key recorder may produce, with their keys in the Apple US-ANSI numbering.
constexpr std::array<CodeKey, 76> kRecordedKeys{{
    {"KeyA", 0},   {"KeyS", 1},   {"KeyD", 2},   {"KeyF", 3},   {"KeyH", 4},   {"KeyG", 5},
    {"KeyZ", 6},   {"KeyX", 7},   {"KeyC", 8},   {"KeyV", 9},   {"KeyB", 11},  {"KeyQ", 12},
    {"KeyW", 13},  {"KeyE", 14},  {"KeyR", 15},  {"KeyY", 16},  {"KeyT", 17},  {"KeyO", 31},
    {"KeyU", 32},  {"KeyI", 34},  {"KeyP", 35},  {"KeyL", 37},  {"KeyJ", 38},  {"KeyK", 40},
    {"KeyN", 45},  {"KeyM", 46},
    {"Digit1", 18}, {"Digit2", 19}, {"Digit3", 20}, {"Digit4", 21}, {"Digit6", 22}, {"Digit5", 23},
    {"Digit9", 25}, {"Digit7", 26}, {"Digit8", 28}, {"Digit0", 29},
    {"Equal", 24}, {"Minus", 27}, {"BracketRight", 30}, {"BracketLeft", 33}, {"Quote", 39},
    {"Semicolon", 41}, {"Backslash", 42}, {"Comma", 43}, {"Slash", 44}, {"Period", 47}, {"Backquote", 50},
    {"Enter", 36}, {"Tab", 48}, {"Space", 49}, {"Backspace", 51}, {"NumpadEnter", 76},
    {"ArrowLeft", 123}, {"ArrowRight", 124}, {"ArrowDown", 125}, {"ArrowUp", 126},
    {"F1", 122},  {"F2", 120},  {"F3", 99},   {"F4", 118},  {"F5", 96},   {"F6", 97},  {"F7", 98},
    {"F8", 100},  {"F9", 101},  {"F10", 109}, {"F11", 103}, {"F12", 111}, {"F13", 105}, {"F14", 107},
    {"F15", 113}, {"F16", 106}, {"F17", 64},  {"F18", 79},  {"F19", 80},  {"F20", 90},
}};

// Indexed by the enum's numeric value, so this order must match the declaration order of
// NamedFinalKey; named_final_key_name uses at(), which throws for a value past the ten entries.
constexpr std::array<std::string_view, 10> kNamedKeyNames{
    "Enter", "ShiftEnter", "Tab", "ShiftTab", "Space", "Backspace", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight",
};

std::string_view bool_text(bool value) { return value ? "true" : "false"; }

}  // namespace

std::optional<NamedFinalKey> FinalKey::named() const {
  if (const auto* named = std::get_if<NamedFinalKey>(&value)) return *named;
  return std::nullopt;
}

std::string_view named_final_key_name(NamedFinalKey key) { return kNamedKeyNames.at(static_cast<std::size_t>(key)); }

// A named key gives just its name. For a recorded key with code "KeyK" and only control set, the
// text is Recorded(RecordedFinalKey { code: "KeyK", modifiers: FinalKeyModifiers { control: true,
// alt: false, shift: false, meta: false } }).
std::string debug_form(const FinalKey& key) {
  const RecordedFinalKey* recorded = key.recorded();
  if (!recorded) return std::string(named_final_key_name(*key.named()));
  const FinalKeyModifiers& m = recorded->modifiers;
  std::string text = "Recorded(RecordedFinalKey { code: \"";
  text.append(recorded->code).append("\", modifiers: FinalKeyModifiers { control: ").append(bool_text(m.control));
  text.append(", alt: ").append(bool_text(m.alt)).append(", shift: ").append(bool_text(m.shift));
  text.append(", meta: ").append(bool_text(m.meta)).append(" } })");
  return text;
}

// A linear search over the 76 table entries; a code not listed yields nothing, and key_press then
// posts nothing for it.
std::optional<platform::VirtualKey> recorded_virtual_key(std::string_view code) {
  for (const CodeKey& entry : kRecordedKeys) {
    if (entry.code == code) return entry.key;
  }
  return std::nullopt;
}

}  // namespace kestro::engine

namespace kestro::engine::sys_mac {

namespace {

using platform::KeyEvent;
using platform::KeyFlags;
using platform::VirtualKey;

struct Modifier {
  VirtualKey key;
  KeyFlags flag;
};

// Each modifier pairs its virtual key number with the flag bit it adds to the events posted while
// it is down.
constexpr Modifier kControl{59, kControlFlag};
constexpr Modifier kOption{58, kAlternateFlag};
constexpr Modifier kShift{56, kShiftFlag};
constexpr Modifier kCommand{55, kCommandFlag};

struct KeyPress {
  VirtualKey key = 0;
  std::vector<Modifier> modifiers;  // in pressing order
};

// The named keys reuse the numbers of the recorded table (Enter 36, Tab 48), and the shifted
// variants add Shift. A value outside the enumerators falls through to plain Enter.
KeyPress named_press(NamedFinalKey key) {
  switch (key) {
    case NamedFinalKey::Enter: return {36, {}};
    case NamedFinalKey::ShiftEnter: return {36, {kShift}};
    case NamedFinalKey::Tab: return {48, {}};
    case NamedFinalKey::ShiftTab: return {48, {kShift}};
    case NamedFinalKey::Space: return {49, {}};
    case NamedFinalKey::Backspace: return {51, {}};
    case NamedFinalKey::ArrowUp: return {126, {}};
    case NamedFinalKey::ArrowDown: return {125, {}};
    case NamedFinalKey::ArrowLeft: return {123, {}};
    case NamedFinalKey::ArrowRight: return {124, {}};
  }
  return {36, {}};
}

// Modifiers are appended in Control, Option, Shift, Command order whatever order they were
// recorded in; a recorded code without a virtual key gives nothing rather than a guessed key.
std::optional<KeyPress> key_press(const FinalKey& key) {
  const RecordedFinalKey* recorded = key.recorded();
  if (!recorded) return named_press(*key.named());
  std::optional<VirtualKey> code = recorded_virtual_key(recorded->code);
  if (!code) return std::nullopt;
  KeyPress press{*code, {}};
  const FinalKeyModifiers& m = recorded->modifiers;
  if (m.control) press.modifiers.push_back(kControl);
  if (m.alt) press.modifiers.push_back(kOption);
  if (m.shift) press.modifiers.push_back(kShift);
  if (m.meta) press.modifiers.push_back(kCommand);
  return press;
}

// Flags of zero become no explicit flags, leaving the event's flags to the system; a press with
// modifiers carries the accumulated bits instead.
std::optional<KeyFlags> flags_or_system(KeyFlags flags) {
  if (flags == 0) return std::nullopt;
  return flags;
}

// Posts key-ups for the keys still down, newest first. Used after a failure, so that no key (a modifier
// above all) stays held for the whole desktop; these posts may fail too, which changes nothing.
void release_held(platform::KeyEventSource& source, std::vector<VirtualKey>& held) {
  while (!held.empty()) {
    (void)source.post(KeyEvent{held.back(), false, std::nullopt, {}});
    held.pop_back();
  }
}

}  // namespace

// Empty input returns at once, and a failed conversion also yields the empty string, which
// insert_unicode treats as nothing to type.
std::u16string to_utf16(std::string_view text) {
  if (text.empty()) return {};
  return platform::unicode().to_utf16(text, nullptr).value_or(std::u16string());
}

// The pair check only applies to a full-length chunk with a unit after it. Example: 45 units where
// units 19 and 20 form a pair give chunks of 19, 20 and 6 units, since the first chunk gives up
// its lead surrogate.
std::vector<std::u16string> unicode_chunks(std::u16string_view units) {
  std::vector<std::u16string> chunks;
  std::size_t at = 0;
  while (at < units.size()) {
    std::size_t length = std::min(kUnicodeChunkUnits, units.size() - at);
    const std::size_t last = at + length - 1;
    const bool splits_pair = length == kUnicodeChunkUnits && last + 1 < units.size() &&
                             U16_IS_LEAD(units[last]) && U16_IS_TRAIL(units[last + 1]);
    if (splits_pair) --length;
    chunks.emplace_back(units.substr(at, length));
    at += length;
  }
  return chunks;
}

Status insert_unicode(platform::KeySink& sink, std::string_view text) {
  const std::u16string units = to_utf16(text);
  if (units.empty()) return {};
  std::unique_ptr<platform::KeyEventSource> source = sink.create_source();
  if (!source) return fail(kNoEventSource);
  // Each chunk goes out as the carrier key's down and up, both carrying the chunk as their string;
  // only the down's result can stop typing, and the pause follows every chunk.
  for (const std::u16string& chunk : unicode_chunks(units)) {
    // Typing goes no further than the first chunk that failed: the rest would arrive without it.
    KESTRO_TRY(source->post(KeyEvent{kUnicodeCarrierKey, true, std::nullopt, chunk}));
    (void)source->post(KeyEvent{kUnicodeCarrierKey, false, std::nullopt, chunk});
    sink.pause(kEventPause);
  }
  return {};
}

Status insert_unicode(std::string_view text) { return insert_unicode(platform::system_key_sink(), text); }

// held mirrors the keys pressed and not yet released, so a failed post can release them newest
// first; flags grow as modifiers go down and shrink as they come up.
bool post_final_key(platform::KeySink& sink, const FinalKey& key) {
  const std::optional<KeyPress> press = key_press(key);
  if (!press) return false;
  std::unique_ptr<platform::KeyEventSource> source = sink.create_source();
  if (!source) return false;

  std::vector<VirtualKey> held;
  KeyFlags flags = 0;
  // A successful key-up pops the held key only when it is the newest one; the release order below
  // posts key-ups newest first, so each key-up here removes its own key.
  auto post = [&](VirtualKey virtual_key, bool down, std::optional<KeyFlags> event_flags) {
    if (!source->post(KeyEvent{virtual_key, down, event_flags, {}})) {
      release_held(*source, held);
      return false;
    }
    if (down) held.push_back(virtual_key);
    else if (!held.empty() && held.back() == virtual_key) held.pop_back();
    sink.pause(kEventPause);
    return true;
  };

  // Each modifier's down event already includes its own flag: with Control and Shift, Control goes
  // down with the Control flag and Shift with both.
  for (const Modifier& modifier : press->modifiers) {
    flags |= modifier.flag;
    if (!post(modifier.key, true, flags)) return false;
  }
  if (!post(press->key, true, flags_or_system(flags))) return false;
  if (!post(press->key, false, flags_or_system(flags))) return false;
  // A modifier's flag is cleared before its key-up, so the last key-up has zero flags and falls
  // back to the system's.
  for (auto it = press->modifiers.rbegin(); it != press->modifiers.rend(); ++it) {
    flags &= ~it->flag;
    if (!post(it->key, false, flags_or_system(flags))) return false;
  }
  return true;
}

bool post_final_key(const FinalKey& key) { return post_final_key(platform::system_key_sink(), key); }

}  // namespace kestro::engine::sys_mac
