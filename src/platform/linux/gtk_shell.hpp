#pragma once
// The desktop shell on GTK 3 and WebKitGTK 4.1 (inside the backend module libkestro_gtk.so).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/linux/xdg_settings_portal.hpp"
#include "platform/poll_thread.hpp"
#include "platform/shell.hpp"
#include "platform/shell_rules.hpp"
#include "platform/restart_hand_over.hpp"
#include "platform/web_process_recovery.hpp"

namespace kestro::platform::gtk {

class GtkShell;
class HandOverReader;

// A later start's connection to the running instance: its descriptor (owned), and the bytes of its
// message read so far.
struct StartConnection {
  int fd = -1;
  std::string received;
};

// The window's GTK objects; touched on the main thread only.
struct WindowParts {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  // The document-start script that gives each page the appearance in force (owned).
  WebKitUserScript* appearance_script = nullptr;
  bool destroyed = false;
  std::optional<ButtonPress> last_press;  // root position in GDK (logical) coordinates
  std::uint32_t last_press_button = 0;
  // A transparent window without a compositor is shaped to what its page paints (gtk_window.cpp).
  guint shape_source = 0;           // the pending re-shape
  bool snapshot_pending = false;    // a snapshot of the view is on its way
  bool snapshot_again = false;      // the view painted again meanwhile
  cairo_region_t* shape = nullptr;  // the shape in force; none while the window is whole
  gulong composited_handler = 0;
  // The web process ended under the page, and the page has not been loaded again since.
  bool page_gone = false;
  const char* gone_because = "ended";  // how it ended, as the diagnostic lines tell it
  // The line shown in place of a page the shell does not load, its text and its Reload button; none in a
  // window without a frame.
  GtkWidget* lost_page_line = nullptr;
  GtkWidget* lost_page_text = nullptr;
  GtkWidget* reload_button = nullptr;
  // With the overlay title bar: the bar of window buttons, the side of the window they are on ("left" or
  // "right"), the script that tells each document that side, and the handler that follows the desktop's
  // layout of them.
  GtkWidget* window_buttons = nullptr;
  std::string buttons_side;
  WebKitUserScript* buttons_script = nullptr;
  gulong layout_handler = 0;
};

class GtkWindowHandle final : public ShellWindow, public std::enable_shared_from_this<GtkWindowHandle> {
 public:
  GtkWindowHandle(GtkShell& shell, WindowOptions options);
  ~GtkWindowHandle() override;

  const std::string& label() const override { return options_.label; }
  Status show() override;
  Status hide() override;
  Status unminimize() override;
  Status minimize() override;
  Status set_focus() override;
  Status show_without_activation() override;
  Result<bool> is_visible() override;
  Result<bool> is_minimized() override;
  Status close() override;
  Result<PhysicalPosition> outer_position() override;
  Result<PhysicalSize> inner_size() override;
  Status set_position(PhysicalPosition position) override;
  Result<std::optional<Monitor>> current_monitor() override;
  Status set_focusable(bool focusable) override;
  Status set_ignore_cursor_events(bool ignore) override;
  Status evaluate_script(std::string script) override;
  Status start_dragging() override;
  Result<std::optional<ButtonPress>> last_button_press() override;
  Result<NativeHandle> native_handle() override;

  // Main thread: builds the window and its view and starts loading the page; the view shares the web
  // process of `related` when one is given.
  Status build(WebKitWebContext* context, WebKitWebView* related);
  // Main thread: a close request from any source; destroys the window unless the handler keeps it.
  void request_close();
  // Main thread: the GTK window is gone; the label is free again.
  void on_destroyed();
  // Main thread: a transparent window's shape follows its page and the compositor (gtk_window.cpp).
  void reshape_soon();
  void reshape();
  void on_snapshot(cairo_surface_t* snapshot);
  void apply_shape(cairo_region_t* shape);
  // Main thread: the window buttons where the desktop's layout puts them, and the page told their side.
  void follow_button_layout();
  // Main thread: calls `function_body` in the view with `arguments` (an a{sv} GVariant, floating).
  void call_in_view(const char* function_body, GVariant* arguments);
  // The document the view shows now (main thread).
  std::string current_uri() const;
  // The document the window shows, or is to show: the one its view shows, else its first page.
  std::string document() const;
  // Main thread: paints the window and its view in `colour` until the page paints over it (not a
  // transparent window, whose page alone has a colour).
  void paint_background(const GdkRGBA& colour);
  // Main thread: pages loaded from now on run `script` at their start, in place of the one before it.
  void start_pages_in_appearance(const std::string& script);
  // Main thread: loads the window's document (again, after its web process ended), the line gone.
  void load_page_again();
  // Main thread: shows the line with `text` and Reload in place of the page (the shell does not load it).
  void show_lost_page_line(const char* text);
  GtkShell& shell() { return shell_; }
  const WindowOptions& options() const { return options_; }
  WindowParts& parts() { return parts_; }

