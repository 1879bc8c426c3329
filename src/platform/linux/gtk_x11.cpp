/*
 * Thin wrappers over GDK's X11 backend and Xlib. Each one first checks that the GDK object is
 * non-null and belongs to X11, and otherwise returns a neutral value (0, GDK_CURRENT_TIME, true)
 * or does nothing. The shape setter copies a cairo region into X rectangles and replaces the
 * window's bounding shape.
 */
#include "platform/linux/gtk_x11.hpp"

#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include <vector>

namespace kestro::platform::gtk {

void x11_init_threads() { XInitThreads(); }

std::uint64_t x11_window_id(GdkWindow* window) {
  if (!window || !GDK_IS_X11_WINDOW(window)) return 0;
  return gdk_x11_window_get_xid(window);
}

std::uint32_t x11_server_time(GdkWindow* window) {
  if (!window || !GDK_IS_X11_WINDOW(window)) return GDK_CURRENT_TIME;
  return gdk_x11_get_server_time(window);
}

bool x11_window_list_kept(GdkScreen* screen) {
  if (!screen || !GDK_IS_X11_SCREEN(screen)) return true;
  return gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_CLIENT_LIST"));
}

void x11_set_bounding_shape(GdkWindow* window, const cairo_region_t* shape) {
  if (!window || !GDK_IS_X11_WINDOW(window)) return;
  Display* display = GDK_WINDOW_XDISPLAY(window);
  int event_base = 0, error_base = 0;
  // If the server lacks the Shape extension, the window keeps whatever shape it has.
  if (!XShapeQueryExtension(display, &event_base, &error_base)) return;
  const Window xid = gdk_x11_window_get_xid(window);
  if (!shape) {
    // A None mask combined with ShapeSet removes the bounding shape entirely.
    XShapeCombineMask(display, xid, ShapeBounding, 0, 0, None, ShapeSet);
    return;
  }
  std::vector<XRectangle> rectangles;
  for (int i = 0; i < cairo_region_num_rectangles(shape); ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(shape, i, &r);
    // XRectangle has 16-bit fields, so each int from cairo is narrowed.
    rectangles.push_back({static_cast<short>(r.x), static_cast<short>(r.y), static_cast<unsigned short>(r.width),
                          static_cast<unsigned short>(r.height)});
  }
  // YXBanded promises rectangles sorted by y, then x, in bands, which is the order cairo regions
  // keep.
  XShapeCombineRectangles(display, xid, ShapeBounding, 0, 0, rectangles.data(), static_cast<int>(rectangles.size()),
                          ShapeSet, YXBanded);
}

}  // namespace kestro::platform::gtk
