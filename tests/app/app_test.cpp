/*
 * Unit tests for the application core: the PoisonLock guard, HeadlessApp's per-type state,
 * main-thread queue and event sinks, the TaskRuntime pools and timers, and the rules for the
 * config and data directories. Each test builds its own objects and checks only behaviour visible
 * through public calls, so no state is shared between tests. The thread-count test compares the
 * helper's counts before and after, so only the threads this runtime starts should change them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "app/headless_app.hpp"
#include "app/poison_lock.hpp"
#include "support/env_of.hpp"
#include "support/process_threads.hpp"
#include "support/temp_dir.hpp"

namespace kestro::app {
namespace {

using namespace std::chrono_literals;
using testing::env_of;

// A plain type used only as a key for the per-type state registry.
struct Counter {
  int value = 0;
};

// An exception that leaves the scope while a guard is held marks the lock as poisoned; afterwards
// both lock and try_lock report failure instead of handing out the value.
TEST(PoisonLock, AGuardReleasedByAnExceptionPoisons) {
  PoisonLock<int> lock(1);
  try {
    auto guard = lock.lock();
    **guard = 2;
    throw std::runtime_error("half-way");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(lock.is_poisoned());
  EXPECT_FALSE(lock.lock());
  EXPECT_FALSE(lock.try_lock());
}

TEST(PoisonLock, NormalReleaseAndTryLockWhileHeld) {
  PoisonLock<int> lock(1);
  {
    auto guard = lock.lock();
    ASSERT_TRUE(guard);
    // try_lock from the same thread fails while the guard lives, so the lock cannot be taken twice
    // by one holder.
    EXPECT_FALSE(lock.try_lock()) << "held";
  }
  EXPECT_FALSE(lock.is_poisoned());
  // After a normal release the lock is not poisoned and can be taken again.
  EXPECT_TRUE(lock.try_lock());
}

// A guard taken and released inside a destructor that runs during unwinding must not poison the
// lock, even though an exception is in flight at that moment.
TEST(PoisonLock, AGuardTakenDuringUnwindingDoesNotPoisonByItself) {
  PoisonLock<int> lock(1);
  struct Cleanup {
    PoisonLock<int>& lock;
    ~Cleanup() { auto guard = lock.lock(); }
  };
  try {
    Cleanup cleanup{lock};
    throw std::runtime_error("unwinding");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(lock.is_poisoned());
}

// The first registration for a type wins: a second manage of Counter returns false and the stored
// value stays 1. A type that was never registered yields nullptr.
TEST(HeadlessApp, StateIsRegisteredOncePerType) {
  HeadlessApp app({});
  auto first = std::make_shared<Counter>(Counter{1});
  EXPECT_TRUE(app.manage(first));
  EXPECT_FALSE(app.manage(std::make_shared<Counter>(Counter{2})));
  EXPECT_EQ(app.try_state<Counter>()->value, 1);
  EXPECT_EQ(app.try_state<int>(), nullptr);
}

TEST(HeadlessApp, MainThreadRunsPostedWorkInOrderAndRefusesAfterTheEnd) {
  HeadlessApp app({});
  std::vector<int> order;
  std::atomic<bool> on_main{false};
  // Jobs posted before the drain run in posting order, and is_main_thread reports true only inside
  // them.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(app.run_on_main_thread([&order, i] { order.push_back(i); }));
  ASSERT_TRUE(app.run_on_main_thread([&] { on_main = app.is_main_thread(); }));
  app.drain_main_thread();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(on_main);
  EXPECT_FALSE(app.is_main_thread());
  // Once the loop has stopped, posting fails with an error text instead of queueing a job that
  // would never run.
  app.stop_main_loop();
  auto refused = app.run_on_main_thread([] {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the main thread has stopped");
}

// A job that throws is contained, and later jobs still run in the same drain.
TEST(HeadlessApp, AThrowingJobDoesNotEndTheMainLoop) {
  HeadlessApp app({});
  ASSERT_TRUE(app.run_on_main_thread([] { throw std::runtime_error("boom"); }));
  std::atomic<bool> ran{false};
  ASSERT_TRUE(app.run_on_main_thread([&] { ran = true; }));
  app.drain_main_thread();
  EXPECT_TRUE(ran);
}

// Every sink receives an identical event list, here a single event.
TEST(HeadlessApp, EventsReachEverySink) {
  HeadlessApp app({});
  auto a = std::make_shared<RecordingEventSink>();
  auto b = std::make_shared<RecordingEventSink>();
  app.add_event_sink(a);
  app.add_event_sink(b);
  ASSERT_TRUE(app.emit("engine://state", R"({"state":"done"})"));
  EXPECT_EQ(a->events(), b->events());
  ASSERT_EQ(a->events().size(), 1u);
  EXPECT_EQ(a->events_named("engine://state")[0].payload, R"({"state":"done"})");
}

TEST(TaskRuntime, BlockingResultsTimersAndCancellation) {
  TaskRuntime runtime(2, 2);
  // spawn_blocking returns a future that carries the job's return value; an exception thrown in
  // the job is rethrown from get.
  auto result = runtime.spawn_blocking([] { return 41 + 1; });
  EXPECT_EQ(result.get(), 42);

  auto failed = runtime.spawn_blocking([]() -> int { throw std::runtime_error("x"); });
  EXPECT_THROW(failed.get(), std::runtime_error);

  std::promise<void> fired;
  runtime.run_after(10ms, [&] { fired.set_value(); });
  EXPECT_EQ(fired.get_future().wait_for(5s), std::future_status::ready);

  std::atomic<bool> cancelled_ran{false};
  // Cancelling the timer before it fires keeps its job from running. The 120 ms sleep leaves the
  // 50 ms timer more than enough time to have fired had it not been cancelled.
  auto handle = runtime.run_after(50ms, [&] { cancelled_ran = true; });
  handle.cancel();
  std::this_thread::sleep_for(120ms);
  EXPECT_FALSE(cancelled_ran);
}

// The only waiter is dropped before the 50 ms job ends; the sleep lets the job finish first, and
// shutdown afterwards must still return.
TEST(TaskRuntime, AnAbandonedWaitLeavesNothingDangling) {
  TaskRuntime runtime(1, 1);
  {
    auto slow = runtime.spawn_blocking([] {
      std::this_thread::sleep_for(50ms);
      return std::string("late");
    });
    EXPECT_EQ(slow.wait_for(1ms), std::future_status::timeout);
  }  // the waiter is gone; the job still completes safely
  std::this_thread::sleep_for(100ms);
  runtime.shutdown();
}

TEST(TaskRuntime, EachPoolStartsItsThreadsWithItsFirstJob) {
  using kestro::testing::thread_count;
  const std::size_t before = thread_count();
  // The first argument sizes the pool behind spawn (3 threads) and the second the pool behind
  // spawn_blocking (5). Neither pool starts a thread before its first job, so the counts read
  // before, then before+5, then before+8.
  TaskRuntime runtime(3, 5);
  EXPECT_EQ(thread_count(), before);
  runtime.spawn_blocking([] {}).get();
  EXPECT_EQ(thread_count(), before + 5);
  std::promise<void> ran;
  runtime.spawn([&ran] { ran.set_value(); });
  ran.get_future().get();
  EXPECT_EQ(thread_count(), before + 8);
  runtime.shutdown();
  EXPECT_TRUE(kestro::testing::thread_count_becomes(before)) << thread_count() << " threads, not " << before;
  // After the end nothing starts, and a blocking job's future reports that it never ran.
  EXPECT_THROW(runtime.spawn_blocking([] {}).get(), std::future_error);
  EXPECT_EQ(thread_count(), before);
}

// An XDG variable is used only when it holds an absolute path; a relative or empty value falls
// back to HOME. With only XDG_DATA_HOME set, the data directory still resolves, while the config
// directory fails with "HOME is not set".
TEST(UserDirs, XdgRules) {
  EXPECT_EQ(default_config_dir(env_of({{"HOME", "/h"}})).value(), "/h/.config/com.lanternforge.kestro");
  EXPECT_EQ(default_data_dir(env_of({{"HOME", "/h"}})).value(), "/h/.local/share/com.lanternforge.kestro");
  EXPECT_EQ(default_config_dir(env_of({{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/x"}})).value(),
            "/x/com.lanternforge.kestro");
  EXPECT_EQ(default_config_dir(env_of({{"HOME", "/h"}, {"XDG_CONFIG_HOME", "rel"}})).value(),
            "/h/.config/com.lanternforge.kestro");
  EXPECT_EQ(default_data_dir(env_of({{"HOME", "/h"}, {"XDG_DATA_HOME", ""}})).value(),
            "/h/.local/share/com.lanternforge.kestro");
  EXPECT_EQ(default_data_dir(env_of({{"XDG_DATA_HOME", "/d"}})).value(), "/d/com.lanternforge.kestro");
  EXPECT_EQ(default_config_dir(env_of({})).error(), "HOME is not set");
}

}  // namespace
}  // namespace kestro::app
