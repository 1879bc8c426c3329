#include "platform/linux/gtk_x11.hpp"

#include <gdk/gdkx.h>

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

}  // namespace kestro::platform::gtk
