// The bundle script's own checks: a bundle carries its program's version, a password-protected signing
// key is answered on the terminal, every argument is checked before anything is made, paths are the
// caller's, a run that fails leaves nothing of its own behind and an earlier release as it was, and the
// folder of a killed run is removed by the next run.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "kestro/version.hpp"
#include "support/child_process.hpp"
#include "support/process_stat.hpp"
#include "support/process_tree.hpp"
#include "support/temp_dir.hpp"
#include "support/update_fixtures.hpp"

namespace kestro::testing {
namespace {

const std::string kBuild = KESTRO_BINARY_DIR;
const std::string kBundleScript = std::string(KESTRO_SOURCE_DIR) + "/scripts/bundle";
const std::string kOnTerminal = std::string(KESTRO_SOURCE_DIR) + "/tests/fixtures/on_terminal.py";
constexpr const char* kPassword = "correct horse battery staple";

std::string quoted(const std::string& text) { return "'" + text + "'"; }

std::string archive_name(const std::string& version) { return "kestro-" + version + "-linux-x86_64.tar.gz"; }

// A private folder for one run: the script's temporary files go to root/tmp, its output to root/out.
struct ScriptRoot {
  TempDir root;
  std::filesystem::path tmp = root / "tmp";
  std::filesystem::path out = root / "out";

  ScriptRoot() { std::filesystem::create_directories(tmp); }

  // The script's command line with `arguments` after --build and --out, its temporary folder root/tmp.
  std::string command(const std::string& arguments) const {
    return "env TMPDIR=" + quoted(tmp.string()) + " " + quoted(kBundleScript) + " --build " + quoted(kBuild) + " --out " +
           quoted(out.string()) + " " + arguments;
  }
};

// A Minisign key pair whose secret key asks for kPassword, made through a terminal as a person makes one.
struct PasswordKey {
  TempDir dir;
  std::filesystem::path public_key = dir / "key.pub";
  std::filesystem::path secret_key = dir / "key.sec";

