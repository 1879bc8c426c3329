// Keys in the shell's windows: a menu item's key combination as GTK names it, and who sees a key press
// first, the page or the window's own combinations.

#include "platform/hotkey.hpp"
#include "platform/linux/gtk_shell.hpp"
#include "platform/linux/x11_keysym.hpp"

namespace kestro::platform::gtk {

Result<GdkKeys> menu_item_keys(const std::string& accelerator) {
  auto hotkey = parse_menu_item_accelerator(accelerator);
  if (!hotkey) return fail(hotkey.error());
  GdkKeys keys;
  // GDK's key values are the X keysyms.
  keys.key = static_cast<guint>(x11::keysym_for(hotkey->key));
  if (keys.key == 0) return fail("no key value for " + hotkey->key);
  int mask = 0;
  if (hotkey->modifiers & kModControl) mask |= GDK_CONTROL_MASK;
  if (hotkey->modifiers & kModAlt) mask |= GDK_MOD1_MASK;
  if (hotkey->modifiers & kModShift) mask |= GDK_SHIFT_MASK;
  if (hotkey->modifiers & kModSuper) mask |= GDK_SUPER_MASK;
  keys.modifiers = static_cast<GdkModifierType>(mask);
  return keys;
}

namespace {

// Whether the page can be given a key and answers for it: WebKit hands every key press to the page and
// gives back the ones the page leaves, but a view without its web process, or with one that does not
// answer, keeps them.
bool page_answers_keys(WindowParts& parts) {
  if (parts.destroyed || parts.page_gone || !parts.view) return false;
  if (gtk_window_get_focus(GTK_WINDOW(parts.window)) != GTK_WIDGET(parts.view)) return false;
  return webkit_web_view_get_is_web_process_responsive(parts.view);
}

}  // namespace

// GTK's own order gives a window's key combinations (Ctrl+Q) the key before the focused widget. Here the
// page has it first: a shortcut or key recorder that records takes every key, Ctrl+Q included, and only
// a key the page leaves reaches the window's combinations. The view answers the first delivery at once
// and, once the page has left the key, delivers the key again, which it then passes on: the
// combinations and the key bindings get it on that second way. Every key is handled here, since GTK's
// own handler would give the second one to the page again.
gboolean page_first_key_press(GtkWidget* widget, GdkEventKey* event, gpointer window_pointer) {
  auto* window = static_cast<GtkWindowHandle*>(window_pointer);
  if (!page_answers_keys(window->parts())) return FALSE;
  GtkWindow* gtk_window = GTK_WINDOW(widget);
  if (!gtk_window_propagate_key_event(gtk_window, event) && !gtk_window_activate_key(gtk_window, event)) {
    gtk_bindings_activate_event(G_OBJECT(widget), event);
  }
  return TRUE;
}

}  // namespace kestro::platform::gtk
