/*
 * Stands in for a desktop shell in tests. A thread started by the constructor runs posted jobs in
 * FIFO order. Window, tray and menu handles change plain state in the shell's maps under one
 * mutex, and each call first goes through record, which logs a line and answers any scripted
 * failure. Test-driven events run on that thread through on_main_and_wait and block the caller
 * until they are handled. end_loop marks the loop ended, delivers the exit events, then sets
 * exit_code_ and wakes run and drain.
 */
#include "platform/fake_shell.hpp"

#include <algorithm>

#include "platform/hotkey.hpp"
#include "platform/shell_loop_end.hpp"
#include "platform/shell_rules.hpp"

namespace kestro::platform {
namespace {

// Renders a bool the way call lines and view messages spell it.
std::string flag(bool value) { return value ? "true" : "false"; }

std::string describe_policy(ActivationPolicy policy) {
  return policy == ActivationPolicy::Regular ? "regular" : "accessory";
}

// System, and any value outside the three named cases, falls through to the final return.
std::string describe_variant(ThemeVariant variant) {
  switch (variant) {
    case ThemeVariant::Light: return "light";
    case ThemeVariant::Dark: return "dark";
    case ThemeVariant::System: break;
  }
  return "system";
}

}  // namespace

// ---- Window handles -----------------------------------------------------------------------------------

class FakeShell::FakeWindow final : public ShellWindow {
 public:
  FakeWindow(FakeShell& shell, std::string label) : shell_(shell), label_(std::move(label)) {}

  const std::string& label() const override { return label_; }

  // A window that is not focusable becomes visible but does not gain focus.
  Status show() override {
    return change("show", [](WindowState& s) {
      s.visible = true;
      if (s.focusable) s.focused = true;
    });
  }
  Status hide() override {
    return change("hide", [](WindowState& s) {
      s.visible = false;
      s.focused = false;
    });
  }
  Status unminimize() override {
    return change("unminimize", [](WindowState& s) { s.minimized = false; });
  }
  // A minimized window still counts as visible, and it loses focus.
  Status minimize() override {
    return change("minimize", [](WindowState& s) {
      s.visible = true;
      s.minimized = true;
      s.focused = false;
    });
  }
  Status set_focus() override {
    return change("focus", [](WindowState& s) {
      if (s.focusable) s.focused = true;
    });
  }
  Status show_without_activation() override {
    return change("show_without_activation", [](WindowState& s) { s.visible = true; });
  }
  Result<bool> is_visible() override {
    return query<bool>("is_visible", [](const WindowState& s) { return s.visible; });
  }
  Result<bool> is_minimized() override {
    return query<bool>("is_minimized", [](const WindowState& s) { return s.minimized; });
  }
  // The close goes through request_close, which blocks until the main thread has run the
  // CloseRequested handler. A scripted failure of "close" stops it before any request is made.
  Status close() override {
    KESTRO_TRY(shell_.record("close " + label_));
    shell_.request_close(label_);
    return {};
  }
  Result<PhysicalPosition> outer_position() override {
    return query<PhysicalPosition>("outer_position", [](const WindowState& s) { return s.position; });
  }
  Result<PhysicalSize> inner_size() override {
    return query<PhysicalSize>("inner_size", [](const WindowState& s) {
      // The size always comes from the creation options and never changes. Each field is cast to
      // unsigned, so a negative width would wrap to a large number.
      return PhysicalSize{static_cast<std::uint32_t>(s.options.inner_size.width),
                          static_cast<std::uint32_t>(s.options.inner_size.height)};
    });
  }
  Status set_position(PhysicalPosition position) override {
    return change("set_position", std::to_string(position.x) + " " + std::to_string(position.y),
                  [position](WindowState& s) { s.position = position; });
  }
  Result<std::optional<Monitor>> current_monitor() override {
    // record takes the mutex itself, so it has to run before the lock here. A std::mutex cannot be
    // locked twice by one thread.
    KESTRO_TRY(shell_.record("current_monitor " + label_));
    std::lock_guard lock(shell_.mutex_);
    KESTRO_TRY(exists_locked());
    auto found = shell_.window_monitors_.find(label_);
    // No monitor set for this label yields an empty optional rather than an error.
    if (found == shell_.window_monitors_.end()) return std::optional<Monitor>{};
    return found->second;
  }
  Status set_focusable(bool focusable) override {
    return change("set_focusable", flag(focusable), [focusable](WindowState& s) {
      s.focusable = focusable;
      if (!focusable) s.focused = false;
    });
  }
  Status set_ignore_cursor_events(bool ignore) override {
    return change("set_ignore_cursor_events", flag(ignore), [ignore](WindowState& s) { s.ignore_cursor_events = ignore; });
  }
  Status evaluate_script(std::string script) override {
    return change("evaluate_script", script, [](WindowState&) {});
  }
  Status start_dragging() override {
    KESTRO_TRY(shell_.record("start_dragging " + label_));
    std::lock_guard lock(shell_.mutex_);
    KESTRO_TRY(exists_locked());
    auto found = shell_.button_presses_.find(label_);
    // Dragging fails both when no press was ever set and when the press was set to none.
    if (found == shell_.button_presses_.end() || !found->second) return fail("no button press to drag from");
    return {};
  }
  Result<std::optional<ButtonPress>> last_button_press() override {
    KESTRO_TRY(shell_.record("last_button_press " + label_));
    std::lock_guard lock(shell_.mutex_);
    KESTRO_TRY(exists_locked());
    auto found = shell_.button_presses_.find(label_);
    if (found == shell_.button_presses_.end()) return std::optional<ButtonPress>{};
    return found->second;
  }
  Result<NativeHandle> native_handle() override {
    KESTRO_TRY(shell_.record("native_handle " + label_));
    std::lock_guard lock(shell_.mutex_);
    KESTRO_TRY(exists_locked());
    // The handle value lies in the range 0x1000 to 0x1FFF and is derived only from the label's
    // hash, so it repeats for the same label within one run.
    return NativeHandle{NativeHandleKind::X11Window, 0x1000 + std::hash<std::string>{}(label_) % 0x1000};
  }

