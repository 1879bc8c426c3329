#pragma once
// The desktop shell: the main loop that owns every window, the web views and their bridge, run events,
// the exit and restart paths, the single-instance guard, the deep-link facility, the URL opener, the
// menu-bar icon (tray) and the activation policy.
//
// Threads. The main thread is the thread that calls `run`. `post` queues work for it in strict FIFO
// order from any thread. Window handles, the tray and its menu items may be used from any thread: on the
// main thread a call acts at once; from another thread a change is queued to the main thread in call
// order and answers success once queued, and a query waits for the main thread's answer. So never query
// from a thread that holds a lock the main thread may take. `create_window` and `create_tray` run on the
// main thread only.
//
// Pages. Every web view loads the application's assets from `kestro-app://localhost/`. The bridge script
// and the command and shell-operation handlers serve documents of that origin only; a document of any
// other origin (a followed link, a redirect) gets no bridge, and its messages are refused. Navigation
// away from the origin is refused (mailto, tel, http and https links go to the URL opener); dropping a
// file on a window never navigates. Events reach every view; focus changes reach only their own view.
//
// The real shell (GTK, WebKitGTK) is a backend module loaded by `load_desktop_shell`; `FakeShell`
// (tests/doubles/platform/fake_shell.hpp) records calls for tests. Above this layer the shell is found on the
// application handle as registered state of type `platform::Shell`.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.hpp"
#include "platform/restart_hand_over.hpp"

namespace kestro::platform {

// ---- Geometry: positions and sizes in physical pixels unless the name says logical. ----------------

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

struct LogicalPosition {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPosition&) const = default;
};

struct PhysicalRect {
  PhysicalPosition position;
  PhysicalSize size;
  bool operator==(const PhysicalRect&) const = default;
};

// A monitor: its whole area and its work area (without panels and docks), both physical; logical
// pixels times `scale_factor` are physical pixels.
struct Monitor {
  std::string name;
  PhysicalRect area;
  PhysicalRect work_area;
  double scale_factor = 1.0;
  bool operator==(const Monitor&) const = default;
};

// ---- Windows. -----------------------------------------------------------------------------------------

enum class PageLoadEvent { Started, Finished };

class ShellWindow;

// Who draws the title bar: the window manager (with the title), or the window itself as an overlay: no
// title text, transparent, the page extending beneath it, and only the window buttons drawn over the page.
enum class TitleBarStyle { System, Overlay };

// Called on the main thread when a page load of the window's view starts or finishes.
using PageLoadHandler = std::function<void(ShellWindow& window, PageLoadEvent event, const std::string& url)>;

struct WindowOptions {
  std::string label;
  // A path of the application's origin, with an optional query: "index.html?settingsTab=about".
  std::string page = "index.html";
  // The window's name for the window manager, task lists and switchers; an empty title names the window
  // after the application (an X window without a name is listed as "Unnamed Window").
  std::string title;
  TitleBarStyle title_bar = TitleBarStyle::System;
  // With the overlay title bar: how far the row of window buttons stands from the window's top edge and
  // from its left or right edge, whichever side the desktop's layout puts them on (in every language: the
  // pages keep that corner free).
  LogicalPosition window_buttons_at{18, 20};
  // A size request on the view: the window's inner size in logical pixels.
  LogicalSize inner_size{800, 600};
  bool resizable = true;
  bool decorations = true;
  // Both the window (an RGBA visual) and its view's background.
  bool transparent = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  // Whether the window ever takes keyboard focus (accept-focus).
  bool focusable = true;
  // Whether it takes the focus when it is first shown (focus-on-map); only when `visible`.
  bool focused = true;
  bool skip_taskbar = false;
  bool visible = true;
  // Scripts run at the start of every document of the application's origin, after the bridge script.
  std::vector<std::string> init_scripts;
  PageLoadHandler on_page_load;
};

enum class MouseButton { Left, Right, Middle, Other };
enum class ButtonState { Down, Up };

// The last mouse button press inside a window, which a drag starts from.
struct ButtonPress {
  MouseButton button = MouseButton::Left;
  PhysicalPosition root_position;  // on the screen
  std::uint32_t time = 0;          // the display server's timestamp
};

enum class NativeHandleKind { X11Window, None };

struct NativeHandle {
  NativeHandleKind kind = NativeHandleKind::None;
  std::uint64_t id = 0;  // the X window id for X11Window
};

