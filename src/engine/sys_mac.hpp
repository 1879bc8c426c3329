#pragma once
// Typing into the focused application and pressing the after-dictation key: what is posted, in which
// order, with which flags and pauses. Delivery goes through a platform key sink. Neither operation checks
// permissions; callers check accessibility trust and secure input first.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/result.hpp"
#include "platform/key_sink.hpp"

namespace kestro::engine {

struct FinalKeyModifiers {
  bool control = false;
  bool alt = false;
  bool shift = false;
  bool meta = false;
  bool operator==(const FinalKeyModifiers&) const = default;
};

// A key the user recorded: `code` is a keyboard event code name ("KeyK", "F12", "NumpadEnter", ...).
struct RecordedFinalKey {
  std::string code;
  FinalKeyModifiers modifiers;
  bool operator==(const RecordedFinalKey&) const = default;
};

// The named keys, in the order of their key texts.
enum class NamedFinalKey : std::uint8_t {
  Enter,
  ShiftEnter,
  Tab,
  ShiftTab,
  Space,
  Backspace,
  ArrowUp,
  ArrowDown,
  ArrowLeft,
  ArrowRight,
};

// The after-dictation key as a value: a named key or a recorded one.
struct FinalKey {
  std::variant<NamedFinalKey, RecordedFinalKey> value;

  FinalKey() : value(NamedFinalKey::Enter) {}  // the key of the default settings
  FinalKey(NamedFinalKey named) : value(named) {}  // NOLINT(google-explicit-constructor)
  FinalKey(RecordedFinalKey recorded) : value(std::move(recorded)) {}  // NOLINT(google-explicit-constructor)

  const RecordedFinalKey* recorded() const { return std::get_if<RecordedFinalKey>(&value); }
  std::optional<NamedFinalKey> named() const;

  // The key text: "enter", ..., or "physical:" + the set modifiers (control, alt, shift, meta) and the
  // code joined by "+". Written with the key text parser (after_dictation.cpp).
  std::string identifier() const;

  bool operator==(const FinalKey&) const = default;
};

// The debug form used in trace lines and records: "Enter", "ShiftTab", or
// Recorded(RecordedFinalKey { code: "KeyK", modifiers: FinalKeyModifiers { control: true, ... } }).
std::string debug_form(const FinalKey& key);
std::string_view named_final_key_name(NamedFinalKey key);

// The virtual key number of a recorded key code, or nothing for a code the key recorder may not use.
std::optional<platform::VirtualKey> recorded_virtual_key(std::string_view code);

}  // namespace kestro::engine

namespace kestro::engine::sys_mac {

inline constexpr std::chrono::milliseconds kEventPause{6};
inline constexpr std::size_t kUnicodeChunkUnits = 20;
// Typing carries the text on the events of this key.
inline constexpr platform::VirtualKey kUnicodeCarrierKey = 0;

inline constexpr platform::KeyFlags kControlFlag = 0x40000;
inline constexpr platform::KeyFlags kAlternateFlag = 0x80000;
inline constexpr platform::KeyFlags kShiftFlag = 0x20000;
inline constexpr platform::KeyFlags kCommandFlag = 0x100000;

// UTF-8 to UTF-16 units; an ill-formed sequence becomes U+FFFD.
std::u16string to_utf16(std::string_view text);

// Consecutive chunks of at most 20 units that never split a surrogate pair.
std::vector<std::u16string> unicode_chunks(std::u16string_view units);

// Types the text: per chunk a key-down and a key-up of the carrier key with the chunk as their string,
// then a 6 ms pause. The empty text posts nothing. Fails when no event source can be made, or with the
// source's reason when a chunk's key-down is not delivered (it cannot be created, or the user held a key
// down too long); it stops there, and nothing is posted twice.
Status insert_unicode(platform::KeySink& sink, std::string_view text);
Status insert_unicode(std::string_view text);  // through the system key sink

inline constexpr const char* kNoEventSource = "no keyboard event source could be made";
inline constexpr const char* kEventRefused = platform::kKeyEventRefused;

// Presses the key with its modifiers: modifiers down in the order Control, Option, Shift, Command, the key
// down and up, the modifiers up in reverse order, 6 ms after each event, with the accumulated flags. False
// when the key cannot be mapped (nothing is posted) or an event is not delivered (it cannot be created, or
// the user held a key down too long); every key already pressed is then released before returning, so no
// modifier stays held.
[[nodiscard]] bool post_final_key(platform::KeySink& sink, const FinalKey& key);
[[nodiscard]] bool post_final_key(const FinalKey& key);  // through the system key sink

}  // namespace kestro::engine::sys_mac