 private:
  // The caller must hold shell_.mutex_. Once request_close has erased the state, every further
  // call on the handle fails here.
  Status exists_locked() const {
    if (!shell_.window_states_.contains(label_)) return fail("window " + label_ + " is destroyed");
    return {};
  }

  template <class F>
  Status change(const std::string& op, F apply) {
    return change(op, "", std::move(apply));
  }

  // Builds a line such as "set_position main 10 20" and records it before the state is checked.
  // The line is therefore logged even for a destroyed window, while a scripted failure leaves the
  // state untouched.
  template <class F>
  Status change(const std::string& op, const std::string& argument, F apply) {
    std::string line = op + " " + label_;
    if (!argument.empty()) line += " " + argument;
    KESTRO_TRY(shell_.record(std::move(line)));
    std::lock_guard lock(shell_.mutex_);
    KESTRO_TRY(exists_locked());
    // operator[] cannot create an entry here, because exists_locked has just confirmed the label
    // is present.
    apply(shell_.window_states_[label_]);
    return {};
  }

  template <class T, class F>
  Result<T> query(const std::string& op, F read) {
    KESTRO_TRY(shell_.record(op + " " + label_));
    std::lock_guard lock(shell_.mutex_);
    KESTRO_TRY(exists_locked());
    return read(shell_.window_states_[label_]);
  }

  FakeShell& shell_;
  std::string label_;
};

// ---- Tray handles -------------------------------------------------------------------------------------

class FakeShell::FakeTray final : public Tray {
 public:
  explicit FakeTray(FakeShell& shell) : shell_(shell) {}

  Status set_icon(const RgbaImage& image, bool is_template) override {
    // The line is logged before change checks whether a tray exists, so it shows up even when that
    // check fails.
    KESTRO_TRY(shell_.record("tray set_icon " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                             (is_template ? " template" : " plain")));
    // The by-reference capture is valid because change calls apply synchronously, under the lock.
    return change([&](TrayStateView& t) {
      t.icon = image;
      t.icon_is_template = is_template;
    });
  }
  Status set_tooltip(std::string tooltip) override {
    KESTRO_TRY(shell_.record("tray set_tooltip " + tooltip));
    return change([&](TrayStateView& t) { t.tooltip = tooltip; });
  }
  Status set_title(std::optional<std::string> title) override {
    KESTRO_TRY(shell_.record("tray set_title " + title.value_or("none")));
    return change([&](TrayStateView& t) { t.title = title; });
  }
  Status set_visible(bool visible) override {
    KESTRO_TRY(shell_.record("tray set_visible " + flag(visible)));
    return change([&](TrayStateView& t) { t.visible = visible; });
  }
  bool connected() const override {
    std::lock_guard lock(shell_.mutex_);
    // Reports false when no tray exists.
    return shell_.tray_ && shell_.tray_->connected;
  }