class ShellWindow {
 public:
  virtual ~ShellWindow() = default;
  virtual const std::string& label() const = 0;

  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status unminimize() = 0;
  // Minimises the window into the window list and the task switcher; a hidden window is mapped minimised.
  virtual Status minimize() = 0;
  // Takes the keyboard focus (with the display server's current time, so focus stealing prevention
  // lets it through).
  virtual Status set_focus() = 0;
  // Maps the window and raises it above its siblings without activating it or moving the focus.
  virtual Status show_without_activation() = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Result<bool> is_minimized() = 0;
  // A close request: the run-event handler sees `CloseRequested` and may prevent it; otherwise the
  // window is destroyed.
  virtual Status close() = 0;

  virtual Result<PhysicalPosition> outer_position() = 0;
  virtual Result<PhysicalSize> inner_size() = 0;
  virtual Status set_position(PhysicalPosition position) = 0;
  // The monitor that holds most of the window; none when the window is not on any monitor.
  virtual Result<std::optional<Monitor>> current_monitor() = 0;

  virtual Status set_focusable(bool focusable) = 0;
  virtual Status set_ignore_cursor_events(bool ignore) = 0;
  // Evaluates `script` in the window's view; its result is not reported.
  virtual Status evaluate_script(std::string script) = 0;
  // Moves the window with the pointer, from the last button press in it; fails without one.
  virtual Status start_dragging() = 0;
  virtual Result<std::optional<ButtonPress>> last_button_press() = 0;
  virtual Result<NativeHandle> native_handle() = 0;
};

// ---- Run events. --------------------------------------------------------------------------------------

enum class RunEventKind {
  Ready,           // the loop runs; delivered once, first
  ExitRequested,   // Quit, `exit`, a restart, SIGTERM or SIGINT; `code` holds the status
  CloseRequested,  // the window manager's close, the bridge's close, `ShellWindow::close`; `label`
  Reopen,          // the system asks the running application to reopen (none on Linux: a later start)
  Exit,            // the loop has ended: the last event before the process ends or is replaced
};

class RunEvent {
 public:
  RunEventKind kind = RunEventKind::Ready;
  std::string label;  // CloseRequested
  int code = 0;       // ExitRequested, Exit

  // CloseRequested: keeps the window (the handler then usually hides it).
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  bool close_prevented_ = false;
};

// Runs on the main thread for every run event.
using RunEventHandler = std::function<void(RunEvent& event)>;

// ---- Commands from the pages. ---------------------------------------------------------------------------

// The answer channel of one page call. Copies share it; the first answer counts, later ones are dropped.
// It may be answered from any thread: the reply is sent on the main thread. A call that is never
// answered leaves the page's promise pending. (Inline, like the rest of this header's code: the shell's
// backend module uses it without linking the core.)
class Responder {
 public:
  class Channel {
   public:
    virtual ~Channel() = default;
    // The command's JSON result text, or its error text.
    virtual void send(Result<std::string> answer) = 0;
  };

  Responder() = default;
  explicit Responder(std::shared_ptr<Channel> channel) : shared_(std::make_shared<Shared>()) {
    shared_->channel = std::move(channel);
  }

  void resolve(std::string json_result) { respond(std::move(json_result)); }
  void reject(std::string error) { respond(fail(std::move(error))); }
  void respond(Result<std::string> answer) {
    if (!shared_ || shared_->answered.exchange(true)) return;
    if (shared_->channel) shared_->channel->send(std::move(answer));
  }
  bool answered() const { return shared_ && shared_->answered.load(); }

 private:
  struct Shared {
    std::shared_ptr<Channel> channel;
    std::atomic<bool> answered{false};
  };
  std::shared_ptr<Shared> shared_;
};

struct Command {
  std::string name;       // exactly as the page sent it
  std::string args_json;  // the JSON text of the `args` object ("{}" when the page gave none)
  std::string window_label;
};

enum class CommandDisposition { Handled, NotFound };

// Runs on the main thread. `NotFound` makes the shell answer "command <name> not found"; a handler that
// returns `Handled` answers through the responder (now or later).
using CommandHandler = std::function<CommandDisposition(const Command& command, Responder responder)>;

inline std::string command_not_found_text(std::string_view name) {
  return "command " + std::string(name) + " not found";
}

// ---- Menu-bar icon (tray). ----------------------------------------------------------------------------

// RGBA pixels, 4 bytes a pixel (red, green, blue, alpha), rows from the top.
struct RgbaImage {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const RgbaImage&) const = default;
};

struct MenuItemSpec {
  std::string id;
  std::string text;
  bool enabled = true;
  std::optional<std::string> accelerator;  // "Cmd+Q"
};

// One line of a menu: an item, or a separator when `separator` is set.
struct MenuEntry {
  bool separator = false;
  MenuItemSpec item;
  static MenuEntry separator_line() { return MenuEntry{true, {}}; }
  static MenuEntry of(MenuItemSpec item) { return MenuEntry{false, std::move(item)}; }
};

