#pragma once
// The menu-bar icon on this desktop: an AppIndicator (StatusNotifierItem) with a GtkMenu exported over
// dbusmenu (inside the backend module libkestro_gtk.so).

#include "platform/linux/gtk_shell.hpp"

namespace kestro::platform::gtk {

// Main thread. Fails without a session bus. With no StatusNotifierWatcher on the bus yet the icon waits
// and registers once one appears (panels often start after the application), and again whenever the
// watcher comes back after leaving; `connected` tells which. When the bus itself goes away the process
// goes on without the icon. A host's opening of the menu reaches `on_icon_event` as a left-button
// release, the counterpart of clicking the icon where the menu is the application's own. Each image becomes
// a PNG file in `$XDG_RUNTIME_DIR/kestro/tray/` (0700), named by the SHA-256 of its bytes, because tray
// hosts cache icons by name. Template images are tinted for the desktop's theme.
Result<TrayHandles> create_indicator_tray(GtkShell& shell, TrayOptions options);

}  // namespace kestro::platform::gtk