 private:
  template <class F>
  Status change(F apply) {
    std::lock_guard lock(shell_.mutex_);
    if (!shell_.tray_) return fail("the tray is gone");
    apply(*shell_.tray_);
    return {};
  }

  FakeShell& shell_;
};

class FakeShell::FakeMenuItem final : public TrayMenuItem {
 public:
  FakeMenuItem(FakeShell& shell, std::string id) : shell_(shell), id_(std::move(id)) {}
  const std::string& id() const override { return id_; }
  Status set_text(std::string text) override {
    KESTRO_TRY(shell_.record("menu set_text " + id_ + " " + text));
    std::lock_guard lock(shell_.mutex_);
    // operator[] creates an entry for an id that create_tray never made, instead of failing.
    shell_.menu_items_[id_].text = std::move(text);
    return {};
  }
  Status set_enabled(bool enabled) override {
    KESTRO_TRY(shell_.record("menu set_enabled " + id_ + " " + flag(enabled)));
    std::lock_guard lock(shell_.mutex_);
    shell_.menu_items_[id_].enabled = enabled;
    return {};
  }

 private:
  FakeShell& shell_;
  std::string id_;
};

// ---- The main thread ----------------------------------------------------------------------------------

FakeShell::FakeShell(ShellConfig config) : config_(std::move(config)) {
  // The thread starts inside the constructor body, after every member has been initialised,
  // because main_loop reads them at once.
  main_thread_ = std::thread([this] { main_loop(); });
}

// Setting both flags makes post refuse new jobs and makes the loop return without running what is
// still queued.
FakeShell::~FakeShell() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    loop_ended_ = true;
  }
  wake_.notify_all();
  main_thread_.join();
  // The remaining jobs are swapped out under the lock. `dropped` outlives `lock`, so they are
  // destroyed after the unlock. Destroying a job breaks the promise it holds, which ends the wait
  // of anyone still in on_main_and_wait.
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(queue_);
}

void FakeShell::main_loop() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      // stopping_ is checked before the queue, so jobs still pending at shutdown never run.
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      // When a job from on_main_and_wait throws, it never calls set_value, but destroying the job
      // breaks its promise, so the waiter still wakes.
      job();
    } catch (...) {
      // A test's job that throws must not take the main thread down.
    }
  }
}

Status FakeShell::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    // Once the loop has ended, nothing more is queued and the caller gets kMainLoopEnded.
    if (loop_ended_) return fail(rules::kMainLoopEnded);
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
  return {};
}

bool FakeShell::is_main_thread() const { return std::this_thread::get_id() == main_thread_.get_id(); }

void FakeShell::on_main_and_wait(std::function<void()> job) {
  // Posting from the main thread and then waiting would block that thread on itself, so the job
  // runs inline.
  if (is_main_thread()) {
    job();
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  // Only the job holds the promise: a job dropped because the loop ended breaks it, and the wait ends.
  if (!post([job = std::move(job), done = std::move(done)] {
        job();
        done->set_value();
      })) {
    // The loop has ended, so the job never runs and the caller returns at once. Anything a caller
    // expected the job to set keeps its prior value.
    return;
  }
  future.wait();
}

void FakeShell::drain() {
  on_main_and_wait([] {});
  // After an exit the drain's own job is dropped with the queue while the exit events may still be on
  // their way: wait for the loop's end as well.
  std::unique_lock lock(mutex_);
  // exit_code_ is set only at the very end of end_loop, so this waits until the exit events have
  // been delivered.
  if (loop_ended_) loop_done_.wait(lock, [this] { return exit_code_.has_value(); });
}

// The handler is copied under the lock and called without it, so it can call back into the shell
// without deadlocking.
void FakeShell::deliver_run_event(RunEvent& event) {
  RunEventHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = run_handler_;
  }
  if (handler) handler(event);
}

void FakeShell::start(RunEventHandler handler) {
  {
    std::lock_guard lock(mutex_);
    run_handler_ = std::move(handler);
  }
  // Ready is delivered on the main thread, and start returns only after the handler has seen it.
  on_main_and_wait([this] {
    RunEvent ready;
    ready.kind = RunEventKind::Ready;
    deliver_run_event(ready);
  });
}

