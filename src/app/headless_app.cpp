/*
 * Runs a windowless application handle. A dedicated thread takes posted jobs from a mutex-guarded
 * queue in the order they were posted and runs each one guarded. emit copies the sink list under
 * the lock and delivers outside it. Exit requests are only recorded; restart requests are counted,
 * and the handler, when one is set, is posted to that thread.
 */
#include "app/headless_app.hpp"

#include <future>

namespace kestro::app {

HeadlessApp::HeadlessApp(Options options)
    : options_(std::move(options)), runtime_(options_.worker_threads, options_.blocking_threads) {
  // The thread starts in the body, so the mutex, queue and every other member the loop reads are
  // already constructed.
  main_thread_ = std::thread([this] { main_loop(); });
}

HeadlessApp::~HeadlessApp() {
  // Jobs already queued still run before the loop returns; the join waits for them, and only then
  // are the runtime and states torn down.
  stop_main_loop();
  if (main_thread_.joinable()) main_thread_.join();
  runtime_.shutdown();
  clear_states();
}

void HeadlessApp::main_loop() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return loop_ended_ || !queue_.empty(); });
      // Reached only once the loop has ended and the queue is empty, so every job posted before
      // stop_main_loop runs.
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    run_guarded(job, "main thread job");
  }
}

Status HeadlessApp::emit(std::string_view event, std::string payload) {
  std::vector<std::shared_ptr<EventSink>> sinks;
  {
    std::lock_guard lock(mutex_);
    // Delivering from a copy keeps the mutex free during deliver, so a sink may call back into
    // this handle without deadlocking.
    sinks = sinks_;
  }
  const std::string name(event);
  for (auto& sink : sinks) sink->deliver(name, payload);
  return {};
}

Status HeadlessApp::run_on_main_thread(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (loop_ended_) return fail("the main thread has stopped");
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
  return {};
}

bool HeadlessApp::is_main_thread() const { return std::this_thread::get_id() == main_thread_.get_id(); }

Result<std::filesystem::path> HeadlessApp::app_config_dir() const { return options_.dirs.config_dir; }
Result<std::filesystem::path> HeadlessApp::app_data_dir() const { return options_.dirs.data_dir; }

void HeadlessApp::request_restart() {
  std::function<void()> handler;
  {
    std::lock_guard lock(mutex_);
    ++restart_requests_;
    handler = restart_handler_;
  }
  // The handler is posted rather than called, so it runs on the main thread; after the loop has
  // ended the count still rises but the handler is dropped.
  if (handler) (void)run_on_main_thread(std::move(handler));
}

void HeadlessApp::set_restart_handler(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  restart_handler_ = std::move(handler);
}

void HeadlessApp::request_exit(int code) {
  std::lock_guard lock(mutex_);
  exit_code_ = code;
}

int HeadlessApp::restart_requests() const {
  std::lock_guard lock(mutex_);
  return restart_requests_;
}

std::optional<int> HeadlessApp::exit_requested() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

void HeadlessApp::add_event_sink(std::shared_ptr<EventSink> sink) {
  std::lock_guard lock(mutex_);
  sinks_.push_back(std::move(sink));
}

void HeadlessApp::stop_main_loop() {
  {
    std::lock_guard lock(mutex_);
    loop_ended_ = true;
  }
  wake_.notify_all();
}

void HeadlessApp::drain_main_thread() {
  // On the main thread itself, waiting for a job queued behind the current one would never finish.
  if (is_main_thread()) return;
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  // The marker job runs after everything queued before it; when posting fails, the call returns
  // without waiting.
  if (!run_on_main_thread([done] { done->set_value(); })) return;
  future.wait();
}

void RecordingEventSink::deliver(const std::string& event, const std::string& payload) {
  std::lock_guard lock(mutex_);
  events_.push_back({event, payload});
}

std::vector<RecordingEventSink::Event> RecordingEventSink::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<RecordingEventSink::Event> RecordingEventSink::events_named(std::string_view name) const {
  std::lock_guard lock(mutex_);
  std::vector<Event> out;
  for (const auto& e : events_) {
    if (e.name == name) out.push_back(e);
  }
  return out;
}

void RecordingEventSink::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

}  // namespace kestro::app
