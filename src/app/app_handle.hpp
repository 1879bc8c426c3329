#pragma once
// The application handle: what every subsystem needs of the process it runs in. Events go to every
// window (here: every registered sink), state objects are registered once and looked up by type, work can
// be posted to the main thread, and the per-user directories and the task runtime are reachable.
//
// Two implementations exist: `HeadlessApp` (a thread stands in for the main loop; the headless host and
// the tests use it) and the desktop shell's, whose main thread is the GUI loop.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "app/result.hpp"
#include "app/task_runtime.hpp"

namespace kestro::app {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // `payload` is the event's JSON text, exactly as it is delivered to the pages.
  virtual void deliver(const std::string& event, const std::string& payload) = 0;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Delivers an event with a JSON payload to every window.
  virtual Status emit(std::string_view event, std::string payload) = 0;

  // Queues `job` on the main thread and returns at once. Fails once the main loop has ended.
  virtual Status run_on_main_thread(std::function<void()> job) = 0;
  virtual bool is_main_thread() const = 0;

  virtual Result<std::filesystem::path> app_config_dir() const = 0;
  virtual Result<std::filesystem::path> app_data_dir() const = 0;

  virtual void request_restart() = 0;
  virtual void request_exit(int code) = 0;

  virtual TaskRuntime& runtime() = 0;

  // Registers `state` under its type. At most one object per type: a second one of a type is refused
  // (false) and the first stays.
  template <class T>
  bool manage(std::shared_ptr<T> state) {
    std::lock_guard lock(states_mutex_);
    return states_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(state))).second;
  }

  // The registered object of type T, or null when none is registered.
  template <class T>
  std::shared_ptr<T> try_state() const {
    std::lock_guard lock(states_mutex_);
    auto found = states_.find(std::type_index(typeid(T)));
    if (found == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(found->second);
  }

 protected:
  // Implementations drop their state objects before their runtime and threads go away.
  void clear_states() {
    std::unordered_map<std::type_index, std::shared_ptr<void>> dropped;
    {
      std::lock_guard lock(states_mutex_);
      dropped.swap(states_);
    }
  }

 private:
  mutable std::mutex states_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace kestro::app