int FakeShell::run(RunEventHandler handler) {
  start(std::move(handler));
  std::unique_lock lock(mutex_);
  // Both conditions are needed: loop_ended_ is set before the exit events are delivered, while
  // exit_code_ is set only after them.
  loop_done_.wait(lock, [this] { return loop_ended_ && exit_code_.has_value(); });
  return *exit_code_;
}

void FakeShell::end_loop(int code, bool restart) {
  const auto deliver = [this](RunEvent& event) { deliver_run_event(event); };
  // The shared loop-end steps receive this shell's mutex, ended flag and queue. exit_code_ is
  // written only after they and the exit delivery have finished.
  begin_loop_end(code, deliver, mutex_, loop_ended_, queue_);
  deliver_loop_exit(code, deliver);
  {
    std::lock_guard lock(mutex_);
    exit_code_ = code;
    if (restart) ++restarts_;
  }
  loop_done_.notify_all();
}

// The record result is ignored, so a scripted "exit" failure only logs the line. The exit is
// posted, so it runs after jobs queued earlier, and it does nothing once the loop has ended.
void FakeShell::exit(int code) {
  (void)record("exit " + std::to_string(code));
  (void)post([this, code] { end_loop(code, false); });
}

void FakeShell::restart() {
  (void)record("restart");
  (void)post([this] { end_loop(0, true); });
}

// Unlike exit, this records no line, and it blocks until the exit path has run with code 0.
void FakeShell::terminate_signal() {
  on_main_and_wait([this] { end_loop(0, false); });
}

// ---- Recording and the script -------------------------------------------------------------------------

Status FakeShell::record_locked(std::string line) {
  // The line is kept even when it fails. The first matching prefix, in the order fail_calls added
  // them, decides the error. For example, prefix "show" also fails "show_without_activation main".
  calls_.push_back(line);
  for (const auto& [prefix, error] : failures_) {
    if (line.starts_with(prefix)) return fail(error);
  }
  return {};
}

Status FakeShell::record(std::string line) {
  std::lock_guard lock(mutex_);
  return record_locked(std::move(line));
}

void FakeShell::fail_calls(std::string call_prefix, std::string error) {
  std::lock_guard lock(mutex_);
  // Failures accumulate. A later entry with a prefix that was already added is never reached,
  // because the earlier one matches first.
  failures_.emplace_back(std::move(call_prefix), std::move(error));
}

void FakeShell::clear_failures() {
  std::lock_guard lock(mutex_);
  failures_.clear();
}

void FakeShell::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
}

void FakeShell::set_window_monitor(const std::string& label, std::optional<Monitor> monitor) {
  std::lock_guard lock(mutex_);
  window_monitors_[label] = std::move(monitor);
}

void FakeShell::set_last_button_press(const std::string& label, std::optional<ButtonPress> press) {
  std::lock_guard lock(mutex_);
  button_presses_[label] = press;
}

void FakeShell::set_prefers_dark_theme(bool dark) {
  std::lock_guard lock(mutex_);
  prefers_dark_ = dark;
}

void FakeShell::set_other_instance_running(bool running) {
  std::lock_guard lock(mutex_);
  other_instance_running_ = running;
}

void FakeShell::set_launch_urls(Result<std::vector<std::string>> urls) {
  std::lock_guard lock(mutex_);
  launch_urls_ = std::move(urls);
}

void FakeShell::set_tray_connected_at_creation(bool connected) {
  std::lock_guard lock(mutex_);
  tray_connected_at_creation_ = connected;
}

void FakeShell::set_window_minimized(const std::string& label, bool minimized) {
  std::lock_guard lock(mutex_);
  // Sets the state without a call line, and does nothing for a label that is not a live window.
  if (auto found = window_states_.find(label); found != window_states_.end()) found->second.minimized = minimized;
}

void FakeShell::set_window_visible(const std::string& label, bool visible) {
  std::lock_guard lock(mutex_);
  if (auto found = window_states_.find(label); found != window_states_.end()) found->second.visible = visible;
}

// ---- Windows ------------------------------------------------------------------------------------------

