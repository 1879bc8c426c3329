#pragma once
// The few X11 calls of the GTK shell, kept apart because Xlib's macros (Status, None, Bool) clash with
// the project's names.

#include <gdk/gdk.h>

#include <cstdint>

namespace kestro::platform::gtk {

// Must run before any other Xlib call in the process.
void x11_init_threads();
// The X window id of a realised GDK window; 0 when it is not an X11 window.
std::uint64_t x11_window_id(GdkWindow* window);
// The X server's current time, for focus requests that focus-stealing prevention lets through.
std::uint32_t x11_server_time(GdkWindow* window);
// Whether a window manager keeps the list of windows that window lists and task switchers show
// (`_NET_CLIENT_LIST`); true on a screen that is not X11's.
bool x11_window_list_kept(GdkScreen* screen);
// Sets the bounding shape (X Shape extension) of a realised toplevel to `shape`, in the window's device
// pixels, or makes the window whole again with none. GDK is not asked: it sends a toplevel's new shape
// only with the next change, so the last one would never arrive.
void x11_set_bounding_shape(GdkWindow* window, const cairo_region_t* shape);

}  // namespace kestro::platform::gtk
