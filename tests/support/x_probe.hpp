#pragma once
// A test's own connection to an X display: finds top-level windows by title, reads what the window
// manager and the application set on them (state atoms, input hint, the active window, places), plays
// the user with XTest (keys, clicks, drags), and maps a window of its own that stands for the
// application being dictated into.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestro::testing {

struct XPoint {
  int x = 0;
  int y = 0;
  bool operator==(const XPoint&) const = default;
};

// A copy of what a window shows, as 8-bit red, green and blue.
struct XCapture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // row by row, three bytes a pixel
  struct Pixel {
    int red = 0, green = 0, blue = 0;
  };
  Pixel at(int x, int y) const;
  // Written as a binary PPM file, which any image viewer opens.
  bool write_ppm(const std::string& path) const;
  bool write_png(const std::string& path) const;
};

struct XRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const XRect&) const = default;
};

// One image of `_NET_WM_ICON`: its size and its pixels as 0xAARRGGBB, rows from the top.
struct WmIcon {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> argb;
};

class XProbe {
 public:
  using WindowId = unsigned long;

  explicit XProbe(const std::string& display);
  ~XProbe();
  XProbe(const XProbe&) = delete;
  XProbe& operator=(const XProbe&) = delete;
  bool connected() const { return display_ != nullptr; }

  // Whether a window manager has announced itself (`_NET_SUPPORTING_WM_CHECK`).
  bool window_manager_running();
  // `_NET_WORKAREA` of the root window as the window manager (or a test) left it.
  std::vector<long> work_areas();
  // The windows the window manager manages (`_NET_CLIENT_LIST`).
  std::vector<WindowId> clients();
  // The client window whose title (`_NET_WM_NAME`, else `WM_NAME`) is exactly `title`.
  std::optional<WindowId> find_window(std::string_view title);
  bool is_viewable(WindowId window);
  // The names of the atoms in `_NET_WM_STATE` ("_NET_WM_STATE_ABOVE", ...).
  std::vector<std::string> net_wm_state(WindowId window);
  // `_NET_WM_DESKTOP`: the workspace the window is on, kAllDesktops for every one; none when unset.
  static constexpr unsigned long kAllDesktops = 0xFFFFFFFF;
  std::optional<unsigned long> desktop(WindowId window);
  // The input field of `WM_HINTS`; none when the window sets no input hint.
  std::optional<bool> input_hint(WindowId window);
  // `_NET_ACTIVE_WINDOW` of the root window; 0 when none.
  WindowId active_window();
  // The window's top-left corner on the screen, and its size.
  XPoint position(WindowId window);
  XPoint size(WindowId window);
  // `_NET_FRAME_EXTENTS` (left, right, top, bottom): what the window manager's frame adds around the
  // window; empty when it set none.
  std::vector<long> frame_extents(WindowId window);
  // Whether `WM_STATE` is iconic (minimised).
  bool is_iconic(WindowId window);
  // What the mapped window shows now; empty when it cannot be read.
  XCapture capture(WindowId window);
  // What the screen shows in that rectangle, whichever windows make it up.
  XCapture capture_screen(XRect area);
  // The whole screen, from its top left corner.
  XRect screen();
  // The mapped top-level windows that bypass the window manager (menus, drop-down lists, tooltips).
  std::vector<WindowId> override_redirect_windows();
  // The images of `_NET_WM_ICON`, in the order the window gives them.
  std::vector<WmIcon> wm_icons(WindowId window);
  // The window's bounding shape (X Shape extension) as rectangles in its own coordinates; none when the
  // window is not shaped (it is then its whole rectangle).
  std::optional<std::vector<XRect>> bounding_shape(WindowId window);
  // Whether the window is drawn in a visual with an alpha channel (depth 32).
  int depth(WindowId window);
  // The root window's background, where no window covers it.
  void set_screen_background(std::uint32_t rgb);
  // Takes or gives up `_NET_WM_CM_S0`, the selection by which a compositing manager announces itself.
  bool announce_compositing_manager(bool announce);

  // What typing leaves in the keymap: the keycodes that type nothing, and the keycodes that the record of
  // borrowed keycodes on the root window lists.
  int empty_keycodes();
  std::vector<unsigned long> recorded_borrowed_keycodes();

  // A plain window titled `title`, mapped.
  WindowId map_own_window(const std::string& title);
  // Asks the window manager to activate `window`, as a pager does.
  void activate(WindowId window);
  // Asks the window manager to close `window`, as a pager or a title bar's close button does.
  void request_close(WindowId window);
  // Asks the window manager to minimise `window`, as a task list does.
  void minimize(WindowId window);

  void press_keys(const std::vector<std::string>& keysym_names);  // pressed in order, released in reverse
  // A person's press of a combination: the keys go down in order a few milliseconds apart and stay down
  // `hold`; then the last one goes up, and the others `linger` later, last pressed first. Each change is a
  // round trip of its own, as the keys of a keyboard arrive one by one.
  void hold_keys(const std::vector<std::string>& keysym_names, std::chrono::milliseconds hold,
                 std::chrono::milliseconds linger = std::chrono::milliseconds(0));
  // The two halves of it, for a test that looks at things while the keys are down.
  void keys_down(const std::vector<std::string>& keysym_names);
  void keys_up(const std::vector<std::string>& keysym_names,
               std::chrono::milliseconds linger = std::chrono::milliseconds(0));
  // Whether the key is down on the server now.
  bool key_down(const std::string& keysym_name);
  void move_pointer(XPoint to);
  void click(XPoint at);
  // The first button, pressed or released where the pointer is.
  void press_button(bool down);
  // Whether another client holds the key combination as a grab on the root window (a global shortcut):
  // this one's own grab of it is refused. `modifiers` are "Control", "Alt", "Shift" and "Super".
  bool key_grabbed_elsewhere(const std::vector<std::string>& modifiers, const std::string& keysym_name);
  // Grabs the combination on the root window, as another program's global shortcut does, until this
  // connection closes; false when another client holds it already.
  bool hold_key_grab(const std::vector<std::string>& modifiers, const std::string& keysym_name);
  // Whether the keyboard's focus is in `window` (it or a window inside it). `_NET_ACTIVE_WINDOW` is no
  // proof: the window manager may name a window that went, whose id a new one was given.
  bool has_keyboard_focus(WindowId window);
  // Whether no client holds the keyboard and the pointer (a window manager moving a window holds both,
  // and keys pressed meanwhile go to it).
  bool input_free();
  // Whether a client owns the selection `name` (a settings daemon owns "_XSETTINGS_S0").
  bool selection_owned(const char* name);

 private:
  unsigned long atom(const char* name);
  // A client message about `window` to the root window, the way pagers talk to the window manager.
  void send_to_window_manager(WindowId window, const char* message, long first, long second);
  void* display_ = nullptr;
  unsigned long selection_owner_ = 0;
};

}  // namespace kestro::testing
