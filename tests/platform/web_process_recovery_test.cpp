// When the shared web process ends: one reload for all views, a growing pause, and the point where the
// shell stops loading.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/web_process_recovery.hpp"

namespace kestro::platform::rules {
namespace {

using namespace std::chrono_literals;
using Recovery = WebProcessRecovery;
using Step = Recovery::Step;

// One thing that happens, at a time in milliseconds from the start.
struct Happening {
  // Ended calls on_ended and checks its decision; the other kinds only feed the recovery, except
  // that UserReload must clear given_up and WaitForReload must set it.
  enum Kind { Ended, Reloading, Loaded, UserReload, WaitForReload } kind;
  int at_ms;
  // For Ended: what the shell is told to do.
  Recovery::Decision expected{};
};

struct Scenario {
  std::string name;
  std::vector<Happening> happenings;
};

// The third field counts ends in the current run: reload(500, 2) is the second end in a row,
// answered after a 500 ms pause. The scenarios expect 250, 500, then 1000 ms, and give_up at the
// fourth end.
constexpr Recovery::Decision reload(int pause_ms, int ends) { return {Step::ReloadAfterPause, std::chrono::milliseconds(pause_ms), ends}; }
// For an end already answered, as when several views report the same end; no pause is carried.
constexpr Recovery::Decision handled(int ends) { return {Step::AlreadyHandled, {}, ends}; }
constexpr Recovery::Decision give_up(int ends) { return {Step::GiveUp, {}, ends}; }

// Scenarios three and four bound the healthy time. Loaded at 1000 and ended at 11000 (10000 ms up)
// restarts at reload(250, 1), while loaded at 500 and ended at 10499 (9999 ms up) goes on to
// reload(500, 2).
const std::vector<Scenario> kScenarios = {
    {"three views see one end: one reload",
     {{Happening::Ended, 0, reload(250, 1)}, {Happening::Ended, 0, handled(1)}, {Happening::Ended, 1, handled(1)}}},
    {"ends in a row double the pause, the fourth gives up and later ends change nothing",
     {{Happening::Ended, 0, reload(250, 1)},
      {Happening::Reloading, 250},
      {Happening::Ended, 300, reload(500, 2)},
      {Happening::Reloading, 800},
      {Happening::Loaded, 900},
      {Happening::Ended, 2000, reload(1000, 3)},
      {Happening::Reloading, 3000},
      {Happening::Ended, 3100, give_up(4)},
      {Happening::Ended, 3100, handled(4)},
      {Happening::Loaded, 3200},
      {Happening::Ended, 60000, handled(4)}}},
    {"a process that stayed up after its pages loaded starts the count anew",
     {{Happening::Ended, 0, reload(250, 1)},
      {Happening::Reloading, 250},
      {Happening::Ended, 400, reload(500, 2)},
      {Happening::Reloading, 900},
      {Happening::Loaded, 1000},
      {Happening::Ended, 11000, reload(250, 1)}}},
    {"up for less than the healthy time keeps counting",
     {{Happening::Ended, 0, reload(250, 1)},
      {Happening::Reloading, 250},
      {Happening::Loaded, 500},
      {Happening::Ended, 10499, reload(500, 2)}}},
    {"a load while the reload waits does not count as up",
     {{Happening::Ended, 0, reload(250, 1)},
      {Happening::Loaded, 100},
      {Happening::Reloading, 250},
      {Happening::Ended, 20000, reload(500, 2)}}},
    {"the first page load counts too: an end long after start is a first end",
     {{Happening::Loaded, 0}, {Happening::Ended, 30000, reload(250, 1)}}},
    {"the user's Reload after giving up starts anew",
     {{Happening::Ended, 0, reload(250, 1)},
      {Happening::Reloading, 250},
      {Happening::Ended, 300, reload(500, 2)},
      {Happening::Reloading, 800},
      {Happening::Ended, 900, reload(1000, 3)},
      {Happening::Reloading, 1900},
      {Happening::Ended, 2000, give_up(4)},
      {Happening::UserReload, 5000},
      {Happening::Ended, 5100, reload(250, 1)}}},
    {"a start after a web process that failed to start waits for Reload; after it the pages reload on their own",
     {{Happening::WaitForReload, 0},
      {Happening::Ended, 0, handled(0)},
      {Happening::UserReload, 5000},
      {Happening::Loaded, 5500},
      {Happening::Ended, 6000, reload(250, 1)}}},
    {"waiting for Reload takes a pending reload back",
     {{Happening::Ended, 0, reload(250, 1)}, {Happening::WaitForReload, 100}, {Happening::Ended, 200, handled(1)}}},
};

TEST(WebProcessRecovery, DecidesOnceForAllViewsWithAGrowingPauseAndGivesUp) {
  // An hour past the clock's epoch, so that no happening falls on a default-constructed
  // time_point.
  const auto start = Recovery::Clock::time_point{} + 1h;
  for (const auto& scenario : kScenarios) {
    SCOPED_TRACE(scenario.name);
    // A fresh recovery for each scenario, so counts and the given-up state cannot carry from one
    // scenario into the next.
    Recovery recovery;
    for (std::size_t i = 0; i < scenario.happenings.size(); ++i) {
      const Happening& happening = scenario.happenings[i];
      // Times are relative to start, so at_ms 300 is 300 ms after it; happenings with equal times
      // run in listed order.
      const auto now = start + std::chrono::milliseconds(happening.at_ms);
      switch (happening.kind) {
        case Happening::Ended:
          // Compares whole decisions: step, pause and count. The index locates the failing
          // happening within the traced scenario.
          EXPECT_EQ(recovery.on_ended(now), happening.expected) << "happening " << i;
          break;
        case Happening::Reloading:
          // Takes no time. The fifth scenario shows that a load reported before this call does not
          // count as up time.
          recovery.on_reloading();
          break;
        case Happening::Loaded:
          recovery.on_loaded(now);
          break;
        case Happening::UserReload:
          recovery.on_user_reload();
          // A Reload by the user must leave the given-up state, so the next end starts anew at
          // reload(250, 1).
          EXPECT_FALSE(recovery.given_up());
          break;
        case Happening::WaitForReload:
          recovery.wait_for_reload();
          // Waiting for Reload counts as given up: a later end is answered as handled, and a
          // pending reload is taken back.
          EXPECT_TRUE(recovery.given_up());
          break;
      }
    }
  }
}

}  // namespace
}  // namespace kestro::platform::rules
