#pragma once
// The X11 key sink: keys pressed through XTest on one display connection of its own. Part of the X11
// backend module; the core reaches it through platform/linux/x11_backend.hpp.
//
// Text and keys are posted independently of the keyboard's state: from a source's first event until it
// closes, the user's locks, group and latches are put aside (x11_keyboard_state.hpp), and each character
// goes through a key that types it in the state then in force. No key is pressed while one of the user's
// is down (x11_key_gate.hpp): typing waits for their keys to go up, a bounded time, and pauses when they
// press one in the middle of a text.
//
// For each chunk, every character the keymap lacks first gets a place on a spare keycode of its own (one
// keymap change, one sync), then each character is pressed and released. A spare keycode holds two
// characters, one of them typed with Shift; spares are borrowed from the keymap's empty keycodes as they
// are needed and recorded on the display for every other process to see (x11_borrowed_keycodes.hpp). A
// place keeps its character for later chunks and is only given another one once the application has
// handled its last press (x11_key_receipt.hpp): clients look up the current mapping when they handle an
// event, so remapping a keycode too early turns an earlier character into the new one. A chunk with a
// character that has no place at all (no spare is left) is not typed: its post fails. Spares unused for a
// while go back to the desktop, so that another process can type with them while this one lives: by
// themselves while no source is open (a thread of the sink's own watches them), else when the next source
// opens; all of them when the sink closes.
//
// Modifiers are pressed as keys (X derives the state from them; the engine's flags are not needed here),
// and a source releases every key it left down when it is destroyed.

#include <memory>
#include <string>

#include "platform/key_sink.hpp"

namespace kestro::platform::x11 {

// Nothing when the display cannot be opened or lacks XTEST. An empty name means $DISPLAY.
std::unique_ptr<KeySink> create_xtest_key_sink(const std::string& display_name);

// Whether the display can be opened and offers XTEST. An empty name means $DISPLAY.
bool xtest_offered(const std::string& display_name);

}  // namespace kestro::platform::x11
