/*
 * Implements XProbe over one Xlib connection. Root and window properties of 32-bit items go
 * through long_property, which returns them as a vector, while titles, captures, icons and shapes
 * read their own replies. Input is played with XTest: fake_key syncs after every event, so
 * keys_down and keys_up reach the server as separate round trips, while press_keys and click queue
 * their events and sync once. The constructor's error handler makes requests about vanished
 * windows fail quietly, and grab_key swaps in its own handler for the length of one grab to learn
 * whether it was refused.
 */
#include "support/x_probe.hpp"

#include <algorithm>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <atomic>
#include <fstream>
#include <thread>

namespace kestro::testing {
namespace {

// display_ is kept as a void pointer so the header needs no Xlib include; every method casts it
// back here.
Display* as_display(void* display) { return static_cast<Display*>(display); }

// A property of 32-bit items (X hands them over as longs).
std::vector<unsigned long> long_property(Display* display, Window window, Atom property, Atom type) {
  // Reads at most 1024 items. A missing property, or one of another type or format, leaves the
  // vector empty, because no data arrives or the format check fails.
  Atom actual_type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> values;
  if (XGetWindowProperty(display, window, property, 0, 1024, False, type, &actual_type, &format, &count, &after,
                         &data) == Success &&
      data && format == 32) {
    // Format-32 items arrive as one unsigned long each, whatever the width of long, so the reply
    // is indexed as longs and not as 32-bit words.
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    values.assign(items, items + count);
  }
  if (data) XFree(data);
  return values;
}

// Prefers the UTF-8 `_NET_WM_NAME`. An empty or missing one falls back to the legacy `WM_NAME`
// through XFetchName, and the result is empty when neither is set.
std::string title_of(Display* display, Window window) {
  Atom actual_type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  const Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  if (XGetWindowProperty(display, window, net_wm_name, 0, 1024, False, utf8, &actual_type, &format, &count, &after,
                         &data) == Success &&
      data && format == 8) {
    title.assign(reinterpret_cast<const char*>(data), count);
  }
  if (data) XFree(data);
  if (!title.empty()) return title;
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name) {
    title = name;
    XFree(name);
  }
  return title;
}

// The pixels of an image as 8-bit red, green and blue, whatever the visual's masks.
XCapture to_capture(XImage* image) {
  XCapture copy;
  copy.width = image->width;
  copy.height = image->height;
  copy.rgb.reserve(static_cast<std::size_t>(copy.width) * copy.height * 3);
  // Scales one channel to 0..255. For a 5-6-5 visual the red mask 0xF800 gives shift 11 and top
  // 31, so a raw value of 16 becomes 16*255/31 = 131 and 31 becomes 255. A zero mask yields 0.
  auto channel = [](unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    const unsigned long value = (pixel & mask) >> shift, top = mask >> shift;
    return static_cast<int>(value * 255 / top);
  };
  for (int y = 0; y < copy.height; ++y) {
    for (int x = 0; x < copy.width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      copy.rgb.push_back(static_cast<std::uint8_t>(channel(pixel, image->red_mask)));
      copy.rgb.push_back(static_cast<std::uint8_t>(channel(pixel, image->green_mask)));
      copy.rgb.push_back(static_cast<std::uint8_t>(channel(pixel, image->blue_mask)));
    }
  }
  return copy;
}

// Depth-first and preorder, starting with the window itself, root included, then its children in
// XQueryTree's bottom-to-top stacking order. The first match ends the walk, and a window that
// vanished mid-walk only fails its XQueryTree.
std::optional<Window> search(Display* display, Window window, std::string_view title) {
  if (title_of(display, window) == title) return window;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return std::nullopt;
  std::optional<Window> found;
  for (unsigned i = 0; i < count && !found; ++i) found = search(display, children[i], title);
  if (children) XFree(children);
  return found;
}

}  // namespace

// Installed before the display opens, and process-wide. A null display_ is reported by
// connected(), and every other method expects a connection.
XProbe::XProbe(const std::string& display) {
  // Windows come and go while they are searched and read: a request about one that is gone only fails.
  XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
  display_ = XOpenDisplay(display.c_str());
}

