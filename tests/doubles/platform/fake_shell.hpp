#pragma once
// A desktop shell for tests. It has a main thread of its own that runs posted work in FIFO order, keeps
// windows, a tray and the other facilities as plain state, records every call as one line, fails calls
// that a test scripted to fail, and lets a test play the user and the system: close requests, reopen,
// menu clicks, tray hosts coming and going, second starts and page commands.
//
// Window, tray and menu calls act at once on the calling thread (the real shell queues changes made off
// the main thread; the order of one thread's calls is the same). `create_window` and `create_tray` refuse
// to run off the main thread, as the real shell does.
//
// Call lines, as `calls()` lists them:
//   create_window <label> <page>        show <label>            hide <label>         unminimize <label>
//   minimize <label>                    notify <summary> | <body> | <icon name>
//   focus <label>                       show_without_activation <label>              close <label>
//   destroy <label>                     set_position <label> <x> <y>                 start_dragging <label>
//   set_focusable <label> <true|false>  set_ignore_cursor_events <label> <true|false>
//   evaluate_script <label> <script>    is_visible <label>      is_minimized <label>
//   outer_position <label>              inner_size <label>      current_monitor <label>
//   native_handle <label>               last_button_press <label>                    available_monitors
//   emit <event> <payload>              open_url <url>          set_activation_policy <regular|accessory>
//   set_theme_variant <system|light|dark>
//   create_tray <id>                    tray set_icon <w>x<h> <template|plain>       tray set_tooltip <text>
//   tray set_title <text|none>          tray set_visible <true|false>
//   menu set_text <id> <text>           menu set_enabled <id> <true|false>
//   add_window_accelerator <accelerator>
//   install_single_instance             launch_urls             exit <code>          restart
// A scripted failure (`fail_calls`) applies to every call whose line starts with the given text.

#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "platform/shell.hpp"

namespace kestro::platform {

class FakeShell final : public Shell {
 public:
  explicit FakeShell(ShellConfig config = {});
  ~FakeShell() override;

  // ---- Shell ----
  Status post(std::function<void()> job) override;
  bool is_main_thread() const override;
  // Starts the loop's work on the fake's own main thread and blocks until the loop has ended.
  int run(RunEventHandler handler) override;
  void exit(int code) override;
  void restart() override;
  Result<std::shared_ptr<ShellWindow>> create_window(const WindowOptions& options) override;
  std::shared_ptr<ShellWindow> window(std::string_view label) override;
  std::vector<std::string> window_labels() override;
  Result<std::vector<Monitor>> available_monitors() override;
  Status emit(std::string_view event, std::string payload_json) override;
  void set_command_handler(CommandHandler handler) override;
  Result<InstanceRole> install_single_instance(std::function<void(const SecondInstance&)> on_second_instance) override;
  Result<std::vector<std::string>> launch_urls() override;
  Status open_url(const std::string& url) override;
  Result<TrayHandles> create_tray(TrayOptions options) override;
  Status add_window_accelerator(const std::string& accelerator, std::function<void()> action) override;
  bool prefers_dark_theme() override;
  Status set_theme_variant(ThemeVariant variant) override;
  Status send_notification(const Notification& notification) override;
  Status set_activation_policy(ActivationPolicy policy) override;
  ActivationPolicy activation_policy() const override;

  // ---- The script ----
  // Every later call whose line starts with `call_prefix` fails with `error` ("hide settings", "emit").
  void fail_calls(std::string call_prefix, std::string error);
  void clear_failures();
  void set_monitors(std::vector<Monitor> monitors);
  // The monitor `current_monitor` reports for a window (none by default).
  void set_window_monitor(const std::string& label, std::optional<Monitor> monitor);
  void set_last_button_press(const std::string& label, std::optional<ButtonPress> press);
  void set_prefers_dark_theme(bool dark);
  // `install_single_instance` then finds a running instance and forwards to it.
  void set_other_instance_running(bool running);
  void set_launch_urls(Result<std::vector<std::string>> urls);
  // Whether a created tray reports a host at once (default true).
  void set_tray_connected_at_creation(bool connected);
  // Brings a window into a state without a call line (as the user or the window manager would).
  void set_window_minimized(const std::string& label, bool minimized);
  void set_window_visible(const std::string& label, bool visible);

