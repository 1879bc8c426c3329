/*
 * Tests installing a staged update archive through install_staged. Each test builds a
 * ComponentRig, which holds a bundle folder inside an apps folder, and stages a tar.gz built from
 * ArchiveEntry lists, most of them based on good_entries. It then checks the bundle tree, the
 * sorted listing of the apps folder, the engine phase and the status. A good archive replaces the
 * bundle and keeps the old one beside it. Every refusal returns an error starting with "update
 * install failed: " and leaves both trees as they were. One test sends a signed offer through
 * run_check and run_download instead of setting the phase directly.
 */
#include <gtest/gtest.h>

#include "updater/check.hpp"
#include "updater/install.hpp"
#include "updater_component/component_rig.hpp"

namespace kestro::updater {
namespace {

using testing::ArchiveEntry;
using testing::ComponentRig;
using testing::ComponentRigOptions;
using Kind = ArchiveEntry::Kind;
using P = UpdaterPhase;

// The cases below swap index 0 to change the kestro-bundle.json manifest and index 1 to change the
// kestro program, so they rely on that order.
std::vector<ArchiveEntry> good_entries() { return testing::bundle_entries("0.2.0", testing::some_elf_program()); }

// Appends the extra entry after all the good ones, so it comes after every folder they declare.
// Order matters for the "file before its folder" check.
std::vector<ArchiveEntry> with(std::vector<ArchiveEntry> entries, ArchiveEntry extra) {
  entries.push_back(std::move(extra));
  return entries;
}

// Stages `archive` as version 0.2.0 and installs it through the updater.
Status stage_and_install(ComponentRig& rig, const std::string& archive) {
  // Setting the phase straight to Ready skips check and download, so no signature is checked on
  // this path.
  rig.rig().set_phase(P{P::Ready{StagedUpdate{testing::release("0.2.0"), testing::archive_of(archive)}}});
  return install_staged(rig.app());
}

// Sorted because directory_iterator order is unspecified. For example, ".kestro-previous-0.1.96"
// sorts before "Kestro" because '.' is below 'K'.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(UpdateInstall, AGoodArchiveReplacesTheBundleAndKeepsThePreviousOne) {
  ComponentRig rig;
  // Taken before installing so it can be compared with the folder kept as the previous bundle.
  const auto old_bundle = testing::tree_snapshot(rig.bundle());
  ASSERT_TRUE(stage_and_install(rig, testing::tar_gz(good_entries())));
  EXPECT_EQ(testing::read_file(rig.bundle() / "kestro-bundle.json"), testing::bundle_manifest("0.2.0"));
  EXPECT_EQ(testing::read_file(rig.bundle() / "lib" / "libkestro_demo.so"), "library of version 0.2.0");
  EXPECT_EQ(std::filesystem::status(rig.bundle() / "kestro").permissions(), std::filesystem::perms(0755));
  EXPECT_EQ(std::filesystem::status(rig.bundle() / "kestro-bundle.json").permissions(), std::filesystem::perms(0644));
  EXPECT_EQ(names_in(rig.apps()), (std::vector<std::string>{".kestro-previous-0.1.96", "Kestro"}));
  // The kept folder must match the old bundle exactly, file for file.
  EXPECT_EQ(testing::tree_snapshot(rig.apps() / ".kestro-previous-0.1.96"), old_bundle);
  // Held for the restart.
  EXPECT_EQ(rig.rig().engine_phase(), 5);
  EXPECT_EQ(rig.rig().status(), "installing");