XProbe::~XProbe() {
  // Closing the connection also makes the server destroy selection_owner_ and release any grab
  // kept by hold_key_grab.
  if (display_) XCloseDisplay(as_display(display_));
}

unsigned long XProbe::atom(const char* name) { return XInternAtom(as_display(display_), name, False); }

bool XProbe::window_manager_running() {
  Display* display = as_display(display_);
  return !long_property(display, DefaultRootWindow(display), atom("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW).empty();
}

std::vector<long> XProbe::work_areas() {
  Display* display = as_display(display_);
  std::vector<long> values;
  for (unsigned long value : long_property(display, DefaultRootWindow(display), atom("_NET_WORKAREA"), XA_CARDINAL)) {
    values.push_back(static_cast<long>(value));
  }
  return values;
}

int XProbe::empty_keycodes() {
  Display* display = as_display(display_);
  int low = 0, high = 0, per = 0;
  XDisplayKeycodes(display, &low, &high);
  // Fetches every keycode's keysym row at once: per keysyms per code, laid out code after code.
  KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(low), high - low + 1, &per);
  if (!syms) return -1;
  int empty = 0;
  for (int code = 0; code <= high - low; ++code) {
    // A keycode counts as empty only when all its columns are NoSymbol. all_of's bool adds as 0 or
    // 1; with keycodes 8..255, 248 rows are checked.
    empty += std::all_of(syms + code * per, syms + (code + 1) * per, [](KeySym sym) { return sym == NoSymbol; });
  }
  XFree(syms);
  return empty;
}

// Entries of five items: owner, its stamp, keycode, the two keysyms.
std::vector<unsigned long> XProbe::recorded_borrowed_keycodes() {
  Display* display = as_display(display_);
  const std::vector<unsigned long> record =
      long_property(display, DefaultRootWindow(display), atom("_KESTRO_BORROWED_KEYS"), XA_CARDINAL);
  std::vector<unsigned long> codes;
  for (std::size_t at = 2; at < record.size(); at += 5) codes.push_back(record[at]);
  return codes;
}

std::vector<XProbe::WindowId> XProbe::clients() {
  Display* display = as_display(display_);
  return long_property(display, DefaultRootWindow(display), atom("_NET_CLIENT_LIST"), XA_WINDOW);
}

std::optional<XProbe::WindowId> XProbe::find_window(std::string_view title) {
  Display* display = as_display(display_);
  return search(display, DefaultRootWindow(display), title);
}

bool XProbe::is_viewable(WindowId window) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(as_display(display_), window, &attributes)) return false;
  return attributes.map_state == IsViewable;
}

std::vector<std::string> XProbe::net_wm_state(WindowId window) {
  Display* display = as_display(display_);
  std::vector<std::string> names;
  for (unsigned long state : long_property(display, window, atom("_NET_WM_STATE"), XA_ATOM)) {
    char* name = XGetAtomName(display, state);
    if (name) {
      names.emplace_back(name);
      XFree(name);
    }
  }
  return names;
}

std::optional<unsigned long> XProbe::desktop(WindowId window) {
  auto values = long_property(as_display(display_), window, atom("_NET_WM_DESKTOP"), XA_CARDINAL);
  if (values.empty()) return std::nullopt;
  // Keeps only the item's 32 bits, so the all-desktops value equals kAllDesktops however the long
  // holding it was widened.
  return values.front() & 0xFFFFFFFFul;
}

std::optional<bool> XProbe::input_hint(WindowId window) {
  XWMHints* hints = XGetWMHints(as_display(display_), window);
  if (!hints) return std::nullopt;
  std::optional<bool> input;
  // WM_HINTS present but without the InputHint flag also gives none.
  if (hints->flags & InputHint) input = hints->input != 0;
  XFree(hints);
  return input;
}

XProbe::WindowId XProbe::active_window() {
  Display* display = as_display(display_);
  auto values = long_property(display, DefaultRootWindow(display), atom("_NET_ACTIVE_WINDOW"), XA_WINDOW);
  return values.empty() ? 0 : values.front();
}