 private:
  // Runs `change` on the main thread: now when already there, else queued (answering once queued).
  Status change(std::function<Status(WindowParts&)> change);
  template <class T>
  Result<T> query(std::function<Result<T>(WindowParts&)> read);
  // The first page of the window, on the application's origin.
  std::string page_uri() const;

  GtkShell& shell_;
  WindowOptions options_;
  WindowParts parts_;
};

class GtkShell final : public Shell {
 public:
  explicit GtkShell(ShellConfig config);
  ~GtkShell() override;

  Status post(std::function<void()> job) override;
  bool is_main_thread() const override;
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
  // Through org.freedesktop.Notifications on the session bus (gtk_notification.cpp).
  Status send_notification(const Notification& notification) override;
  Status set_activation_policy(ActivationPolicy policy) override;
  ActivationPolicy activation_policy() const override;

  // ---- Used by the windows and the facilities (main thread unless said otherwise) ----
  const ShellConfig& config() const { return config_; }
  // The key combinations that act in every window; none before the loop runs.
  GtkAccelGroup* window_accelerators() const { return window_accelerators_; }
  void deliver_run_event(RunEvent& event);
  void forget_window(const std::string& label);
  // A page message on the `kestro` handler (a command) or the `kestroShell` handler (a shell operation).
  void handle_command_message(GtkWindowHandle& window, const std::string& text, Responder responder);
  void handle_shell_message(GtkWindowHandle& window, const std::string& text, Responder responder);
  // Turns a navigation away from the application's origin into the opener, when it is a link the user
  // followed to a scheme the opener takes for links.
  void open_followed_link(const std::string& uri);
  // Starts the opener for `url` (gtk_opener.hpp), whose verdict names the address when it could not
  // open it; an address the opener may not open, or a settings pane the desktop has no panel for, fails
  // at once and has no verdict.
  Status start_url_opener(const std::string& url, std::function<void(Status)> verdict);
  void deliver_second_instance(SecondInstance start);
  // ---- The web process under the pages (gtk_web_process.cpp) ----
  // A new window's first page: loaded, or waiting for Reload, or for free descriptors, as the others do.
  void load_first_page(GtkWindowHandle& window);
  // The web process under `window`'s page ended (`how`: "ended (crashed or killed)" ...): every window
  // shares it, and one reload after a pause, or the line with Reload, serves them all.
  void on_web_process_ended(GtkWindowHandle& window, const char* how);
  void on_page_loaded();
  // The user chose Reload on a window's line.
  void reload_lost_pages_for_user();
  bool capability_allows(const std::string& label, std::string_view operation) const;
  // Main thread: styles every window in the chosen variant of the desktop's theme, and paints the windows
  // in the pages' background of the appearance (gtk_theme.cpp).
  void apply_theme_variant();
  // Main thread: the pages' background colour in the appearance they show now.
  GdkRGBA page_background() const;
  // The document-start script that puts the appearance in force on a page's root before its first paint.
  std::string page_appearance_script() const;
  // Main thread: `follower` runs after each change of the desktop's theme or of its published colour
  // scheme (the tray's ink follows them).
  void on_desktop_theme_change(std::function<void()> follower);
  // Main thread: the scheme the desktop publishes now (gtk_color_scheme.cpp).
  DesktopColorScheme desktop_color_scheme() const { return desktop_color_scheme_; }
  void desktop_theme_changed();
  // Main thread: the monitors as GDK reports them, in physical pixels.
  static Result<std::vector<Monitor>> monitors_now();

