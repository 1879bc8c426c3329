// Only the first argument, compared byte for byte, selects the headless host.
#include <gtest/gtest.h>

#include "support/host_process.hpp"
#include "support/temp_dir.hpp"

namespace kestro::testing {
namespace {

TEST(EntrySwitch, OnlyTheExactFirstArgumentRunsTheHeadlessHost) {
  TempDir dir;
  // HOME, the config and data directories, and the runtime directory all lie inside the temporary
  // directory, so no run touches the user's real files.
  const std::map<std::string, std::string> env = {{"HOME", dir.path().string()},
                                                  {"KESTRO_CONFIG_DIR", (dir / "c").string()},
                                                  {"KESTRO_APP_DATA_DIR", (dir / "d").string()},
                                                  {"XDG_RUNTIME_DIR", dir.path().string()}};
  const std::string request = R"({"command":"app_version"})";
  // The exact bytes on stdout, trailing newline included.
  const std::string answer = "{\"ok\":true,\"result\":\"0.1.96\"}\n";
  // Without a display the desktop application stops as soon as its shell tries to open one.
  const std::string desktop = "desktop shell: cannot open the X display\n";
  struct Case {
    std::vector<std::string> args;
    bool headless;
  };
  // Only an exact, case-sensitive match as the first argument selects the headless host, and
  // anything after it is ignored. An appended `=`, changed case, the flag in second place, another
  // flag or no arguments at all each start the desktop application.
  const std::vector<Case> cases = {
      {{"--kestro-headless-native-host"}, true},
      {{"--kestro-headless-native-host", "--ignored", "x"}, true},
      {{"--kestro-headless-native-host="}, false},
      {{"--KESTRO-headless-native-host"}, false},
      {{"other", "--kestro-headless-native-host"}, false},
      {{"--kestro-gui-launch-probe"}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    auto run = run_kestro(c.args, request, env);
    // Names the case in failure messages; an empty argument list is shown as "(none)".
    const std::string label = c.args.empty() ? "(none)" : c.args.front();
    if (c.headless) {
      EXPECT_EQ(run.status, 0) << label;
      EXPECT_EQ(run.out, answer) << label;
    } else {
      // The desktop path prints nothing on stdout, exits 1 and writes only the display error to
      // stderr.
      EXPECT_EQ(run.status, 1) << label;
      EXPECT_EQ(run.out, "") << label;
      EXPECT_EQ(run.err, desktop) << label;
    }
  }
}

}  // namespace
}  // namespace kestro::testing

namespace kestro::testing {
namespace {

TEST(EntrySwitch, TheHeadlessHostNeverLoadsTheDesktopShell) {
  TempDir dir;
  // The dynamic loader names every library it maps; the desktop shell's must not be among them.
  const std::map<std::string, std::string> env = {{"HOME", dir.path().string()},
                                                  {"KESTRO_CONFIG_DIR", (dir / "c").string()},
                                                  {"KESTRO_APP_DATA_DIR", (dir / "d").string()},
                                                  {"LD_DEBUG", "libs"}};
  for (const std::string request : {R"({"command":"app_version"})", R"({"command":"get_settings"})"}) {
    SCOPED_TRACE(request);
    auto run = run_kestro({"--kestro-headless-native-host"}, request, env);
    EXPECT_EQ(run.status, 0) << run.out;
    // "calling init" shows the trace really ran, so not finding the library names below is not
    // just a missing trace.
    EXPECT_NE(run.err.find("calling init"), std::string::npos) << "the loader's trace is missing";
    // Plain substring searches over the loader trace, so every version suffix of each library name
    // is covered.
    for (const char* library : {"libkestro_gtk", "libgtk-3", "libgdk-3", "libwebkit2gtk", "libjavascriptcoregtk"}) {
      EXPECT_EQ(run.err.find(library), std::string::npos) << library;
    }
  }
}

}  // namespace
}  // namespace kestro::testing