// Maps the window's own origin to root coordinates. This is the corner inside any frame, because
// the frame is a parent and not the window.
XPoint XProbe::position(WindowId window) {
  Display* display = as_display(display_);
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
  return {x, y};
}

XPoint XProbe::size(WindowId window) {
  // Zeroed first, so a window that is gone measures 0 by 0.
  XWindowAttributes attributes{};
  XGetWindowAttributes(as_display(display_), window, &attributes);
  return {attributes.width, attributes.height};
}

std::vector<long> XProbe::frame_extents(WindowId window) {
  std::vector<long> extents;
  for (unsigned long value : long_property(as_display(display_), window, atom("_NET_FRAME_EXTENTS"), XA_CARDINAL)) {
    extents.push_back(static_cast<long>(value));
  }
  return extents;
}

bool XProbe::selection_owned(const char* name) {
  return XGetSelectionOwner(as_display(display_), atom(name)) != None;
}

bool XProbe::is_iconic(WindowId window) {
  const Atom wm_state = atom("WM_STATE");
  // The `WM_STATE` property has itself as its type; its first item is the state.
  auto values = long_property(as_display(display_), window, wm_state, wm_state);
  return !values.empty() && values.front() == IconicState;
}

XCapture XProbe::capture(WindowId window) {
  Display* display = as_display(display_);
  XCapture copy;
  XWindowAttributes attributes{};
  // XGetImage needs a viewable window, so other windows give an empty capture with width 0.
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return copy;
  XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (!image) return copy;
  copy = to_capture(image);
  XDestroyImage(image);
  return copy;
}

XCapture XProbe::capture_screen(XRect area) {
  Display* display = as_display(display_);
  // The area must lie inside the root window, or the server refuses the image and the capture is
  // empty.
  XImage* image = XGetImage(display, DefaultRootWindow(display), area.x, area.y, static_cast<unsigned>(area.width),
                            static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
  if (!image) return {};
  XCapture copy = to_capture(image);
  XDestroyImage(image);
  return copy;
}

XRect XProbe::screen() {
  const XPoint whole = size(DefaultRootWindow(as_display(display_)));
  return {0, 0, whole.x, whole.y};
}

// Looks only at the root's direct children. That is where override-redirect windows stay, since a
// window manager does not reparent them.
std::vector<XProbe::WindowId> XProbe::override_redirect_windows() {
  Display* display = as_display(display_);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  std::vector<WindowId> found;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return found;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, children[i], &attributes) && attributes.override_redirect &&
        attributes.map_state == IsViewable) {
      found.push_back(children[i]);
    }
  }
  if (children) XFree(children);
  return found;
}

std::vector<WmIcon> XProbe::wm_icons(WindowId window) {
  Display* display = as_display(display_);
  Atom actual_type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<WmIcon> icons;
  // Sizes and pixels, one image after the other: width, height, width * height pixels.
  if (XGetWindowProperty(display, window, atom("_NET_WM_ICON"), 0, 1L << 22, False, XA_CARDINAL, &actual_type,
                         &format, &count, &after, &data) == Success &&
      data && format == 32) {
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    // Each image is width, height, then width*height pixels. Items [2,2,p,p,p,p,1,1,q] give a 2x2
    // image and then a 1x1. A non-positive size, or fewer pixels left than the size needs, ends
    // the list.
    for (unsigned long at = 0; at + 2 <= count;) {
      WmIcon icon{static_cast<int>(items[at]), static_cast<int>(items[at + 1]), {}};
      const unsigned long pixels = static_cast<unsigned long>(icon.width) * icon.height;
      at += 2;
      if (icon.width <= 0 || icon.height <= 0 || at + pixels > count) break;
      // Each pixel sits in a long; the cast keeps its low 32 bits, the ARGB value.
      for (unsigned long i = 0; i < pixels; ++i) icon.argb.push_back(static_cast<std::uint32_t>(items[at + i]));
      at += pixels;
      icons.push_back(std::move(icon));
    }
  }
  if (data) XFree(data);
  return icons;
}

