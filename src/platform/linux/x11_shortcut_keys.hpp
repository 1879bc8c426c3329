#pragma once
// The keys of this process's shortcuts that are held down right now. A shortcut is a passive grab: from
// its key's press until that key goes up, the X server sends every key event, the ones this process
// synthesises included, to the grabbing connection instead of the focused window. Whoever types waits
// until no shortcut key is down; the hotkey layer reports the presses and releases it hands out.
//
// One record for the whole process (every hotkey layer, every key sink). This header is for X11 code
// under src/platform/linux only.

#include <chrono>

namespace kestro::platform::x11 {

// A grabbed key went down (its first press, not key repeat) or up again.
void shortcut_key_pressed();
void shortcut_key_released();

// True at once when no shortcut key is down, or as soon as the last one goes up; false when one is still
// down after `bound`.
bool wait_until_shortcut_keys_up(std::chrono::milliseconds bound);

}  // namespace kestro::platform::x11
