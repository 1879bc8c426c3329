// The desktop shell's opener, with a fake `xdg-open` first on PATH: whether it could open an address is
// known from how the program ends, on the main loop, once; one that keeps running counts as having
// opened it once the bound has passed, and is still reaped when it ends.

#include <gtest/gtest.h>

#include <glib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/linux/gtk_opener.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace kestro::platform::gtk {
namespace {

using namespace std::chrono_literals;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Long enough that a program that ends at once does so within it, however busy the machine.
constexpr auto kGenerousBound = 60s;

class OpenerVerdictTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
    std::filesystem::create_directories(bin());
  }
  void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }

  std::filesystem::path bin() const { return dir_ / "bin"; }

  // The fake opener, found before any other: `script` is its shell body.
  void install_opener(const std::string& script) {
    const auto program = bin() / "xdg-open";
    write_file(program, "#!/bin/sh\n" + script + "\n");
    ::chmod(program.c_str(), 0755);
    ::setenv("PATH", (bin().string() + ":" + saved_path_).c_str(), 1);
  }
  void remove_every_opener() {
    std::filesystem::remove(bin() / "xdg-open");
    ::setenv("PATH", bin().c_str(), 1);
  }

  // Starts the opener and runs the main loop until its verdict (a minute at most: a watchdog).
  std::optional<Status> verdict_for(const std::string& url, std::chrono::milliseconds bound = kGenerousBound) {
    start_opener({"xdg-open", url}, bound, [this](Status verdict) {
      ++verdicts_;
      verdict_ = std::move(verdict);
    });
    run_loop_until([this] { return verdict_.has_value(); });
    return verdict_;
  }

  void run_loop_until(const std::function<bool()>& done) {
    bool expired = false;
    const auto expire = [](gpointer flag) -> gboolean {
      *static_cast<bool*>(flag) = true;
      return G_SOURCE_REMOVE;
    };
    const guint watchdog = g_timeout_add_seconds(60, expire, &expired);
    while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
    if (!expired) g_source_remove(watchdog);
  }

  TempDir dir_;
  std::string saved_path_;
  std::optional<Status> verdict_;
  int verdicts_ = 0;
};

TEST_F(OpenerVerdictTest, AnOpenerThatEndsUnsuccessfullyOrIsMissingIsAFailure) {
  struct Case {
    const char* script;  // none: no opener on PATH
    const char* error;   // empty: opened
  };
  const Case cases[] = {
      {"exit 0", ""},
      {"exit 1", "xdg-open exited with exit status: 1"},
      {"echo 'no method available for opening' >&2; exit 3", "xdg-open exited with exit status: 3"},
      {"kill -9 $$", "xdg-open exited with signal: 9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    install_opener(c.script);
    verdict_.reset();
    auto verdict = verdict_for("https://kestro.example/changelog");
    ASSERT_TRUE(verdict.has_value());
    if (*c.error == '\0') {
      EXPECT_TRUE(*verdict) << verdict->error();
    } else {
      ASSERT_FALSE(*verdict);
      EXPECT_EQ(verdict->error(), c.error);
    }
  }

  remove_every_opener();
  verdict_.reset();
  auto missing = verdict_for("https://kestro.example/changelog");
  ASSERT_TRUE(missing.has_value());
  ASSERT_FALSE(*missing);
  EXPECT_TRUE(missing->error().starts_with("failed to launch xdg-open: ")) << missing->error();
  EXPECT_EQ(verdicts_, 5);
}

TEST_F(OpenerVerdictTest, AnOpenerStillRunningAtTheBoundHasOpenedAndIsReapedWhenItEnds) {
  // It runs until the test lets it go, then ends as a failure would: too late to count.
  install_opener("echo $$ > '" + (dir_ / "pid").string() + "'\n"
                 "while [ ! -e '" + (dir_ / "release").string() + "' ]; do sleep 0.05; done\nexit 1");
  auto verdict = verdict_for("https://kestro.example/changelog", 100ms);
  ASSERT_TRUE(verdict.has_value());
  EXPECT_TRUE(*verdict) << verdict->error();

  ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(dir_ / "pid"); }));
  const std::string proc = "/proc/" + std::to_string(std::stoi(read_file(dir_ / "pid")));
  ASSERT_TRUE(std::filesystem::exists(proc)) << "it still runs";
  write_file(dir_ / "release", "");
  // A zombie keeps its entry until it is reaped.
  run_loop_until([&] { return !std::filesystem::exists(proc); });
  EXPECT_FALSE(std::filesystem::exists(proc));
  EXPECT_EQ(verdicts_, 1);
}

TEST_F(OpenerVerdictTest, TheAddressReachesTheOpenerAsOneArgument) {
  const auto seen = dir_ / "arguments";
  install_opener("printf '%s|' \"$#\" \"$@\" > '" + seen.string() + "'");
  const std::string url = "https://kestro.example/a b?q='x'&r=$(touch injected);";
  auto verdict = verdict_for(url);
  ASSERT_TRUE(verdict.has_value());
  EXPECT_TRUE(*verdict) << verdict->error();
  EXPECT_EQ(read_file(seen), "1|" + url + "|");
}

}  // namespace
}  // namespace kestro::platform::gtk