std::optional<std::vector<XRect>> XProbe::bounding_shape(WindowId window) {
  Display* display = as_display(display_);
  int bounding = 0, clip = 0, bx = 0, by = 0, cx = 0, cy = 0;
  unsigned bw = 0, bh = 0, cw = 0, ch = 0;
  // The bounding flag tells whether a bounding shape is set at all; an unshaped window, or a
  // failed query, gives none.
  if (!XShapeQueryExtents(display, window, &bounding, &bx, &by, &bw, &bh, &clip, &cx, &cy, &cw, &ch) || !bounding) {
    return std::nullopt;
  }
  int count = 0, ordering = 0;
  XRectangle* rectangles = XShapeGetRectangles(display, window, ShapeBounding, &count, &ordering);
  std::vector<XRect> shape;
  for (int i = 0; i < count; ++i) {
    shape.push_back({rectangles[i].x, rectangles[i].y, rectangles[i].width, rectangles[i].height});
  }
  if (rectangles) XFree(rectangles);
  return shape;
}

int XProbe::depth(WindowId window) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(as_display(display_), window, &attributes)) return 0;
  return attributes.depth;
}

void XProbe::set_screen_background(std::uint32_t rgb) {
  Display* display = as_display(display_);
  // The value is used directly as a pixel, which spells 0xRRGGBB only where the root visual's
  // masks are 0xFF0000, 0xFF00 and 0xFF.
  XSetWindowBackground(display, DefaultRootWindow(display), rgb);
  XClearWindow(display, DefaultRootWindow(display));
  XSync(display, False);
}

bool XProbe::announce_compositing_manager(bool announce) {
  Display* display = as_display(display_);
  // A selection owner must be a window, so an unmapped 1x1 window is made once and reused for
  // later calls.
  if (!selection_owner_) {
    selection_owner_ = XCreateSimpleWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, 0);
  }
  const Atom selection = atom("_NET_WM_CM_S0");
  XSetSelectionOwner(display, selection, announce ? selection_owner_ : None, CurrentTime);
  XSync(display, False);
  // Answers whether the server's owner afterwards is the one asked for: this window, or None when
  // giving the selection up.
  return XGetSelectionOwner(display, selection) == (announce ? selection_owner_ : None);
}

XProbe::WindowId XProbe::map_own_window(const std::string& title) {
  Display* display = as_display(display_);
  // A 300x200 window at 40,40 whose background pixel 0xffffff is white on a 24-bit TrueColor
  // visual.
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 40, 40, 300, 200, 0, 0, 0xffffff);
  XStoreName(display, window, title.c_str());
  XWMHints hints{};
  hints.flags = InputHint;
  // Asks the window manager to give it the keyboard focus.
  hints.input = True;
  XSetWMHints(display, window, &hints);
  XMapWindow(display, window);
  // Only ensures the server has handled the map request; under a window manager the window becomes
  // viewable once the manager maps its frame.
  XSync(display, False);
  return window;
}

void XProbe::send_to_window_manager(WindowId window, const char* message, long first, long second) {
  Display* display = as_display(display_);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = atom(message);
  event.xclient.format = 32;
  event.xclient.data.l[0] = first;
  event.xclient.data.l[1] = second;
  // Sent to the root window with both substructure masks, the way EWMH expects, so the window
  // manager, which selects SubstructureRedirect on the root, receives it.
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XSync(display, False);
}

void XProbe::activate(WindowId window) {
  // From a pager (source 2): no focus-stealing rule applies.
  send_to_window_manager(window, "_NET_ACTIVE_WINDOW", 2, CurrentTime);
}

// `_NET_CLOSE_WINDOW` takes the timestamp first and the source (2, a pager) second, the reverse of
// `_NET_ACTIVE_WINDOW`.
void XProbe::request_close(WindowId window) { send_to_window_manager(window, "_NET_CLOSE_WINDOW", CurrentTime, 2); }

// The ICCCM request to iconify: `WM_CHANGE_STATE` with IconicState as its first item.
void XProbe::minimize(WindowId window) { send_to_window_manager(window, "WM_CHANGE_STATE", IconicState, 0); }

