/*
 * Checks the desktop entry that makes the program the handler for kestro links. Its text passes
 * desktop-file-validate for executable paths with spaces, quotes, shell characters, backslashes
 * and percent signs. register_url_scheme_handler writes the entry and runs xdg-mime default only
 * when the text changed, and removes the entry when that command fails. The applications and icons
 * folders sit in the same data folder.
 */
#include <gtest/gtest.h>

#include "platform/linux/xdg_app_icon.hpp"
#include "platform/linux/xdg_url_scheme.hpp"
#include "support/env_of.hpp"
#include "support/host_process.hpp"
#include "support/temp_dir.hpp"

namespace kestro::platform {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using testing::env_of;

TEST(UrlSchemeEntry, IsAValidDesktopEntryForAnyExecutablePath) {
  testing::TempDir temp;
  for (const std::string executable : {"/opt/kestro/kestro", "/home/a b/Kestro \"x\" $HOME `id` 100%/kestro",
                                       "/home/back\\slash;semi/kestro"}) {
    auto text = url_scheme_entry_text(executable);
    ASSERT_TRUE(text) << text.error();
    EXPECT_NE(text->find("MimeType=x-scheme-handler/kestro;\n"), std::string::npos);
    EXPECT_NE(text->find("\nIcon=kestro\n"), std::string::npos) << "the icon in the icon theme";
    EXPECT_NE(text->find(" %u\n"), std::string::npos);
    const fs::path entry = temp / kUrlSchemeEntryName;
    testing::write_file(entry, *text);
    // Both a zero status and no output at all are required, so warnings fail the test as well.
    auto validated = testing::run_program("/usr/bin/desktop-file-validate", {entry.string()}, "", {});
    EXPECT_EQ(validated.status, 0) << executable << "\n" << validated.out << validated.err;
    EXPECT_EQ(validated.out + validated.err, "") << executable;
  }
  // A control character in the path makes the text fail instead of being produced.
  EXPECT_FALSE(url_scheme_entry_text("/opt/bad\x01name/kestro"));
}

TEST(UrlSchemeEntry, IsWrittenAndMadeTheDefaultOnlyWhenItChanged) {
  testing::TempDir temp;
  const fs::path dir = temp / "data" / "applications";
  Lines runs;
  std::string refusal;
  // The fake runner records each command line and fails with refusal whenever that text is set.
  const HelperRunner run = [&](const std::string& program, const std::vector<std::string>& arguments) -> Status {
    std::string line = program;
    for (const auto& argument : arguments) line += " " + argument;
    runs.push_back(line);
    if (!refusal.empty()) return fail(refusal);
    return {};
  };
  const std::string made_default = "xdg-mime default kestro.desktop x-scheme-handler/kestro";

  ASSERT_TRUE(register_url_scheme_handler(dir, "/opt/kestro/kestro", run));
  EXPECT_EQ(runs, Lines{made_default});
  EXPECT_EQ(testing::read_file(dir / kUrlSchemeEntryName), url_scheme_entry_text("/opt/kestro/kestro").value());

  // Unchanged: neither the file nor the user's choice of default is touched.
  runs.clear();
  ASSERT_TRUE(register_url_scheme_handler(dir, "/opt/kestro/kestro", run));
  EXPECT_EQ(runs, Lines{});

  // Moved: the entry names the new place.
  ASSERT_TRUE(register_url_scheme_handler(dir, "/usr/local/kestro/kestro", run));
  EXPECT_EQ(runs, Lines{made_default});
  EXPECT_EQ(testing::read_file(dir / kUrlSchemeEntryName), url_scheme_entry_text("/usr/local/kestro/kestro").value());

  // A default that cannot be set takes the entry away again, so the next start tries anew.
  refusal = "xdg-mime exited with exit status: 4";
  runs.clear();
  // The path differs from the one on disk, so the default is tried. Its failure returns the
  // runner's error and deletes the entry. The next call then finds no entry, writes it again and
  // reruns xdg-mime, which leaves two lines in runs.
  auto refused = register_url_scheme_handler(dir, "/opt/kestro/kestro", run);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), refusal);
  EXPECT_FALSE(fs::exists(dir / kUrlSchemeEntryName));
  refusal.clear();
  ASSERT_TRUE(register_url_scheme_handler(dir, "/opt/kestro/kestro", run));
  EXPECT_EQ(runs, (Lines{made_default, made_default}));
}

// The entry's folder and the icon theme's sit side by side in the user's data folder.
TEST(UrlSchemeEntry, TheApplicationsAndIconsFoldersFollowTheDataFolder) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string share;
  };
  // XDG_DATA_HOME is used only when it is an absolute path. Empty or relative values fall back to
  // HOME plus .local/share.
  const std::vector<Case> cases = {
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/data"}}, "/data"},
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", ""}}, "/home/u/.local/share"},
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "relative"}}, "/home/u/.local/share"},
  };
  for (const auto& c : cases) {
    auto applications = default_applications_dir(env_of(c.env));
    ASSERT_TRUE(applications) << applications.error();
    EXPECT_EQ(applications->string(), c.share + "/applications");
    auto icons = default_icons_dir(env_of(c.env));
    ASSERT_TRUE(icons) << icons.error();
    EXPECT_EQ(icons->string(), c.share + "/icons");
  }
}

}  // namespace
}  // namespace kestro::platform