  // The next install clears what the last one kept.
  rig.rig().set_engine_phase(0);
  auto next = good_entries();
  // The manifest is rebuilt for the same version 0.2.0, so this second install passes the version
  // check.
  next[0] = ArchiveEntry::file("kestro-bundle.json", testing::bundle_manifest("0.2.0"));
  ASSERT_TRUE(stage_and_install(rig, testing::tar_gz(next)));
  // There is still exactly one kept folder, under the same name. The check below shows it now
  // holds the bundle from the first install, with its 0.2.0 manifest.
  EXPECT_EQ(names_in(rig.apps()), (std::vector<std::string>{".kestro-previous-0.1.96", "Kestro"}));
  EXPECT_EQ(testing::read_file(rig.apps() / ".kestro-previous-0.1.96" / "kestro-bundle.json"),
            testing::bundle_manifest("0.2.0"));
}

TEST(UpdateInstall, AHostileOrWrongArchiveChangesNothing) {
  struct Case {
    std::string name;
    std::string archive;
    std::string cause;
  };
  // Swaps one entry in place, so the archive keeps the same count and order of entries.
  auto replaced = [](std::size_t index, ArchiveEntry entry) {
    auto entries = good_entries();
    entries[index] = std::move(entry);
    return testing::tar_gz(entries);
  };
  // An empty cause marks the "not an archive" case. There only the error prefix is checked,
  // because the exact message depends on the decoder.
  const std::vector<Case> cases = {
      {"parent escape", testing::tar_gz(with(good_entries(), ArchiveEntry::file("../escaped", "x"))),
       "the archive entry \"../escaped\" has an unsafe name"},
      {"nested escape", testing::tar_gz(with(good_entries(), ArchiveEntry::file("lib/../../escaped", "x"))),
       "the archive entry \"lib/../../escaped\" has an unsafe name"},
      {"absolute", testing::tar_gz(with(good_entries(), ArchiveEntry::file("/tmp/escaped", "x"))),
       "the archive entry \"/tmp/escaped\" has an unsafe name"},
      {"dot", testing::tar_gz(with(good_entries(), ArchiveEntry::file("./kestro2", "x"))),
       "the archive entry \"./kestro2\" has an unsafe name"},
      {"symbolic link", testing::tar_gz(with(good_entries(), ArchiveEntry{"lib/link", Kind::symlink, "", 0777, "/etc"})),
       "the archive entry \"lib/link\" is a link"},
      {"hard link", testing::tar_gz(with(good_entries(), ArchiveEntry{"lib/hard", Kind::hardlink, "", 0644, "kestro"})),
       "the archive entry \"lib/hard\" is a link"},
      {"device", testing::tar_gz(with(good_entries(), ArchiveEntry{"lib/null", Kind::char_device, "", 0666, ""})),
       "the archive entry \"lib/null\" is neither a file nor a folder"},
      {"fifo", testing::tar_gz(with(good_entries(), ArchiveEntry{"lib/pipe", Kind::fifo, "", 0644, ""})),
       "the archive entry \"lib/pipe\" is neither a file nor a folder"},
      {"duplicate file", testing::tar_gz(with(good_entries(), ArchiveEntry::file("kestro", "again", 0755))),
       "the archive holds \"kestro\" twice"},
      {"duplicate folder", testing::tar_gz(with(good_entries(), ArchiveEntry::folder("lib/"))),
       "the archive holds \"lib/\" twice"},
      {"file before its folder", testing::tar_gz(with(good_entries(), ArchiveEntry::file("share/x", "x"))),
       "the archive entry \"share/x\" comes before its folder"},
      {"older version", replaced(0, ArchiveEntry::file("kestro-bundle.json", testing::bundle_manifest("0.1.90"))),
       "the update archive holds version 0.1.90, not the offered version 0.2.0"},
      {"other target",
       replaced(0, ArchiveEntry::file("kestro-bundle.json", testing::bundle_manifest("0.2.0", "darwin", "aarch64"))),
       "the update archive is for darwin-aarch64, not for linux-x86_64"},
      {"manifest without arch", replaced(0, ArchiveEntry::file("kestro-bundle.json", R"({"version":"0.2.0","target":"linux"})")),
       "the update archive's kestro-bundle.json does not name its version, target and arch"},
      {"no manifest", replaced(0, ArchiveEntry::file("README", "x")),
       "the update archive has no readable kestro-bundle.json"},
      {"no kestro", replaced(1, ArchiveEntry::file("kestro-old", "x")), "the update archive has no executable kestro"},
      {"kestro not a program", replaced(1, ArchiveEntry::file("kestro", "#!/bin/sh\n", 0755)),
       "the update archive has no executable kestro"},
      {"kestro not executable",
       replaced(1, ArchiveEntry::file("kestro", testing::read_file(testing::some_elf_program()), 0644)),
       "the update archive has no executable kestro"},
      {"kestro a folder", replaced(1, ArchiveEntry::folder("kestro/")), "the update archive has no executable kestro"},
      {"not an archive", "definitely not gzip", ""},
  };
  for (const auto& c : cases) {
    // A fresh rig for each case, so one refusal cannot affect the next.
    ComponentRig rig;
    const auto bundle_before = testing::tree_snapshot(rig.bundle());
    const auto outside_before = testing::tree_snapshot(rig.apps());
    auto installed = stage_and_install(rig, c.archive);
    ASSERT_FALSE(installed) << c.name;
    if (!c.cause.empty()) EXPECT_EQ(installed.error(), "update install failed: " + c.cause) << c.name;
    EXPECT_TRUE(installed.error().starts_with("update install failed: ")) << c.name;
    // Both the bundle tree and the whole apps tree must be unchanged, so no partly unpacked or
    // kept folder may remain.
    EXPECT_EQ(testing::tree_snapshot(rig.bundle()), bundle_before) << c.name;
    EXPECT_EQ(testing::tree_snapshot(rig.apps()), outside_before) << c.name;
    EXPECT_EQ(names_in(rig.apps()), std::vector<std::string>{"Kestro"}) << c.name;
    // Checks that nothing was written at the escape targets named by the first cases.
    EXPECT_FALSE(std::filesystem::exists(rig.apps().parent_path() / "escaped")) << c.name;
    EXPECT_FALSE(std::filesystem::exists("/tmp/escaped")) << c.name;
    EXPECT_EQ(rig.rig().engine_phase(), 0) << c.name;
    EXPECT_EQ(rig.rig().status(), "error") << c.name;
    // The error returned must also be the note recorded in the updater state.
    EXPECT_EQ(updater::current_state(rig.app()).notes, installed.error()) << c.name;
  }
}

TEST(UpdateInstall, TheArchivesEntriesAndSizeAreBounded) {
  {
    ComponentRigOptions options;
    // The good entries plus one more must go over a limit of 4 entries.
    options.limits.max_archive_entries = 4;
    ComponentRig rig(options);
    EXPECT_EQ(stage_and_install(rig, testing::tar_gz(with(good_entries(), ArchiveEntry::file("lib/more", "x")))).error(),
              "update install failed: the archive holds more than 4 entries");
  }
  {
    ComponentRigOptions options;
    // The good bundle alone is expected to unpack to more than 4096 bytes.
    options.limits.max_unpacked_bytes = 4096;
    ComponentRig rig(options);
    EXPECT_EQ(stage_and_install(rig, testing::tar_gz(good_entries())).error(),
              "update install failed: the archive unpacks to more than 4096 bytes");
  }
}

std::string repeated(const std::string& text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// Folders `part`, `part/part`, ... nested `depth` deep, in the order an archiver lists them.
std::vector<ArchiveEntry> nested_folders(const std::string& part, std::size_t depth) {
  std::vector<ArchiveEntry> entries;
  std::string name;
  // The name grows on each pass. For example, part "d" with depth 3 gives "d/", "d/d/" and
  // "d/d/d/".
  for (std::size_t i = 0; i < depth; ++i) entries.push_back(ArchiveEntry::folder(name += part + "/"));
  return entries;
}

// Signed archives whose names go deeper or longer than the system allows are refused at the first entry
// that does, through the real download and signature check, with a message that shows only the ends of
// the name.
TEST(UpdateInstall, AnEntryDeeperOrLongerThanTheSystemAllowsIsRefusedAtThatEntry) {
  // Twenty nested 250-byte parts give names of up to 20 × 251 = 5020 bytes.
  const std::string long_part(250, 'a');
  struct Case {
    std::string name;
    std::vector<ArchiveEntry> extra;
    std::string cause;
  };
  // Each message shows the first 30 and last 30 bytes of the name around an ellipsis. For 3000
  // folders, the first refused entry is "d/" repeated 65 times, so both ends are "d/" × 15. For
  // the long path, the last 30 bytes are 29 a's and "/". For "lib/" plus 256 x's, the start is
  // "lib/" and 26 x's, and the end is 30 x's.
  const std::vector<Case> cases = {
      {"3,000 nested folders", nested_folders("d", 3000),
       "the archive entry \"" + repeated("d/", 15) + "\u2026" + repeated("d/", 15) + "\" is nested deeper than 64 folders"},
      {"a path longer than the system allows", nested_folders(long_part, 20),
       "the archive entry \"" + long_part.substr(0, 30) + "\u2026" + long_part.substr(0, 29) +
           "/\" makes a path longer than the system allows"},
      {"a file name longer than the system allows", {ArchiveEntry::file("lib/" + std::string(256, 'x'), "x")},
       "the archive entry \"lib/" + std::string(26, 'x') + "\u2026" + std::string(30, 'x') +
           "\" has a folder or file name longer than 255 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ComponentRig rig;
    auto entries = good_entries();
    entries.insert(entries.end(), c.extra.begin(), c.extra.end());
    const std::string archive = testing::tar_gz(entries);
    // Signs the archive with the rig's key so it passes the real signature check.
    rig.offer("0.2.0", archive, rig.key().signature(archive));
    const auto bundle_before = testing::tree_snapshot(rig.bundle());
    // Check and download must both succeed, which shows these name limits are only enforced at
    // install time.
    ASSERT_TRUE(run_check(rig.app()));
    ASSERT_TRUE(run_download(rig.app()));
    const auto installed = install_staged(rig.app());
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "update install failed: " + c.cause);
    // Because only the ends of the name are shown, even a 5020-byte name gives an error under 200
    // bytes.
    EXPECT_LT(installed.error().size(), 200u);
    EXPECT_EQ(testing::tree_snapshot(rig.bundle()), bundle_before);
    EXPECT_EQ(names_in(rig.apps()), std::vector<std::string>{"Kestro"});
    EXPECT_EQ(rig.rig().engine_phase(), 0);
  }
}

// Entries that leave a folder and come back to it, and nesting as deep as allowed, unpack whole.
TEST(UpdateInstall, EntriesInAnyFolderOrderAndAtTheDeepestAllowedLevelAreInstalled) {
  ComponentRig rig;
  auto entries = good_entries();
  // The share folders come before any file inside them. Otherwise the archive would be refused
  // with "comes before its folder".
  for (const char* name : {"share/", "share/a/", "share/b/"}) entries.push_back(ArchiveEntry::folder(name));
  // Files alternate between share/a and share/b, so the install must accept returning to a folder
  // it already left.
  for (const char* name : {"share/a/1", "share/b/2", "share/a/3", "share/4", "share/b/5"}) {
    entries.push_back(ArchiveEntry::file(name, name));
  }
  // 63 nested folders, one short of the 3000-folder case, which is refused for being deeper than
  // 64.
  auto deepest = nested_folders("d", 63);
  entries.insert(entries.end(), deepest.begin(), deepest.end());
  const std::string bottom = repeated("d/", 63) + "bottom";
  entries.push_back(ArchiveEntry::file(bottom, "at the bottom"));
  // Added after the deep folders, so share/a is revisited after a long detour.
  entries.push_back(ArchiveEntry::file("share/a/6", "share/a/6"));
  ASSERT_TRUE(stage_and_install(rig, testing::tar_gz(entries)));
  for (const char* name : {"share/a/1", "share/b/2", "share/a/3", "share/4", "share/b/5", "share/a/6"}) {
    // Each file holds its own name as content, so any mix-up between files shows here.
    EXPECT_EQ(testing::read_file(rig.bundle() / name), name);
  }
  EXPECT_EQ(testing::read_file(rig.bundle() / bottom), "at the bottom");
}

TEST(UpdateInstall, AProcessThatDoesNotRunFromABundleNeverInstalls) {
  ComponentRigOptions options;
  // The rig is built without an installed bundle, so the updater is not running from one.
  options.installed_bundle = false;
  ComponentRig rig(options);
  EXPECT_EQ(stage_and_install(rig, testing::tar_gz(good_entries())).error(),
            "update install failed: not running from an installed bundle");
  // The bundle folder stays empty, showing nothing was unpacked before the refusal.
  EXPECT_TRUE(std::filesystem::is_empty(rig.bundle()));
  EXPECT_EQ(names_in(rig.apps()), std::vector<std::string>{"Kestro"});
}

}  // namespace
}  // namespace kestro::updater