void XProbe::press_keys(const std::vector<std::string>& keysym_names) {
  Display* display = as_display(display_);
  std::vector<KeyCode> codes;
  // All names are turned into keycodes before any key goes down, so no lookup falls between the
  // events.
  for (const auto& name : keysym_names) codes.push_back(XKeysymToKeycode(display, XStringToKeysym(name.c_str())));
  for (KeyCode code : codes) XTestFakeKeyEvent(display, code, True, CurrentTime);
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(display, *it, False, CurrentTime);
  // Every press and release is queued and flushed by this single sync, so the keys reach the
  // server with no pause between them.
  XSync(display, False);
}

namespace {

// Fingers do not land on two keys in the same millisecond.
constexpr std::chrono::milliseconds kBetweenFingers{8};

// Syncs after the single event, so each key change is its own round trip, unlike press_keys.
void fake_key(Display* display, const std::string& keysym_name, bool down) {
  XTestFakeKeyEvent(display, XKeysymToKeycode(display, XStringToKeysym(keysym_name.c_str())), down ? True : False,
                    CurrentTime);
  XSync(display, False);
}

}  // namespace

void XProbe::hold_keys(const std::vector<std::string>& keysym_names, std::chrono::milliseconds hold,
                       std::chrono::milliseconds linger) {
  keys_down(keysym_names);
  std::this_thread::sleep_for(hold);
  keys_up(keysym_names, linger);
}

void XProbe::keys_down(const std::vector<std::string>& keysym_names) {
  for (std::size_t i = 0; i < keysym_names.size(); ++i) {
    // The first key goes down at once; each later one waits kBetweenFingers, so three keys spread
    // over 16 ms.
    if (i > 0) std::this_thread::sleep_for(kBetweenFingers);
    fake_key(as_display(display_), keysym_names[i], true);
  }
}

void XProbe::keys_up(const std::vector<std::string>& keysym_names, std::chrono::milliseconds linger) {
  if (keysym_names.empty()) return;
  fake_key(as_display(display_), keysym_names.back(), false);
  std::this_thread::sleep_for(linger);
  // Walks from the next-to-last key down to the first. For [Control, Alt, t]: t goes up, linger
  // passes, Alt goes up at once (1+2 is not below 3), then Control after 8 ms.
  for (std::size_t i = keysym_names.size() - 1; i-- > 0;) {
    if (i + 2 < keysym_names.size()) std::this_thread::sleep_for(kBetweenFingers);
    fake_key(as_display(display_), keysym_names[i], false);
  }
}

bool XProbe::key_down(const std::string& keysym_name) {
  Display* display = as_display(display_);
  char keys[32] = {};
  // The 32 bytes hold one bit per keycode: keycode 50 is bit 2 of byte 6.
  XQueryKeymap(display, keys);
  const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(keysym_name.c_str()));
  // A keysym with no keycode gives code 0 and answers false.
  return code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0;
}

void XProbe::move_pointer(XPoint to) {
  Display* display = as_display(display_);
  // Screen -1 means the pointer's current screen; the point is in root coordinates.
  XTestFakeMotionEvent(display, -1, to.x, to.y, CurrentTime);
  XSync(display, False);
}

void XProbe::click(XPoint at) {
  Display* display = as_display(display_);
  move_pointer(at);
  // Press and release follow at once, with no gap, at the point the pointer was moved to.
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
}

void XProbe::press_button(bool down) {
  Display* display = as_display(display_);
  XTestFakeButtonEvent(display, 1, down ? True : False, CurrentTime);
  XSync(display, False);
}

namespace {

// The error handler is a captureless lambda turned into a function pointer, so the outcome can
// only leave it through a variable like this one.
std::atomic<bool> grab_refused{false};

unsigned int modifier_mask(const std::vector<std::string>& modifiers) {
  unsigned int mask = 0;
  for (const auto& name : modifiers) {
    // Unknown names add nothing. Alt is taken as Mod1 and Super as Mod4.
    if (name == "Control") mask |= ControlMask;
    if (name == "Alt") mask |= Mod1Mask;
    if (name == "Shift") mask |= ShiftMask;
    if (name == "Super") mask |= Mod4Mask;
  }
  return mask;
}

}  // namespace

