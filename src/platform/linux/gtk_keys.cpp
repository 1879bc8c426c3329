// Keys in the shell's windows: a menu item's key combination as GTK names it.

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

}  // namespace kestro::platform::gtk