Result<std::shared_ptr<ShellWindow>> FakeShell::create_window(const WindowOptions& options) {
  // This check comes before the record, so an attempt off the main thread leaves no call line. A
  // taken label, by contrast, is logged and then fails.
  if (!is_main_thread()) return fail(rules::window_off_main_thread(options.label));
  std::lock_guard lock(mutex_);
  KESTRO_TRY(record_locked("create_window " + options.label + " " + options.page));
  if (window_states_.contains(options.label)) return fail(rules::window_label_taken(options.label));
  WindowState state;
  state.options = options;
  state.visible = options.visible;
  state.focusable = options.focusable;
  // The window starts focused only if it is visible and focusable and the options ask for focus.
  state.focused = options.visible && options.focusable && options.focused;
  window_states_[options.label] = state;
  auto handle = std::make_shared<FakeWindow>(*this, options.label);
  // Each handle holds a reference to this shell, so it must not be used after the shell is
  // destroyed.
  windows_[options.label] = handle;
  return std::shared_ptr<ShellWindow>(handle);
}

std::shared_ptr<ShellWindow> FakeShell::window(std::string_view label) {
  std::lock_guard lock(mutex_);
  return rules::window_named(windows_, label);
}

std::vector<std::string> FakeShell::window_labels() {
  std::lock_guard lock(mutex_);
  return rules::window_labels_of(windows_);
}

Result<std::vector<Monitor>> FakeShell::available_monitors() {
  std::lock_guard lock(mutex_);
  KESTRO_TRY(record_locked("available_monitors"));
  return monitors_;
}

bool FakeShell::request_close(const std::string& label) {
  bool prevented = false;
  // `prevented` and `label` are captured by reference, which is valid only because
  // on_main_and_wait waits for the job. If the loop has ended, the job never runs and the result
  // stays false.
  on_main_and_wait([&] {
    {
      std::lock_guard lock(mutex_);
      // The lock is released before the event is delivered, so the handler can call back into the
      // shell.
      if (!windows_.contains(label)) return;
    }
    RunEvent event;
    event.kind = RunEventKind::CloseRequested;
    event.label = label;
    deliver_run_event(event);
    prevented = event.close_prevented();
    if (prevented) return;
    std::lock_guard lock(mutex_);
    // The "destroy" line is pushed directly, without going through the failure script, so it can
    // never fail.
    calls_.push_back("destroy " + label);
    windows_.erase(label);
    window_states_.erase(label);
  });
  return prevented;
}

void FakeShell::reopen() {
  on_main_and_wait([this] {
    RunEvent event;
    event.kind = RunEventKind::Reopen;
    deliver_run_event(event);
  });
}

void FakeShell::set_window_focused(const std::string& label, bool focused) {
  std::lock_guard lock(mutex_);
  auto found = window_states_.find(label);
  if (found == window_states_.end()) return;
  found->second.focused = focused;
  // No call line is recorded, but the view gets a "focus true" or "focus false" notice.
  view_messages_[label].push_back(std::string("focus ") + flag(focused));
}

// ---- Events and commands ------------------------------------------------------------------------------

Status FakeShell::emit(std::string_view event, std::string payload_json) {
  std::lock_guard lock(mutex_);
  KESTRO_TRY(record_locked("emit " + std::string(event) + " " + payload_json));
  // The line is recorded before the ended check, so an emit after exit still appears in calls().
  if (loop_ended_) return fail(rules::kMainLoopEnded);
  events_.push_back({std::string(event), payload_json});
  // Only windows that exist now receive the message. A window created later never sees earlier
  // events.
  for (const auto& [label, handle] : windows_) {
    view_messages_[label].push_back(std::string(event) + " " + payload_json);
  }
  return {};
}

void FakeShell::set_command_handler(CommandHandler handler) {
  std::lock_guard lock(mutex_);
  command_handler_ = std::move(handler);
}

namespace {

class PromiseChannel final : public Responder::Channel {
 public:
  explicit PromiseChannel(std::shared_ptr<std::promise<Result<std::string>>> promise) : promise_(std::move(promise)) {}
  // Answers the shared future that invoke returned.
  void send(Result<std::string> answer) override { promise_->set_value(std::move(answer)); }

 private:
  std::shared_ptr<std::promise<Result<std::string>>> promise_;
};

}  // namespace

