/*
 * Checks the autostart desktop entry. Covers how the executable path is quoted for the Exec line,
 * the exact entry text, enabling and disabling the entry file in a folder, the entry for the
 * running program, and how the default folder follows the environment. read_back undoes each
 * escaping layer so every quoted path can be compared with the original.
 */
#include <gtest/gtest.h>

#include <map>

#include "platform/linux/xdg_autostart.hpp"
#include "support/env_of.hpp"
#include "support/temp_dir.hpp"

namespace kestro::platform {
namespace {

using testing::env_of;

// How a launcher reads one quoted `Exec` argument back: string escapes first, then the quoting, then
// the field-code escape.
std::string read_back(std::string_view value) {
  // Layer one is the desktop-file string escapes. map::at throws on an unknown escape letter, and
  // at(++i) throws on a trailing backslash.
  std::string unescaped;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      unescaped.push_back(value[i]);
      continue;
    }
    const char next = value.at(++i);
    const std::map<char, char> escapes = {{'s', ' '}, {'n', '\n'}, {'t', '\t'}, {'r', '\r'}, {'\\', '\\'}};
    unescaped.push_back(escapes.at(next));
  }
  // After the string escapes, the value must be wrapped in double quotes.
  EXPECT_TRUE(unescaped.size() >= 2 && unescaped.front() == '"' && unescaped.back() == '"') << value;
  std::string argument;
  // Walks only the text between the quotes. Inside it, a backslash may escape just ", `, $ or \,
  // and a bare quote is an error.
  for (std::size_t i = 1; i + 1 < unescaped.size(); ++i) {
    char c = unescaped[i];
    if (c == '\\') {
      c = unescaped.at(++i);
      EXPECT_TRUE(c == '"' || c == '`' || c == '$' || c == '\\') << value;
    } else {
      EXPECT_NE(c, '"') << "unescaped quote ends the argument early: " << value;
    }
    // A percent sign must come doubled and is kept once, so "/100%%u" reads back as "/100%u".
    if (c == '%') {
      EXPECT_EQ(unescaped.at(++i), '%') << value;
    }
    argument.push_back(c);
  }
  return argument;
}

// A special character gets a backslash for the quoting, and that backslash is doubled by the
// string layer: /a"b becomes "/a\\"b". A newline becomes the two characters \n, so no raw newline
// can start a new key. Characters such as ; | & pass unchanged. Other control bytes and invalid
// UTF-8 are refused.
TEST(XdgAutostart, ExecArgumentsAreQuotedAndEscaped) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/usr/bin/kestro", R"("/usr/bin/kestro")"},
      {"/opt/my apps/kestro", R"("/opt/my apps/kestro")"},
      {"/a\"b", R"("/a\\"b")"},
      {"/a$HOME`x`", R"("/a\\$HOME\\`x\\`")"},
      {"/a\\b", R"("/a\\\\b")"},
      {"/100%u", R"("/100%%u")"},
      {"/a\nExec=/bin/evil", R"("/a\nExec=/bin/evil")"},
      {"/a\tb;c|d&e", R"("/a\tb;c|d&e")"},
      {"/caf\xC3\xA9", "\"/caf\xC3\xA9\""},
  };
  for (const auto& [path, expected] : cases) {
    auto quoted = quote_exec_argument(path);
    ASSERT_TRUE(quoted) << path;
    EXPECT_EQ(*quoted, expected);
    EXPECT_EQ(quoted->find('\n'), std::string::npos);
    EXPECT_EQ(read_back(*quoted), path);
  }
  EXPECT_EQ(quote_exec_argument("/a\x01").error(), "executable path holds a control character");
  EXPECT_EQ(quote_exec_argument("/a\xFF").error(), "executable path is not valid UTF-8");
}

// Exec is the quoted path followed by the login-item flag.
TEST(XdgAutostart, EntryFile) {
  EXPECT_EQ(autostart_entry_text("/opt/kestro/kestro").value(),
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Kestro\nIcon=kestro\nExec=\"/opt/kestro/kestro\" --kestro-login-item\n"
            "Terminal=false\nX-GNOME-Autostart-enabled=true\n");
}

// enable creates the folder and writes one file. Enabling again leaves exactly one entry, and
// disabling twice succeeds. A plain file where the folder should be makes enable fail with a
// "create autostart dir: " prefix.
TEST(XdgAutostart, EnableWritesTheEntryAndDisableRemovesIt) {
  testing::TempDir temp;
  XdgAutostart autostart(temp / "config" / "autostart", "/opt/kestro/kestro");
  EXPECT_EQ(autostart.is_enabled(), false);
  ASSERT_TRUE(autostart.enable());
  EXPECT_EQ(autostart.is_enabled(), true);
  EXPECT_EQ(testing::read_file(temp / "config" / "autostart" / "com.lanternforge.kestro.desktop"),
            autostart_entry_text("/opt/kestro/kestro").value());
  ASSERT_TRUE(autostart.enable());  // again: same entry, no leftovers
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp / "config" / "autostart"), {}), 1);
  ASSERT_TRUE(autostart.disable());
  EXPECT_EQ(autostart.is_enabled(), false);
  EXPECT_TRUE(autostart.disable());

  testing::write_file(temp / "blocked", "a file where the folder should be");
  XdgAutostart blocked(temp / "blocked" / "autostart", "/opt/kestro/kestro");
  EXPECT_EQ(blocked.is_enabled(), false);
  auto refused = blocked.enable();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("create autostart dir: ")) << refused.error();
}

TEST(XdgAutostart, UserEntryStartsTheRunningProgram) {
  testing::TempDir temp;
  const std::string config_home = (temp / "xdg").native();
  // The environment comes through the lookup function, so only XDG_CONFIG_HOME is visible here.
  auto autostart = user_xdg_autostart([&](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "XDG_CONFIG_HOME") return config_home;
    return std::nullopt;
  });
  ASSERT_TRUE(autostart) << autostart.error();
  ASSERT_TRUE((*autostart)->enable());
  const std::string entry = testing::read_file(temp / "xdg" / "autostart" / kAutostartEntryName);
  // The Exec line must name the target of /proc/self/exe, quoted the same way.
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_NE(entry.find("\nExec=" + quote_exec_argument(self.native()).value() + " --kestro-login-item\n"), std::string::npos) << entry;
}

// Following the XDG rule, XDG_CONFIG_HOME is used only when absolute. A relative value falls back
// to HOME/.config, and with neither set the result is an error.
TEST(XdgAutostart, DefaultFolderFollowsTheConfigurationRule) {
  EXPECT_EQ(default_autostart_dir(env_of({{"XDG_CONFIG_HOME", "/xdg"}, {"HOME", "/home/u"}})).value(),
            "/xdg/autostart");
  EXPECT_EQ(default_autostart_dir(env_of({{"XDG_CONFIG_HOME", "rel"}, {"HOME", "/home/u"}})).value(),
            "/home/u/.config/autostart");
  EXPECT_EQ(default_autostart_dir(env_of({})).error(), "HOME is not set");
}

}  // namespace
}  // namespace kestro::platform
