#pragma once
// The application handle without windows: a thread runs posted "main thread" work in order, and events
// go to the registered sinks.

#include <condition_variable>
#include <deque>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "app/app_handle.hpp"
#include "app/paths.hpp"

namespace kestro::app {

class HeadlessApp final : public AppHandle {
 public:
  struct Options {
    UserDirs dirs;
    std::size_t worker_threads = 4;
    std::size_t blocking_threads = 4;
  };
  explicit HeadlessApp(Options options);
  ~HeadlessApp() override;

  Status emit(std::string_view event, std::string payload) override;
  Status run_on_main_thread(std::function<void()> job) override;
  bool is_main_thread() const override;
  Result<std::filesystem::path> app_config_dir() const override;
  Result<std::filesystem::path> app_data_dir() const override;
  void request_restart() override;
  void request_exit(int code) override;
  TaskRuntime& runtime() override { return runtime_; }

  void add_event_sink(std::shared_ptr<EventSink> sink);
  // Ends the main loop after the work already queued; later posts fail. Idempotent.
  void stop_main_loop();
  // Blocks until all work posted so far has run on the main thread (tests).
  void drain_main_thread();

  // Runs on the main thread after every restart request (a test owner's exit path and exec); without
  // one a restart is only counted.
  void set_restart_handler(std::function<void()> handler);
  int restart_requests() const;
  std::optional<int> exit_requested() const;

 private:
  void main_loop();

  Options options_;
  TaskRuntime runtime_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool loop_ended_ = false;
  std::vector<std::shared_ptr<EventSink>> sinks_;
  int restart_requests_ = 0;
  std::function<void()> restart_handler_;
  std::optional<int> exit_code_;
  std::thread main_thread_;
};

// Keeps every event it receives, in order; safe to use from any thread.
class RecordingEventSink final : public EventSink {
 public:
  struct Event {
    std::string name;
    std::string payload;
    bool operator==(const Event&) const = default;
  };
  void deliver(const std::string& event, const std::string& payload) override;
  std::vector<Event> events() const;
  std::vector<Event> events_named(std::string_view name) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace kestro::app