class TrayMenuItem {
 public:
  virtual ~TrayMenuItem() = default;
  virtual const std::string& id() const = 0;
  virtual Status set_text(std::string text) = 0;
  virtual Status set_enabled(bool enabled) = 0;
};

struct TrayIconEvent {
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
};

struct TrayOptions {
  std::string id;
  RgbaImage icon;
  bool icon_is_template = false;
  std::string tooltip;
  std::vector<MenuEntry> menu;
  bool menu_on_left_click = true;
  // On the main thread: a menu item was activated (its id); the icon was clicked.
  std::function<void(const std::string& item_id)> on_menu_event;
  std::function<void(const TrayIconEvent& event)> on_icon_event;
  // On the main thread: a tray host appeared or went away.
  std::function<void(bool connected)> on_connection_changed;
};

class Tray {
 public:
  virtual ~Tray() = default;
  virtual Status set_icon(const RgbaImage& image, bool is_template) = 0;
  virtual Status set_tooltip(std::string tooltip) = 0;
  // A text beside the icon; none clears it.
  virtual Status set_title(std::optional<std::string> title) = 0;
  virtual Status set_visible(bool visible) = 0;
  // Whether a tray host shows the icon now.
  virtual bool connected() const = 0;
};

struct TrayHandles {
  std::shared_ptr<Tray> tray;
  // The menu's items (not the separators), in menu order.
  std::vector<std::shared_ptr<TrayMenuItem>> items;
  std::shared_ptr<TrayMenuItem> item(std::string_view id) const {
    for (const auto& entry : items) {
      if (entry && entry->id() == id) return entry;
    }
    return nullptr;
  }
};

enum class ActivationPolicy { Regular, Accessory };

// A desktop notification from the application: a one-line summary, a body, and the icon's name in the
// icon theme.
struct Notification {
  std::string summary;
  std::string body;
  std::string icon_name;
};

// How the shell draws its own parts (the window buttons, the lists that a page's drop-downs open): as the
// desktop's theme has them, or in that theme's light or dark variant.
enum class ThemeVariant { System, Light, Dark };

// ---- Configuration given when the shell is made. --------------------------------------------------------

// One embedded file: its absolute path within the origin and its Brotli-compressed bytes.
struct AssetEntry {
  std::string_view path;
  std::span<const std::byte> compressed;
};

// The shell operations of the page side (not commands) and who may use them.
inline constexpr std::string_view kOpCloseWindow = "close_window";
inline constexpr std::string_view kOpStartDragging = "start_dragging";
inline constexpr std::string_view kOpOpenUrl = "open_url";

struct Capability {
  std::vector<std::string> windows;     // window labels, matched exactly
  std::vector<std::string> operations;  // the shell operations granted to them
};

struct ShellConfig {
  std::string product_name;
  std::string identifier;
  std::string version;
  std::span<const AssetEntry> assets;
  // The page-side bridge: one function expression, called with the window's label and the version.
  std::string bridge_script;
  std::vector<Capability> capabilities;
  // What the URL opener accepts: "<scheme>:*" patterns, or a prefix ending in "*".
  std::vector<std::string> opener_patterns;
  // `navigator.languages` of every view.
  std::vector<std::string> preferred_languages;
  // The process's arguments (the program name first) and the executable captured at start; a restart
  // executes the program image that runs (whatever became of that file since) with these arguments, or
  // that file (`restarts_by_path`), and the launch URLs come from them.
  std::vector<std::string> arguments;
  std::string executable_path;
  // Called on the main thread at the end of a restart's exit path, before the shell's own exec; it may
  // execute the new program itself (the self-update facility does after an installed update, by its path,
  // to go back to the previous version when the installed one cannot start). When it returns, the shell
  // executes as usual.
  std::function<void()> before_restart_exec;
  // Whether a restart executes the file at `executable_path` instead of the program image that runs: an
  // installed update has put its version there, and moved the folder of the image that runs aside.
  std::function<bool()> restarts_by_path;
  // Called on the main thread when the web engine would end the application (a new web process ended
  // before it had started) and the shell starts the program again in place instead, once the work queued
  // for the main thread is dropped (it never runs now): it says on standard error what the restart cuts
  // short (a dictation under way), finishes or withdraws what the application's other threads took on
  // and gives back what the new start cannot take over, and names the application's descriptors that the
  // new start takes over (the settings owner's lock and listeners, `restart_hand_over.hpp`).
  std::function<std::map<std::string, int>()> before_forced_restart;
  // Given when this start is such a restart: the pages wait for Reload, each window starts at the
  // document it showed, the single-instance guard is the one the hand-over carries, and the start's links
  // (followed already) are not launch URLs again.
  std::optional<RestartHandOver> resumed;
  // The processes this one had as children when its program image started: a restart's exec keeps the
  // process, and with it the children the image before it started, which the shell reaps as they end.
  std::vector<int> inherited_children;
  // The single-instance guard's lock and socket live here (created 0700).
  std::string runtime_dir;
  // The application's icon as PNG images of several sizes: every window shows it to the window manager
  // and the task lists.
  std::vector<std::span<const std::byte>> window_icons;
};