  PasswordKey() {
    auto [status, output] = run_shell("python3 " + quoted(kOnTerminal) + " " + quoted(kPassword) + " minisign -G -p " +
                                      quoted(public_key.string()) + " -s " + quoted(secret_key.string()) + " 2>&1");
    EXPECT_EQ(status, 0) << output;
  }
};

TEST(BundleScript, RefusesAVersionOtherThanTheProgramsOwnAndMakesNothing) {
  struct Case {
    const char* name;
    std::string version;
    bool out_exists;
  };
  const std::vector<Case> cases = {
      {"a newer version, new output folder", "0.2.0", false},
      {"an older version, existing output folder", "0.1.0", true},
      {"the version with a suffix", std::string(kVersion) + "-rc1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptRoot run;
    if (c.out_exists) std::filesystem::create_directories(run.out);
    const auto before = tree_snapshot(run.root.path());
    auto [status, output] = run_shell(run.command("--version " + c.version) + " 2>&1");
    EXPECT_EQ(status, 1) << output;
    EXPECT_NE(output.find("bundle: --version " + c.version + " is not the version of " + kBuild +
                          "/kestro, which is " + kVersion),
              std::string::npos)
        << output;
    EXPECT_EQ(tree_snapshot(run.root.path()), before);
  }
}

TEST(BundleScript, WithoutAVersionTheBundleCarriesTheProgramsOwn) {
  ScriptRoot run;
  auto [status, output] = run_shell(run.command("") + " 2>&1");
  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ(read_file(run.out / "Kestro" / "kestro-bundle.json"), bundle_manifest(kVersion));
  EXPECT_TRUE(std::filesystem::is_regular_file(run.out / archive_name(kVersion)));
  // The program was asked with folders of its own, and those are gone.
  EXPECT_TRUE(std::filesystem::is_empty(run.tmp));
  // The shipped program holds none of the tests' platform stand-ins.
  const std::string program = read_file(run.out / "Kestro" / "kestro");
  for (const char* test_double : {"FakeShell", "FakeHotkeyLayer", "FakeAudioHost", "FakeAutostart",
                                  "FakeMicrophoneAccess", "FakeSelfUpdate", "RecordingKeySink"}) {
    EXPECT_EQ(program.find(test_double), std::string::npos) << test_double;
  }
}

TEST(BundleScript, SignsWithAPasswordProtectedKeyAnsweredOnTheTerminal) {
  PasswordKey key;
  ScriptRoot run;
  auto [status, output] = run_shell("python3 " + quoted(kOnTerminal) + " " + quoted(kPassword) + " " +
                                    run.command("--sign " + quoted(key.secret_key.string())) + " 2>&1");
  ASSERT_EQ(status, 0) << output;
  EXPECT_NE(output.find("Password: "), std::string::npos) << output;
  const auto archive = run.out / archive_name(kVersion);
  auto [verified, said] = run_shell("minisign -V -p " + quoted(key.public_key.string()) + " -m " +
                                    quoted(archive.string()) + " 2>&1");
  EXPECT_EQ(verified, 0) << said;
  EXPECT_EQ(read_file(archive.string() + ".minisig.base64"), base64(read_file(archive.string() + ".minisig")));
}

// Whatever fails in the signing, the unsigned archive and the bundle folder go with the run; what was in
// the output folder before stays.
TEST(BundleScript, AFailedSigningLeavesNothingOfTheRun) {
  PasswordKey key;
  struct Case {
    const char* name;
    std::string before;  // the start of the command line, before the script's
    std::string key;
    std::string after;  // the end of the command line
    bool out_exists;
    std::string said;  // what tells that the signing failed
  };
  const std::string on_terminal = "python3 " + quoted(kOnTerminal) + " ";
  const std::vector<Case> cases = {
      {"a wrong password on the terminal", on_terminal + "'not the password' ", key.secret_key.string(), "", true,
       "Wrong password for that key"},
      {"no password on standard input", "", key.secret_key.string(), " </dev/null", true, "get_password()"},
      {"no such key, new output folder", "", (key.dir / "missing.sec").string(), "", false,
       "missing.sec: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptRoot run;
    if (c.out_exists) {
      std::filesystem::create_directories(run.out);
      write_file(run.out / "notes.txt", "kept");
    }
    const auto before = tree_snapshot(run.root.path());
    auto [status, output] = run_shell(c.before + run.command("--sign " + quoted(c.key)) + c.after + " 2>&1");
    EXPECT_NE(status, 0) << output;
    EXPECT_NE(output.find(c.said), std::string::npos) << output;
    EXPECT_EQ(tree_snapshot(run.root.path()), before) << output;
  }
}

std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// A release made into a folder stays there, whole and unchanged, through every run that fails; a run
// that ends well replaces it whole.
TEST(BundleScript, AFailedRunLeavesTheEarlierReleaseInTheSameFolderAsItWas) {
  PasswordKey key;
  ScriptRoot run;
  const std::string on_terminal = "python3 " + quoted(kOnTerminal) + " ";
  const std::string sign = "--sign " + quoted(key.secret_key.string());
  auto [made, said] = run_shell(on_terminal + quoted(kPassword) + " " + run.command(sign) + " 2>&1");
  ASSERT_EQ(made, 0) << said;
  const std::string archive = archive_name(kVersion);
  ASSERT_EQ(names_in(run.out), (std::set<std::string>{"Kestro", archive, archive + ".minisig", archive + ".minisig.base64"}));
  write_file(run.out / "notes.txt", "kept");
  const auto release = tree_snapshot(run.root.path());

  struct Case {
    const char* name;
    std::string before;  // the start of the command line, before the script's
    std::string arguments;
    std::string after;  // the end of the command line
    std::string said;   // what tells why it failed
  };
  const std::vector<Case> cases = {
      {"a wrong password on the terminal", on_terminal + "'not the password' ", sign, "", "Wrong password for that key"},
      {"no password on standard input", "", sign, " </dev/null", "get_password()"},
      {"no such key", "", "--sign " + quoted((key.dir / "missing.sec").string()), "", "missing.sec: No such file or directory"},
      {"another version", "", "--version 0.2.0 " + sign, "", "bundle: --version 0.2.0 is not the version of"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [status, output] = run_shell(c.before + run.command(c.arguments) + c.after + " 2>&1");
    EXPECT_NE(status, 0) << output;
    EXPECT_NE(output.find(c.said), std::string::npos) << output;
    EXPECT_EQ(tree_snapshot(run.root.path()), release) << output;
  }

  // An unsigned release in place of the signed one: the earlier signature does not match it, and goes.
  const auto bundle = tree_snapshot(run.out / "Kestro");
  auto [remade, output] = run_shell(run.command("") + " 2>&1");
  ASSERT_EQ(remade, 0) << output;
  EXPECT_EQ(names_in(run.out), (std::set<std::string>{"Kestro", archive, "notes.txt"}));
  EXPECT_EQ(tree_snapshot(run.out / "Kestro"), bundle);
  EXPECT_TRUE(std::filesystem::is_empty(run.tmp));
}

// A folder before the system's on the script's PATH, with a `mv` that fails the first move to a path
// ending in `failing_destination` and does every other move.
struct FailingMove {
  TempDir dir;

  explicit FailingMove(const std::string& failing_destination) {
    const auto failed = dir / "failed";
    write_file(dir / "mv", "#!/bin/sh\n"
                           "for destination; do :; done\n"
                           "case $destination in *" + quoted(failing_destination) + ")\n"
                           "  if [ ! -e " + quoted(failed.string()) + " ]; then\n"
                           "    touch " + quoted(failed.string()) + "\n"
                           "    echo \"mv: cannot move to '$destination': Input/output error\" >&2\n"
                           "    exit 1\n"
                           "  fi ;;\n"
                           "esac\n"
                           "exec /bin/mv \"$@\"\n");
    std::filesystem::permissions(dir / "mv", std::filesystem::perms(0755));
  }
  std::string path_variable() const {
    const char* path = std::getenv("PATH");
    return "PATH=" + quoted(dir.path().string() + ":" + (path ? path : "/usr/bin:/bin"));
  }
  bool failed() const { return std::filesystem::exists(dir / "failed"); }
};

bool verifies(const SigningKey& key, const std::filesystem::path& archive) {
  TempDir dir;
  write_file(dir / "key.pub", unbase64(key.pubkey()));
  auto [status, output] = run_shell("minisign -V -p " + quoted((dir / "key.pub").string()) + " -m " +
                                    quoted(archive.string()) + " >/dev/null 2>&1");
  return status == 0;
}

// Whichever of the renames that put a release in place fails, the earlier release is there again whole
// afterwards, its bundle, archive and signatures, and nothing of the new one.
TEST(BundleScript, AFailingMoveIntoPlaceLeavesTheEarlierReleaseWhole) {
  SigningKey earlier_key;
  SigningKey new_key;
  ScriptRoot run;
  auto [made, said] = run_shell(run.command("--sign " + quoted(earlier_key.secret_key_file().string())) + " 2>&1");
  ASSERT_EQ(made, 0) << said;
  // The same build makes the same bundle: this one tells the earlier release from the new one.
  write_file(run.out / "Kestro" / "earlier-release", "kept");
  write_file(run.out / "notes.txt", "kept");
  const auto release = tree_snapshot(run.root.path());
  const std::string archive = archive_name(kVersion);

  struct Case {
    const char* name;
    std::string failing_destination;
    bool signed_run;
  };
  const std::vector<Case> cases = {
      {"setting the earlier bundle aside", "/earlier/Kestro", true},
      {"setting the earlier signature text aside", "/earlier/" + archive + ".minisig.base64", true},
      {"moving the new bundle in", "/out/Kestro", true},
      {"moving the new archive in", "/out/" + archive, true},
      {"moving the new signature in", "/out/" + archive + ".minisig", true},
      {"moving the new signature text in, the last move", "/out/" + archive + ".minisig.base64", true},
      {"moving an unsigned archive in over a signed one", "/out/" + archive, false},
  };
  const std::string sign = "--sign " + quoted(new_key.secret_key_file().string());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FailingMove failing(c.failing_destination);
    auto [status, output] =
        run_shell("env " + failing.path_variable() + " " + run.command(c.signed_run ? sign : "") + " 2>&1");
    EXPECT_TRUE(failing.failed()) << "the move never came: " << output;
    EXPECT_EQ(status, 1) << output;
    EXPECT_NE(output.find("Input/output error"), std::string::npos) << output;
    EXPECT_EQ(tree_snapshot(run.root.path()), release) << output;
    EXPECT_TRUE(verifies(earlier_key, run.out / archive));
  }

  auto [status, output] = run_shell(run.command(sign) + " 2>&1");
  ASSERT_EQ(status, 0) << output;
  EXPECT_EQ(names_in(run.out),
            (std::set<std::string>{"Kestro", archive, archive + ".minisig", archive + ".minisig.base64", "notes.txt"}));
  EXPECT_FALSE(std::filesystem::exists(run.out / "Kestro" / "earlier-release"));
  EXPECT_TRUE(verifies(new_key, run.out / archive));
}

bool has_ended(pid_t pid) {
  const auto stat = process_stat(pid);
  return !stat || stat->state == 'Z';
}

std::vector<std::filesystem::path> work_folders_in(const std::filesystem::path& out) {
  std::vector<std::filesystem::path> found;
  for (const auto& name : names_in(out)) {
    if (name.starts_with(".kestro-bundle-")) found.push_back(out / name);
  }
  return found;
}

// A run killed with its programs leaves its work folder; the next run removes it, but never the work
// folder of a run that is still going.
TEST(BundleScript, TheNextRunRemovesTheFolderOfAKilledRunButNotThatOfARunStillGoing) {
  PasswordKey key;
  ScriptRoot run;
  std::filesystem::create_directories(run.out);
  const char* path = std::getenv("PATH");
  // Its signing waits for the password on standard input, which this test holds.
  ChildProcess going({kBundleScript, "--build", kBuild, "--out", run.out.string(), "--sign", key.secret_key.string()},
                     {{"PATH", path ? path : "/usr/bin:/bin"}, {"TMPDIR", run.tmp.string()}});
  ASSERT_TRUE(going.started());
  ASSERT_TRUE(eventually([&] { return going.error_output().find("Password: ") != std::string::npos; },
                         std::chrono::minutes(3)))
      << going.error_output();
  const auto work = work_folders_in(run.out);
  ASSERT_EQ(work.size(), 1u);
  const auto going_work = tree_snapshot(work.front());

  auto [status, output] = run_shell(run.command("") + " 2>&1");
  ASSERT_EQ(status, 0) << output;
  ASSERT_EQ(work_folders_in(run.out), work) << "the folder of the run still going was removed";
  EXPECT_EQ(tree_snapshot(work.front()), going_work);

  const auto killed = process_tree(going.pid());
  ASSERT_GE(killed.size(), 2u) << "the signing program is not running";
  for (pid_t pid : killed) ::kill(pid, SIGKILL);
  EXPECT_EQ(going.wait(), 128 + SIGKILL);
  ASSERT_TRUE(eventually([&] {
    for (pid_t pid : killed) {
      if (!has_ended(pid)) return false;
    }
    return true;
  }));
  EXPECT_EQ(work_folders_in(run.out), work) << "the killed run's folder is left";

  auto [next, said] = run_shell(run.command("") + " 2>&1");
  ASSERT_EQ(next, 0) << said;
  EXPECT_EQ(names_in(run.out), (std::set<std::string>{"Kestro", archive_name(kVersion)}));
  EXPECT_TRUE(std::filesystem::is_empty(run.tmp));
}

// Every path on the command line is the caller's, as with any command-line tool.
TEST(BundleScript, PathsOnTheCommandLineAreTakenFromTheCallersFolder) {
  SigningKey key;
  ScriptRoot run;
  const auto caller = run.root / "caller";
  std::filesystem::create_directories(caller / "keys");
  std::filesystem::copy_file(key.secret_key_file(), caller / "keys" / "release.key");
  const std::string build = std::filesystem::relative(kBuild, caller).string();
  auto [status, output] = run_shell("cd " + quoted(caller.string()) + " && env TMPDIR=" + quoted(run.tmp.string()) +
                                    " " + quoted(kBundleScript) + " --build " + quoted(build) +
                                    " --executable " + quoted(build + "/kestro") +
                                    " --out releases/next --sign keys/release.key");
  ASSERT_EQ(status, 0) << output;
  const auto out = caller / "releases" / "next";
  const auto archive = out / archive_name(kVersion);
  EXPECT_EQ(output, (out / "Kestro").string() + "\n" + archive.string() + "\n");
  EXPECT_EQ(read_file(out / "Kestro" / "kestro-bundle.json"), bundle_manifest(kVersion));
  write_file(run.root / "key.pub", unbase64(key.pubkey()));
  auto [verified, said] = run_shell("minisign -V -p " + quoted((run.root / "key.pub").string()) + " -m " +
                                    quoted(archive.string()) + " 2>&1");
  EXPECT_EQ(verified, 0) << said;
  EXPECT_EQ(read_file(archive.string() + ".minisig.base64"), base64(read_file(archive.string() + ".minisig")));
}

// A wrong argument is found before any step of the build: the program is never asked for its version
// (the stand-in records whether it was) and nothing is made.
TEST(BundleScript, EveryArgumentIsCheckedBeforeAnythingIsMade) {
  ScriptRoot run;
  const auto asked = run.root / "asked";
  const auto program = run.root / "program";
  write_file(program, "#!/bin/sh\ntouch " + quoted(asked.string()) + "\necho '{\"ok\":true,\"result\":\"" +
                          std::string(kVersion) + "\"}'\n");
  std::filesystem::permissions(program, std::filesystem::perms(0755));
  write_file(run.root / "a-file", "x");
  const std::string executable = "--executable " + quoted(program.string()) + " ";
  struct Case {
    const char* name;
    std::string arguments;
    int status;
    std::string said;
  };
  const auto missing_key = run.root / "missing.sec";
  const auto below_a_file = run.root / "a-file" / "out";
  const std::vector<Case> cases = {
      {"no such signing key", "--sign " + quoted(missing_key.string()), 1,
       "bundle: cannot read the signing key " + missing_key.string() + ": No such file or directory\n"},
      {"a folder for the signing key", "--sign " + quoted(run.tmp.string()), 1,
       "bundle: cannot read the signing key " + run.tmp.string() + ": Is a directory\n"},
      {"an output folder below a file", "--out " + quoted(below_a_file.string()), 1,
       "bundle: cannot make the release in " + below_a_file.string() + ": " + (run.root / "a-file").string() +
           " is not a folder\n"},
      {"no program", "--executable " + quoted((run.root / "none").string()), 1,
       "bundle: no program at " + (run.root / "none").string() + "\n"},
      {"an option without its value", "--sign", 2, "bundle: --sign needs a value\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(asked);
    const auto before = tree_snapshot(run.root.path());
    auto [status, output] = run_shell(run.command(executable + c.arguments) + " 2>&1");
    EXPECT_EQ(status, c.status) << output;
    EXPECT_EQ(output, c.said);
    EXPECT_FALSE(std::filesystem::exists(asked)) << "the program was asked for its version";
    EXPECT_EQ(tree_snapshot(run.root.path()), before);
  }
  // The stand-in answers for a run whose arguments are sound.
  auto [status, output] = run_shell(run.command(executable) + " >/dev/null 2>&1; test -e " + quoted(asked.string()));
  EXPECT_EQ(status, 0) << "the stand-in program was never asked";
}

}  // namespace
}  // namespace kestro::testing
