/*
 * Turns accelerator text into Hotkey values, spells them back and gives each a numeric id. Parsing
 * splits the text at "+", trims and lower-cases each token, and accepts modifier words until
 * exactly one key name ends the text. Key names are looked up in a table built once on first use,
 * and the stored key is the table's canonical spelling, so "ctrl+keya" and "Control+A" parse to
 * equal hotkeys. Menu-item parsing reuses the general parse and then turns Super into Control.
 */
#include "platform/hotkey.hpp"

#include <array>
#include <vector>

namespace kestro::platform {
namespace {

// Each entry's aliases begin with its lower-cased canonical name, so a lookup only has to search
// the alias lists.
struct KeyName {
  std::string canonical;
  std::vector<std::string> aliases;  // lower case, the canonical spelling included
};

// Only ASCII A to Z are changed; every other byte, including UTF-8 sequences, is kept as it is.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Empty or all-blank text gives an empty view, which the parser reports as an empty key name.
std::string_view trim_blanks(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// Entry order fixes the index that id() encodes: Space is index 0, "A" index 1 (aliases "a" and
// "keya"), and digits take aliases such as "digit5".
std::vector<KeyName> build_key_names() {
  std::vector<KeyName> keys;
  auto add = [&keys](std::string canonical, std::vector<std::string> more) {
    more.insert(more.begin(), lower_ascii(canonical));
    keys.push_back({std::move(canonical), std::move(more)});
  };
  add("Space", {});
  for (char c = 'A'; c <= 'Z'; ++c) add(std::string(1, c), {"key" + lower_ascii(std::string(1, c))});
  for (char c = '0'; c <= '9'; ++c) add(std::string(1, c), {"digit" + std::string(1, c)});
  for (int n = 1; n <= 24; ++n) add("F" + std::to_string(n), {});
  add("Enter", {"return"});
  add("Tab", {});
  add("Escape", {"esc"});
  add("Backspace", {});
  add("Delete", {"del"});
  add("Insert", {});
  add("Home", {});
  add("End", {});
  add("PageUp", {});
  add("PageDown", {});
  add("Up", {"arrowup"});
  add("Down", {"arrowdown"});
  add("Left", {"arrowleft"});
  add("Right", {"arrowright"});
  add("Minus", {"-"});
  add("Equal", {"="});
  add("Comma", {","});
  add("Period", {"."});
  add("Slash", {"/"});
  add("Semicolon", {";"});
  add("Quote", {"'"});
  add("BracketLeft", {"["});
  add("BracketRight", {"]"});
  add("Backslash", {"\\"});
  add("Backquote", {"`"});
  return keys;
}

// Built on the first call; the initialisation of a function-local static runs once even when
// threads race.
const std::vector<KeyName>& key_names() {
  static const std::vector<KeyName> keys = build_key_names();
  return keys;
}

// Index into key_names(), or -1.
int find_key(const std::string& lowered) {
  // Linear search; the first entry with a matching alias wins.
  const auto& keys = key_names();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    for (const auto& alias : keys[i].aliases) {
      if (alias == lowered) return static_cast<int>(i);
    }
  }
  return -1;
}

// Returns one HotkeyModifier bit, or 0 for a word that is not a modifier. The compound words such
// as "cmdorctrl" mean Super here, and the menu parse turns that into Control.
std::uint8_t find_modifier(const std::string& lowered) {
  if (lowered == "control" || lowered == "ctrl") return kModControl;
  if (lowered == "alt" || lowered == "option") return kModAlt;
  if (lowered == "shift") return kModShift;
  if (lowered == "command" || lowered == "cmd" || lowered == "super" || lowered == "cmdorctrl" ||
      lowered == "cmdorcontrol" || lowered == "commandorctrl" || lowered == "commandorcontrol") {
    return kModSuper;
  }
  return 0;
}

// Always returns at least one token. "Alt + Space" gives "Alt" and "Space". "Ctrl++" gives "Ctrl",
// "" and "", and the empty token is then rejected, so no accelerator can name the "+" key.
std::vector<std::string_view> split_tokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  while (true) {
    const auto plus = text.find('+', start);
    tokens.push_back(trim_blanks(text.substr(start, plus == std::string_view::npos ? plus : plus - start)));
    if (plus == std::string_view::npos) return tokens;
    start = plus + 1;
  }
}

std::string quoted(std::string_view token) { return "\"" + std::string(token) + "\""; }

}  // namespace

// Modifier bits go into bits 16 and up, and the key index plus one into the low bits. Control+A is
// (1 << 16) | 2 = 0x10002. A key missing from the table (index -1) leaves the low part 0.
std::uint32_t Hotkey::id() const {
  const int index = find_key(lower_ascii(key));
  return (static_cast<std::uint32_t>(modifiers) << 16) | static_cast<std::uint32_t>(index + 1);
}

// Modifiers always come out in the table's fixed order, whatever order the text used.
std::string describe(const Hotkey& hotkey) {
  std::string text;
  constexpr std::array<std::pair<std::uint8_t, const char*>, 4> names{
      {{kModControl, "Control"}, {kModAlt, "Alt"}, {kModShift, "Shift"}, {kModSuper, "Super"}}};
  for (const auto& [bit, name] : names) {
    if (hotkey.modifiers & bit) text.append(name).append("+");
  }
  return text + hotkey.key;
}

// Trace of "ctrl+Shift+keyq": modifiers 1 | 4 = 5, key "Q". A repeated modifier only ORs the same
// bit again. A modifier in last place fails, and so does a key that is not last.
Result<Hotkey> parse_accelerator(std::string_view text) {
  const auto tokens = split_tokens(text);
  Hotkey hotkey;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const auto token = tokens[i];
    if (token.empty()) return fail("empty key name in accelerator " + quoted(text));
    const auto lowered = lower_ascii(token);
    const bool last = i + 1 == tokens.size();
    if (const auto modifier = find_modifier(lowered); modifier != 0) {
      if (last) return fail("accelerator " + quoted(text) + " has no key after its modifiers");
      hotkey.modifiers |= modifier;
      continue;
    }
    const int key = find_key(lowered);
    if (key < 0) return fail("unknown key name " + quoted(token));
    if (!last) {
      // The next token may be empty; it is then no modifier, and the message says "names more than
      // one key".
      const bool modifier_follows = find_modifier(lower_ascii(tokens[i + 1])) != 0;
      return fail("accelerator " + quoted(text) +
                  (modifier_follows ? " has a modifier after its key" : " names more than one key"));
    }
    hotkey.key = key_names()[static_cast<std::size_t>(key)].canonical;
  }
  return hotkey;
}

// "CmdOrCtrl+," gives Super and Comma, and then only Control and Comma. When both Control and
// Super were given, just Control remains.
Result<Hotkey> parse_menu_item_accelerator(std::string_view text) {
  auto hotkey = parse_accelerator(text);
  if (!hotkey) return hotkey;
  if (hotkey->modifiers & kModSuper) {
    hotkey->modifiers = static_cast<std::uint8_t>((hotkey->modifiers & ~kModSuper) | kModControl);
  }
  return hotkey;
}

}  // namespace kestro::platform