std::shared_future<Result<std::string>> FakeShell::invoke(std::string name, std::string args_json,
                                                            std::string window_label) {
  auto promise = std::make_shared<std::promise<Result<std::string>>>();
  std::shared_future<Result<std::string>> answer = promise->get_future().share();
  Command command{std::move(name), std::move(args_json), std::move(window_label)};
  // Both this job and the returned future share the promise. The handler is copied under the lock
  // and run without it.
  auto dispatch = [this, promise, command = std::move(command)] {
    CommandHandler handler;
    {
      std::lock_guard lock(mutex_);
      handler = command_handler_;
    }
    Responder responder(std::make_shared<PromiseChannel>(promise));
    // A missing handler, or one that reports NotFound, is answered with the not-found text for the
    // command name.
    if (!handler || handler(command, responder) == CommandDisposition::NotFound) {
      responder.reject(command_not_found_text(command.name));
    }
  };
  // If the loop has ended, the future is answered at once with kMainLoopEnded instead of being
  // left pending.
  if (!post(std::move(dispatch))) promise->set_value(fail(rules::kMainLoopEnded));
  return answer;
}

// ---- Single instance, deep links, opener ----------------------------------------------------------------

Result<InstanceRole> FakeShell::install_single_instance(std::function<void(const SecondInstance&)> on_second_instance) {
  std::lock_guard lock(mutex_);
  KESTRO_TRY(record_locked("install_single_instance"));
  // The secondary path stores this shell's config arguments, with "." as the second field, and
  // never keeps the handler.
  if (other_instance_running_) {
    forwarded_.push_back({config_.arguments, "."});
    return InstanceRole::SecondaryForwarded;
  }
  second_instance_handler_ = std::move(on_second_instance);
  return InstanceRole::Primary;
}

void FakeShell::second_start(SecondInstance start) {
  // Capturing `start` by reference is valid because the call waits until the handler has returned.
  on_main_and_wait([this, &start] {
    std::function<void(const SecondInstance&)> handler;
    {
      std::lock_guard lock(mutex_);
      handler = second_instance_handler_;
    }
    if (handler) handler(start);
  });
}

Result<std::vector<std::string>> FakeShell::launch_urls() {
  std::lock_guard lock(mutex_);
  KESTRO_TRY(record_locked("launch_urls"));
  return launch_urls_;
}


Status FakeShell::open_url(const std::string& url) {
  std::lock_guard lock(mutex_);
  KESTRO_TRY(record_locked("open_url " + url));
  // The line is logged before the pattern check, so a refused URL still shows in calls().
  if (!rules::opener_allows(config_.opener_patterns, url)) return fail("the URL opener does not allow " + url);
  return {};
}

// ---- Tray ---------------------------------------------------------------------------------------------

Result<TrayHandles> FakeShell::create_tray(TrayOptions options) {
  // Only one tray may exist. The main-thread check comes before the record, so an attempt off the
  // main thread leaves no line.
  if (!is_main_thread()) return fail("create tray: not on the main thread");
  std::lock_guard lock(mutex_);
  KESTRO_TRY(record_locked("create_tray " + options.id));
  if (tray_) return fail("a tray exists");
  TrayStateView view;
  view.icon = options.icon;
  view.icon_is_template = options.icon_is_template;
  view.tooltip = options.tooltip;
  view.menu = options.menu;
  view.connected = tray_connected_at_creation_;
  TrayHandles handles;
  handles.tray = std::make_shared<FakeTray>(*this);
  for (const auto& entry : options.menu) {
    // Separators get no state and no handle, so handles.items follows only the real items, in menu
    // order.
    if (entry.separator) continue;
    menu_items_[entry.item.id] = MenuItemState{entry.item.text, entry.item.enabled, entry.item.accelerator};
    handles.items.push_back(std::make_shared<FakeMenuItem>(*this, entry.item.id));
  }
  // `options` is moved only after the loop has read options.menu. Moving it earlier would leave
  // the loop with an empty menu.
  view.options = std::move(options);
  tray_ = std::move(view);
  return handles;
}

void FakeShell::click_menu_item(const std::string& item_id) {
  // item_id is captured by reference, which holds because this call waits. Without a tray, the
  // click does nothing.
  on_main_and_wait([this, &item_id] {
    std::function<void(const std::string&)> handler;
    {
      std::lock_guard lock(mutex_);
      if (tray_) handler = tray_->options.on_menu_event;
    }
    if (handler) handler(item_id);
  });
}

