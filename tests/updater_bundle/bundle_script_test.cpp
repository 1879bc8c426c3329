// The bundle script's own checks: a bundle carries its program's version, a password-protected signing
// key is answered on the terminal, and a run that fails leaves nothing of its own behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestro/version.hpp"
#include "support/child_process.hpp"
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

}  // namespace
}  // namespace kestro::testing