  // Runs `read` on the main thread and gives its answer: at once when already there; otherwise the
  // caller waits (failing when the loop ends first).
  template <class T>
  Result<T> call_on_main(std::function<Result<T>()> read) {
    if (is_main_thread()) return read();
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto answer = promise->get_future();
    // Only the job holds the promise: a job dropped at the loop's end breaks it, and the wait ends.
    auto posted = post([read = std::move(read), promise = std::move(promise)] { promise->set_value(read()); });
    if (!posted) return fail(posted.error());
    try {
      return answer.get();
    } catch (const std::future_error&) {
      return fail(rules::kMainLoopEnded);
    }
  }

 private:
  static gboolean drain_queue(gint fd, GIOCondition condition, gpointer self);
  static gboolean deliver_ready(gpointer self);
  // The main thread's queue takes no more work, and the work still waiting is dropped.
  void close_queue();
  void start_exit(int code, bool restart);
  [[noreturn]] void finish(int code, bool restart);
  // SIGTERM and SIGINT (gtk_termination.cpp): followed from the loop's start; held back on the main
  // thread from the moment a restart commits to its exec; whether one came (or waits, held back).
  void follow_termination_signals();
  static gboolean on_terminate_signal(gint fd, GIOCondition condition, gpointer self);
  void hold_terminations_for_exec();
  bool termination_requested() const;
  // Children of the program image this one replaced, reaped as they end.
  void reap_inherited_children();
  void set_up_web_context();
  void follow_theme_setting();
  void apply_page_background(GdkScreen* screen);
  void tell_pages_the_appearance();
  void follow_desktop_color_scheme();
  void take_desktop_color_scheme(DesktopColorScheme scheme);
  void set_window_icons();
  // Replaces the process image with the program image that runs and the original arguments: of the
  // descriptors above the standard streams only `kept` outlive it, and `hand_over`, when there is one,
  // goes into the new image's environment. Returns only when the exec failed.
  void exec_again(const std::vector<int>& kept, const std::string* hand_over);
  // Later starts (gtk_instance.cpp reads them): one read whole waits for the main thread, which answers
  // it as taken and acts on it in one job; a start whose sender gave up meanwhile is dropped.
  void queue_later_start(StartConnection connection, SecondInstance start);
  void take_later_start();
  // The later starts that the new image of a restart in place takes over: the connections not taken yet,
  // and the starts taken whose work may still wait in the queue; and, in that image, taking them over.
  void hand_over_later_starts(RestartHandOver& hand_over);
  std::vector<StartConnection> resume_later_starts();
  // The web process (gtk_web_process.cpp).
  void follow_web_process_starts();
  static gboolean reload_lost_pages(gpointer self);
  void load_lost_pages();
  void wait_for_descriptors();
  static gboolean load_once_descriptors_are_free(gpointer self);
  static void on_unnamed_domain_log(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer self);
  [[noreturn]] void restart_after_failed_web_process_start(const gchar* message);
  RestartHandOver hand_over_now();
  // A window of the program this one replaced starts at the document it showed there.
  WindowOptions resumed_options(WindowOptions options) const;
  std::vector<std::shared_ptr<GtkWindowHandle>> windows_now();
  // Main thread: the view of a window whose page is loaded or loading, whose web process a new view
  // joins; none before the first window and while every page waits (a view that joins one whose page
  // has no process starts a process for it at once, which a page that waits must not).
  WebKitWebView* view_to_join();

  ShellConfig config_;
  std::thread::id main_thread_;
  bool running_ = false;
  int wake_fd_ = -1;

  mutable std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool loop_ended_ = false;
  std::map<std::string, std::shared_ptr<GtkWindowHandle>> windows_;
  // Later starts read whole, in the order they came, waiting for the main thread to take them.
  struct WaitingStart {
    StartConnection connection;
    SecondInstance start;
  };
  std::deque<WaitingStart> waiting_starts_;