  // ---- Playing the user and the system (each waits until the main thread has handled it) ----
  // Starts the loop's work as `run` does, without blocking: `handler` sees `Ready` on the main thread.
  void start(RunEventHandler handler);
  // The window manager's close: `CloseRequested`; the window is destroyed unless the handler prevents
  // it. Returns whether it was prevented; false also when no such window exists.
  bool request_close(const std::string& label);
  void reopen();
  // SIGTERM or SIGINT: the exit path with status 0, as the real shell's signal source takes it.
  void terminate_signal();
  void click_menu_item(const std::string& item_id);
  void click_tray(TrayIconEvent event);
  // The combination pressed in a window: the action added for it, if any, on the main thread.
  void press_window_accelerator(const std::string& accelerator);
  void set_tray_connected(bool connected);
  void second_start(SecondInstance start);
  void set_window_focused(const std::string& label, bool focused);
  // A page call from the window `window_label`; the future holds the answer (the not-found text for a
  // name the handler does not know). Nothing ever answers a call that the handler keeps unanswered.
  std::shared_future<Result<std::string>> invoke(std::string name, std::string args_json, std::string window_label);
  // Waits until everything posted so far has run on the main thread (after an exit: until the loop ended).
  void drain();

  // ---- What happened ----
  std::vector<std::string> calls() const;
  void clear_calls();
  bool called(std::string_view line) const;
  struct Event {
    std::string name;
    std::string payload;
    bool operator==(const Event&) const = default;
  };
  // Every emitted event, in order.
  std::vector<Event> events() const;
  // What one view received: its events, and "focus true"/"focus false" notices, in order.
  std::vector<std::string> view_messages(const std::string& label) const;
  std::optional<int> exit_code() const;
  // The variant last set (the desktop's own until then).
  ThemeVariant theme_variant() const;
  int restart_count() const;
  bool loop_ended() const;
  std::vector<SecondInstance> forwarded_starts() const;  // our arguments, given to the running instance

  struct WindowState {
    WindowOptions options;
    bool visible = false;
    bool minimized = false;
    bool focused = false;
    bool focusable = true;
    bool ignore_cursor_events = false;
    PhysicalPosition position;
  };
  std::optional<WindowState> window_state(const std::string& label) const;

  struct MenuItemState {
    std::string text;
    bool enabled = true;
    std::optional<std::string> accelerator;
  };
  struct TrayStateView {
    TrayOptions options;
    RgbaImage icon;
    bool icon_is_template = false;
    std::string tooltip;
    std::optional<std::string> title;
    bool visible = true;
    bool connected = true;
    std::vector<MenuEntry> menu;
  };
  std::optional<TrayStateView> tray_state() const;
  std::optional<MenuItemState> menu_item(const std::string& id) const;

  // Records a call line and answers its scripted failure, if any.
  Status record(std::string line);

 private:
  class FakeWindow;
  class FakeTray;
  class FakeMenuItem;
  friend class FakeWindow;
  friend class FakeTray;
  friend class FakeMenuItem;

  void main_loop();
  // Runs `job` on the main thread and waits for it (at once when already there).
  void on_main_and_wait(std::function<void()> job);
  void deliver_run_event(RunEvent& event);
  void end_loop(int code, bool restart);
  Status record_locked(std::string line);

  ShellConfig config_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable loop_done_;
  std::deque<std::function<void()>> queue_;
  bool loop_ended_ = false;
  bool stopping_ = false;
  std::thread main_thread_;

  RunEventHandler run_handler_;
  CommandHandler command_handler_;
  std::function<void(const SecondInstance&)> second_instance_handler_;

  std::vector<std::string> calls_;
  std::vector<std::pair<std::string, std::string>> failures_;
  std::vector<Event> events_;
  std::map<std::string, std::vector<std::string>> view_messages_;
  std::map<std::string, std::shared_ptr<FakeWindow>> windows_;
  std::map<std::string, WindowState> window_states_;
  std::map<std::string, std::optional<Monitor>> window_monitors_;
  std::map<std::string, std::optional<ButtonPress>> button_presses_;
  std::vector<Monitor> monitors_;
  bool prefers_dark_ = false;
  ThemeVariant theme_variant_ = ThemeVariant::System;
  bool other_instance_running_ = false;
  Result<std::vector<std::string>> launch_urls_ = std::vector<std::string>{};
  bool tray_connected_at_creation_ = true;
  std::optional<TrayStateView> tray_;
  std::map<std::string, MenuItemState> menu_items_;
  std::map<std::string, std::function<void()>> window_accelerators_;
  ActivationPolicy activation_policy_ = ActivationPolicy::Regular;
  std::optional<int> exit_code_;
  int restarts_ = 0;
  std::vector<SecondInstance> forwarded_;
};

}  // namespace kestro::platform
