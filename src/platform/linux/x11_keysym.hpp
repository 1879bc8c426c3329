#pragma once
// The X keysym of a hotkey's canonical key name (platform/hotkey.hpp), the lower-case one for letters:
// what a key grab looks up and what GTK's key values are (GDK's values are the X keysyms). Header-only:
// the X11 and GTK backend modules share it. Only the keysym names' header: X.h's macros (`None`) would
// clash with the shell's names.

#include <X11/keysym.h>

#include <string>
#include <string_view>
#include <unordered_map>

namespace kestro::platform::x11 {

// 0 (X's NoSymbol) for a name that is not one.
inline unsigned long keysym_for(const std::string& key) {
  if (key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z') return XK_a + (key[0] - 'A');
  if (key.size() == 1 && key[0] >= '0' && key[0] <= '9') return XK_0 + (key[0] - '0');
  if (key.size() >= 2 && key[0] == 'F' && key[1] >= '1' && key[1] <= '9') {
    return XK_F1 + (std::stoi(key.substr(1)) - 1);
  }
  static const std::unordered_map<std::string_view, unsigned long> named{
      {"Space", XK_space},         {"Enter", XK_Return},         {"Tab", XK_Tab},
      {"Escape", XK_Escape},       {"Backspace", XK_BackSpace},  {"Delete", XK_Delete},
      {"Insert", XK_Insert},       {"Home", XK_Home},            {"End", XK_End},
      {"PageUp", XK_Prior},        {"PageDown", XK_Next},        {"Up", XK_Up},
      {"Down", XK_Down},           {"Left", XK_Left},            {"Right", XK_Right},
      {"Minus", XK_minus},         {"Equal", XK_equal},          {"Comma", XK_comma},
      {"Period", XK_period},       {"Slash", XK_slash},          {"Semicolon", XK_semicolon},
      {"Quote", XK_apostrophe},    {"BracketLeft", XK_bracketleft}, {"BracketRight", XK_bracketright},
      {"Backslash", XK_backslash}, {"Backquote", XK_grave}};
  const auto found = named.find(key);
  return found == named.end() ? 0 : found->second;
}

}  // namespace kestro::platform::x11