  // Main thread only.
  RunEventHandler run_handler_;
  CommandHandler command_handler_;
  std::function<void(const SecondInstance&)> second_instance_handler_;
  WebKitWebContext* web_context_ = nullptr;
  GtkAccelGroup* window_accelerators_ = nullptr;
  rules::WebProcessRecovery web_process_recovery_;
  guint page_reload_source_ = 0;
  std::chrono::milliseconds page_reload_pause_{0};
  // The pages wait for free descriptors: this source looks again every second.
  guint descriptor_wait_source_ = 0;
  // What the line says while the pages wait for Reload.
  const char* lost_page_text_ = "";
  ThemeVariant theme_variant_ = ThemeVariant::System;
  GtkCssProvider* theme_variant_provider_ = nullptr;  // GTK's; none for the system's variant
  GtkCssProvider* page_background_provider_ = nullptr;  // the windows' background; none before the first
  GdkRGBA page_background_shown_{};
  std::string page_appearance_told_;  // the script the windows' pages start with
  DesktopColorScheme desktop_color_scheme_ = DesktopColorScheme::NoPreference;
  // The desktop's own prefer-dark setting, kept from before the published scheme first replaced it.
  std::optional<bool> desktop_prefers_dark_;
  std::unique_ptr<ColorSchemePortal> color_scheme_portal_;
  std::vector<std::function<void()>> desktop_theme_followers_;
  bool exiting_ = false;
  int exit_code_ = 0;
  bool restart_requested_ = false;
  int termination_fd_ = -1;
  // The messages of the later starts taken since the queue was last empty: their work may still wait in
  // it. The last one taken, when its sender had given up on it.
  std::vector<std::string> taken_starts_;
  bool last_start_given_up_ = false;

  std::atomic<ActivationPolicy> activation_policy_{ActivationPolicy::Regular};
  int instance_lock_fd_ = -1;
  int instance_listen_fd_ = -1;
  // Declared last: it stops before anything it posts to goes away.
  std::unique_ptr<HandOverReader> instance_reader_;
};

// The style class of the windows that are painted in the pages' background (gtk_theme.cpp).
inline constexpr const char* kPageWindowClass = "kestro-page-window";

// Web context set-up: the application scheme serving the embedded assets.
void register_asset_scheme(WebKitWebContext* context, const ShellConfig& config);

// The single-instance guard's two ends. `runtime_dir` is created 0700 when missing and must be ours.
struct InstanceLock {
  int lock_fd = -1;
  int listen_fd = -1;
};
Result<std::optional<InstanceLock>> try_become_primary(const std::string& runtime_dir);
// The guard that the program this one replaced held, when the hand-over carries it and it is still the
// guard of `runtime_dir`; otherwise (its descriptors closed) `try_become_primary`.
Result<std::optional<InstanceLock>> take_over_primary(const std::string& runtime_dir, RestartHandOver& hand_over);
Status forward_to_primary(const std::string& runtime_dir, const SecondInstance& start);
// A forwarded start's message: its working directory, then its arguments, each ended by a NUL.
Result<SecondInstance> parse_forwarded_start(const std::string& message);
// Tells the later start on `connection` that its start was taken, and closes the connection; false when
// the sender had given up on it (it shuts its reading side first), and then the start is not taken.
bool answer_taken(const StartConnection& connection);

// Reads the starts handed over on the listening socket, on a thread of its own, and gives each complete
// one, with its connection, to `deliver` on that thread, which answers it. Each connection has one
// deadline for its whole message, however its bytes arrive; `resumed` are connections that the program
// image before this one had begun to read. The listener stays the caller's.
class HandOverReader {
 public:
  using Deliver = std::function<void(StartConnection, SecondInstance)>;
  static Result<std::unique_ptr<HandOverReader>> start(int listen_fd, Deliver deliver,
                                                       std::vector<StartConnection> resumed = {});
  // Stops the thread and gives the connections still being read, open, to the caller.
  std::vector<StartConnection> stop();
  ~HandOverReader();
  HandOverReader(const HandOverReader&) = delete;
  HandOverReader& operator=(const HandOverReader&) = delete;

 private:
  struct Loop;
  explicit HandOverReader(std::unique_ptr<Loop> loop);
  std::unique_ptr<Loop> loop_;
  std::unique_ptr<PollThread> thread_;
};

// A menu item's key combination ("Cmd+Q", read by `platform::parse_menu_item_accelerator`) as GTK names
// it (gtk_keys.cpp); the reader's text for one it cannot name.
struct GdkKeys {
  guint key = 0;
  GdkModifierType modifiers{};
};
Result<GdkKeys> menu_item_keys(const std::string& accelerator);

// A window's "key-press-event" handler that gives the page each key before the window's own key
// combinations (gtk_keys.cpp).
gboolean page_first_key_press(GtkWidget* widget, GdkEventKey* event, gpointer window);

}  // namespace kestro::platform::gtk