namespace {

// Grabs the key combination on the root window: false when another client holds it, which the server
// answers with BadAccess, coming as an error. With `keep` false a grab taken is let go at once.
bool grab_key(Display* display, const std::vector<std::string>& modifiers, const std::string& keysym_name,
              bool keep) {
  const Window root = DefaultRootWindow(display);
  const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(keysym_name.c_str()));
  if (code == 0) return false;
  const unsigned int mask = modifier_mask(modifiers);
  // Flushes earlier requests first, so their errors reach the previous handler and are not
  // mistaken for a refusal.
  XSync(display, False);
  grab_refused = false;
  auto* before = XSetErrorHandler(+[](Display*, XErrorEvent* error) {
    if (error->error_code == BadAccess) grab_refused = true;
    return 0;
  });
  // Only this exact modifier set is grabbed: a grab held under another set, such as with Num Lock
  // added, does not conflict.
  XGrabKey(display, code, mask, root, False, GrabModeAsync, GrabModeAsync);
  // The sync makes any BadAccess arrive while the counting handler is still installed.
  XSync(display, False);
  const bool refused = grab_refused;
  if (!refused && !keep) XUngrabKey(display, code, mask, root);
  // The ungrab's possible errors are drained before the previous handler comes back.
  XSync(display, False);
  XSetErrorHandler(before);
  return !refused;
}

}  // namespace

bool XProbe::key_grabbed_elsewhere(const std::vector<std::string>& modifiers, const std::string& keysym_name) {
  Display* display = as_display(display_);
  // Checked here because grab_key's false for a key with no keycode would otherwise read as
  // grabbed elsewhere.
  if (XKeysymToKeycode(display, XStringToKeysym(keysym_name.c_str())) == 0) return false;
  return !grab_key(display, modifiers, keysym_name, false);
}

bool XProbe::hold_key_grab(const std::vector<std::string>& modifiers, const std::string& keysym_name) {
  return grab_key(as_display(display_), modifiers, keysym_name, true);
}

bool XProbe::has_keyboard_focus(WindowId window) {
  Display* display = as_display(display_);
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  // The toolkit may give the focus to a window inside its top-level one.
  for (Window at = focus; at != None && at != PointerRoot;) {
    if (at == window) return true;
    Window root = None, parent = None, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, at, &root, &parent, &children, &count)) return false;
    if (children) XFree(children);
    // Stops once the top-level or its frame is checked, without climbing to the root itself.
    if (parent == root) return false;
    at = parent;
  }
  return false;
}

bool XProbe::input_free() {
  Display* display = as_display(display_);
  const Window root = DefaultRootWindow(display);
  // A grab at CurrentTime fails with AlreadyGrabbed while another client holds the keyboard. One
  // taken is let go at once, before the pointer is tried.
  const bool keyboard = XGrabKeyboard(display, root, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
  if (keyboard) XUngrabKeyboard(display, CurrentTime);
  const bool pointer =
      XGrabPointer(display, root, False, 0, GrabModeAsync, GrabModeAsync, None, None, CurrentTime) == GrabSuccess;
  if (pointer) XUngrabPointer(display, CurrentTime);
  XSync(display, False);
  return keyboard && pointer;
}

XCapture::Pixel XCapture::at(int x, int y) const {
  // Outside the image the pixel is black.
  if (x < 0 || y < 0 || x >= width || y >= height) return {};
  // Three bytes a pixel, row by row: in a 4-wide image, (1,2) starts at byte (2*4+1)*3 = 27.
  const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
  return {rgb[at], rgb[at + 1], rgb[at + 2]};
}

bool XCapture::write_png(const std::string& path) const {
  if (width <= 0 || height <= 0) return false;
  // The pixbuf wraps rgb with no alpha and a row stride of width*3. With no destroy function it
  // never frees the bytes, so it must be unreferenced before they go.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, width, height, width * 3,
                                               nullptr, nullptr);
  const bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  return saved;
}

bool XCapture::write_ppm(const std::string& path) const {
  std::ofstream out(path, std::ios::binary);
  // A binary PPM: the P6 header with a maximum of 255, then the raw RGB bytes. The result is the
  // stream's state, false when the file could not be opened or written.
  out << "P6\n" << width << " " << height << "\n255\n";
  out.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
  return static_cast<bool>(out);
}

}  // namespace kestro::testing
