// The application's icon on every window (`_NET_WM_ICON`), for the window manager and the task lists.

#include <cstdio>

#include "platform/linux/gtk_shell.hpp"

namespace kestro::platform::gtk {
namespace {

GdkPixbuf* decode_png(std::span<const std::byte> png, std::string& error) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  GError* failure = nullptr;
  const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), &failure);
  // Closed either way; a failed write has said why already.
  const bool closed = gdk_pixbuf_loader_close(loader, written ? &failure : nullptr);
  GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf) g_object_ref(pixbuf);
  if (failure) error = failure->message;
  g_clear_error(&failure);
  g_object_unref(loader);
  return pixbuf;
}

}  // namespace

void GtkShell::set_window_icons() {
  GList* icons = nullptr;
  for (const auto& png : config_.window_icons) {
    std::string error = "not a PNG image";
    if (GdkPixbuf* pixbuf = decode_png(png, error)) {
      icons = g_list_append(icons, pixbuf);
    } else {
      std::fprintf(stderr, "desktop shell: an image of the window icon cannot be read: %s\n", error.c_str());
    }
  }
  if (!icons) return;
  // The default of every window, the ones made later included.
  gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

}  // namespace kestro::platform::gtk
