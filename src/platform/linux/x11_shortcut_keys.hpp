#pragma once
// The keycodes of this process's global shortcuts. A shortcut is a passive grab: from its key's press
// until that key goes up, the X server sends every key event, the ones this process synthesises included,
// to the grabbing connection instead of the focused window. Typing never presses a key while one of the
// user's is down, so it never types into a grab; it only needs to know which held key is a shortcut's to
// say so when the user holds it too long.
//
// One record for the whole process (every hotkey layer, every key sink). This header is for X11 code
// under src/platform/linux only.

namespace kestro::platform::x11 {

// A hotkey layer grabbed a key (once per registered combination) or gave a grab of it up.
void shortcut_key_grabbed(unsigned int keycode);
void shortcut_key_ungrabbed(unsigned int keycode);

// Whether some registered shortcut uses the key.
bool is_shortcut_key(unsigned int keycode);

}  // namespace kestro::platform::x11