// ---- The shell. -----------------------------------------------------------------------------------------

// The second start of the application that the guard turned away: its arguments and working directory.
struct SecondInstance {
  std::vector<std::string> arguments;
  std::string working_directory;
};

enum class InstanceRole { Primary, SecondaryForwarded };

class Shell {
 public:
  virtual ~Shell() = default;

  // Main thread.
  virtual Status post(std::function<void()> job) = 0;  // fails once the loop has ended
  virtual bool is_main_thread() const = 0;

  // Runs the loop on the calling thread, which becomes the main thread; `handler` sees `Ready` first.
  // The real shell returns only when the display cannot be opened (with status 1): otherwise the
  // process ends from inside the loop. The fake returns once its loop has ended, with the exit status.
  virtual int run(RunEventHandler handler) = 0;
  // The ordinary exit path: `ExitRequested`, the loop ends, `Exit`, standard output and error are
  // flushed, and the process ends with `code`. Returns at once when called from the main thread too.
  virtual void exit(int code) = 0;
  // The exit path with `ExitRequested` code 0, then the executable captured at start is executed again
  // with the original arguments (every descriptor is closed on exec). Does not return in the real
  // shell; from another thread it blocks for good.
  virtual void restart() = 0;

  // Windows, by label; lookups work from any thread.
  virtual Result<std::shared_ptr<ShellWindow>> create_window(const WindowOptions& options) = 0;
  virtual std::shared_ptr<ShellWindow> window(std::string_view label) = 0;
  virtual std::vector<std::string> window_labels() = 0;
  virtual Result<std::vector<Monitor>> available_monitors() = 0;

  // Events: `payload_json` goes to every view, in the order the events were emitted.
  virtual Status emit(std::string_view event, std::string payload_json) = 0;
  // The only handler of page commands.
  virtual void set_command_handler(CommandHandler handler) = 0;

  // Single-instance guard: `Primary` when this is the only running instance (`on_second_instance` then
  // runs on the main thread for each later start, with its arguments: what the start asks for, its links
  // or a window brought forward, is the application's to decide); `SecondaryForwarded` when one runs
  // already and has been given our arguments: the caller ends the process at once.
  virtual Result<InstanceRole> install_single_instance(std::function<void(const SecondInstance&)> on_second_instance) = 0;

  // Deep links of the application's own scheme: the URLs of our own arguments. The system hands none
  // over by itself on Linux: later links come with a later start, to `install_single_instance`'s handler.
  virtual Result<std::vector<std::string>> launch_urls() = 0;

  // The URL opener: the system's default handler, for URLs that the opener patterns allow.
  virtual Status open_url(const std::string& url) = 0;

  virtual Result<TrayHandles> create_tray(TrayOptions options) = 0;
  // A key combination, as a menu item's accelerator is written ("Cmd+Q": `parse_menu_item_accelerator`,
  // platform/hotkey.hpp), that runs `action` on the main thread when it is pressed in any window of the
  // application that takes the keyboard focus, made now or later. The page sees the key first: one that
  // takes it (a recorder that records) keeps it; a page that cannot answer (its web process gone or
  // hung) does not hold it back. Main thread; fails for a combination this desktop cannot name.
  virtual Status add_window_accelerator(const std::string& accelerator, std::function<void()> action) = 0;
  // Whether the desktop prefers a dark theme (template images are tinted for it).
  virtual bool prefers_dark_theme() = 0;
  // The variant of every window, the ones made later included; from any thread.
  virtual Status set_theme_variant(ThemeVariant variant) = 0;

  // Shows a notification through the desktop's notification server; fails when none answers. Any thread
  // but the main one: it waits for the server's answer.
  virtual Status send_notification(const Notification& notification) = 0;

  // Kept, without an effect on a desktop that has no dock.
  virtual Status set_activation_policy(ActivationPolicy policy) = 0;
  virtual ActivationPolicy activation_policy() const = 0;
};

// Loads the real shell (the backend module) with `config`; the display is opened when `run` starts.
Result<std::shared_ptr<Shell>> load_desktop_shell(ShellConfig config);

// The scheme of the page origin, the origin itself, and the deep-link scheme.
inline constexpr std::string_view kAppScheme = "kestro-app";
inline constexpr std::string_view kAppOrigin = "kestro-app://localhost";
inline constexpr std::string_view kDeepLinkScheme = "kestro";

}  // namespace kestro::platform