void FakeShell::click_tray(TrayIconEvent event) {
  on_main_and_wait([this, event] {
    std::function<void(const TrayIconEvent&)> handler;
    {
      std::lock_guard lock(mutex_);
      if (tray_) handler = tray_->options.on_icon_event;
    }
    if (handler) handler(event);
  });
}

Status FakeShell::add_window_accelerator(const std::string& accelerator, std::function<void()> action) {
  if (!is_main_thread()) return fail("add window accelerator: not on the main thread");
  // The same grammar as the real shell's.
  if (auto keys = parse_menu_item_accelerator(accelerator); !keys) return fail("add window accelerator " + accelerator, keys.error());
  std::lock_guard lock(mutex_);
  KESTRO_TRY(record_locked("add_window_accelerator " + accelerator));
  // Adding the same accelerator again replaces its action.
  window_accelerators_[accelerator] = std::move(action);
  return {};
}

void FakeShell::press_window_accelerator(const std::string& accelerator) {
  on_main_and_wait([this, &accelerator] {
    std::function<void()> action;
    {
      std::lock_guard lock(mutex_);
      if (auto found = window_accelerators_.find(accelerator); found != window_accelerators_.end()) action = found->second;
    }
    if (action) action();
  });
}

void FakeShell::set_tray_connected(bool connected) {
  on_main_and_wait([this, connected] {
    std::function<void(bool)> handler;
    {
      std::lock_guard lock(mutex_);
      // Repeating the current state, or having no tray, neither changes anything nor calls the
      // handler.
      if (!tray_ || tray_->connected == connected) return;
      tray_->connected = connected;
      handler = tray_->options.on_connection_changed;
    }
    if (handler) handler(connected);
  });
}

bool FakeShell::prefers_dark_theme() {
  std::lock_guard lock(mutex_);
  return prefers_dark_;
}

Status FakeShell::set_theme_variant(ThemeVariant variant) {
  std::lock_guard lock(mutex_);
  KESTRO_TRY(record_locked("set_theme_variant " + describe_variant(variant)));
  theme_variant_ = variant;
  return {};
}

ThemeVariant FakeShell::theme_variant() const {
  std::lock_guard lock(mutex_);
  return theme_variant_;
}

Status FakeShell::send_notification(const Notification& notification) {
  std::lock_guard lock(mutex_);
  // A notification changes no other state; its only trace is this call line.
  return record_locked("notify " + notification.summary + " | " + notification.body + " | " + notification.icon_name);
}

Status FakeShell::set_activation_policy(ActivationPolicy policy) {
  std::lock_guard lock(mutex_);
  KESTRO_TRY(record_locked("set_activation_policy " + describe_policy(policy)));
  activation_policy_ = policy;
  return {};
}

ActivationPolicy FakeShell::activation_policy() const {
  std::lock_guard lock(mutex_);
  return activation_policy_;
}

// ---- Observers ----------------------------------------------------------------------------------------

std::vector<std::string> FakeShell::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakeShell::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

bool FakeShell::called(std::string_view line) const {
  std::lock_guard lock(mutex_);
  // Matches whole lines only, so "hide main" does not match "hide main2".
  return std::find(calls_.begin(), calls_.end(), line) != calls_.end();
}

std::vector<FakeShell::Event> FakeShell::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> FakeShell::view_messages(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto found = view_messages_.find(label);
  // A label that never received a message yields an empty list.
  if (found == view_messages_.end()) return {};
  return found->second;
}

std::optional<int> FakeShell::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

int FakeShell::restart_count() const {
  std::lock_guard lock(mutex_);
  return restarts_;
}

bool FakeShell::loop_ended() const {
  std::lock_guard lock(mutex_);
  return loop_ended_;
}

std::vector<SecondInstance> FakeShell::forwarded_starts() const {
  std::lock_guard lock(mutex_);
  return forwarded_;
}

std::optional<FakeShell::WindowState> FakeShell::window_state(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto found = window_states_.find(label);
  if (found == window_states_.end()) return std::nullopt;
  return found->second;
}

std::optional<FakeShell::TrayStateView> FakeShell::tray_state() const {
  std::lock_guard lock(mutex_);
  return tray_;
}

std::optional<FakeShell::MenuItemState> FakeShell::menu_item(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto found = menu_items_.find(id);
  if (found == menu_items_.end()) return std::nullopt;
  return found->second;
}

}  // namespace kestro::platform
