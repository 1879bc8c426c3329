/*
 * Checks the two accelerator readers through describe, which prints the modifiers in the order
 * Control, Alt, Shift, Super followed by the one key. Both accept the same spellings and refuse
 * with the same messages. They differ in where Command and CmdOrCtrl land: Super for a global
 * shortcut, Control for a menu item. A parsed hotkey's id follows the keys it names, not how they
 * were spelled.
 */
#include <gtest/gtest.h>

#include "platform/hotkey.hpp"

namespace kestro::platform {
namespace {

TEST(ParseAccelerator, ReadsModifiersAndKeyInAnyCaseAndSpelling) {
  // Case, surrounding spaces and repeated modifiers don't matter, and KeyQ, Digit0, option and
  // return are read as Q, 0, Alt and Enter.
  const std::pair<const char*, const char*> cases[] = {
      {"Alt+Space", "Alt+Space"},
      {"Control+Command+D", "Control+Super+D"},
      {" ctrl + option + shift + super + 7 ", "Control+Alt+Shift+Super+7"},
      {"CmdOrCtrl+KeyQ", "Super+Q"},
      {"commandorcontrol+Digit0", "Super+0"},
      {"Alt+Alt+F12", "Alt+F12"},
      {"Space", "Space"},
      {"shift+return", "Shift+Enter"},
  };
  for (const auto& [text, expected] : cases) {
    auto hotkey = parse_accelerator(text);
    ASSERT_TRUE(hotkey) << text << ": " << hotkey.error();
    EXPECT_EQ(describe(*hotkey), expected) << text;
  }
}

TEST(ParseAccelerator, RefusesWithItsOwnText) {
  // Structural faults quote the whole text; an unknown part, whether modifier or key, is quoted
  // alone as a key name.
  const std::pair<const char*, const char*> cases[] = {
      {"", "empty key name in accelerator \"\""},
      {"Alt+", "empty key name in accelerator \"Alt+\""},
      {"Alt++Space", "empty key name in accelerator \"Alt++Space\""},
      {"Alt+Shift", "accelerator \"Alt+Shift\" has no key after its modifiers"},
      {"Alt", "accelerator \"Alt\" has no key after its modifiers"},
      {"A+B", "accelerator \"A+B\" names more than one key"},
      {"Space+Alt", "accelerator \"Space+Alt\" has a modifier after its key"},
      {"Alt+Spacebar", "unknown key name \"Spacebar\""},
      {"Hyper+A", "unknown key name \"Hyper\""},
  };
  for (const auto& [text, expected] : cases) {
    auto hotkey = parse_accelerator(text);
    ASSERT_FALSE(hotkey) << text;
    EXPECT_EQ(hotkey.error(), expected) << text;
  }
}

// A menu's Command is this desktop's Control; a global shortcut's is the Super key.
TEST(ParseMenuItemAccelerator, ReadsCommandAsControlAndRefusesWhatTheShortcutReaderRefuses) {
  const std::pair<const char*, const char*> cases[] = {
      {"Cmd+Q", "Control+Q"},
      {"CmdOrCtrl+,", "Control+Comma"},
      {"commandorcontrol+Shift+D", "Control+Shift+D"},
      {"Super+Q", "Control+Q"},
      {"Command+Control+D", "Control+D"},
      {"Ctrl+Alt+Delete", "Control+Alt+Delete"},
      {"Alt+F4", "Alt+F4"},
  };
  for (const auto& [text, expected] : cases) {
    auto hotkey = parse_menu_item_accelerator(text);
    ASSERT_TRUE(hotkey) << text << ": " << hotkey.error();
    EXPECT_EQ(describe(*hotkey), expected) << text;
  }
  // The same text through the global reader lands on Super.
  EXPECT_EQ(describe(*parse_accelerator("Cmd+Q")), "Super+Q");
  EXPECT_EQ(parse_menu_item_accelerator("Cmd+").error(), "empty key name in accelerator \"Cmd+\"");
  EXPECT_EQ(parse_menu_item_accelerator("Cmd+Hyper").error(), "unknown key name \"Hyper\"");
}

TEST(ParseAccelerator, IdentityFollowsTheKeysNotTheSpelling) {
  // Different spellings of the same keys give one id, while changing either the modifier or the
  // key changes it.
  EXPECT_EQ(parse_accelerator("alt+space")->id(), parse_accelerator("Option+Space")->id());
  EXPECT_NE(parse_accelerator("Alt+Space")->id(), parse_accelerator("Control+Space")->id());
  EXPECT_NE(parse_accelerator("Alt+A")->id(), parse_accelerator("Alt+B")->id());
}

}  // namespace
}  // namespace kestro::platform
