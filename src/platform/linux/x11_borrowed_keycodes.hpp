#pragma once
// The spare keycodes that typing borrows from the desktop's keymap, shared by every Kestro process on a
// display. A record on the root window ("_KESTRO_BORROWED_KEYS") lists each borrowed keycode with its
// owner and the two keysyms the owner gave it. A process that ends without giving its keycodes back
// (killed, crashed) therefore costs nothing: the next process that borrows finds the owner gone and the
// row still as recorded, and empties it again; a row that holds something else by then (the keymap was
// replaced) is left alone and only dropped from the record. Whoever changes the record or the rows it
// names does so with the server grabbed, so that two processes never take the same keycode.
//
// A keycode borrowed as a redirector (x11_redirectors.hpp) holds VoidSymbol, so that no other program
// takes it for an empty one, and an XKB action that presses another key in its place; emptying a row
// takes its action away too.
//
// Typing also puts the user's locks aside (x11_keyboard_state.hpp). While it does, what it found is
// recorded the same way, in "_KESTRO_SET_ASIDE_LOCKS" (owner, stamp, locked modifiers, locked group), so
// that the next process sets back the Caps Lock or the layout group that a killed one left cleared.
//
// The owner is a window of the borrowing connection, which the server destroys with the connection
// however the process ends, marked with a random stamp: the server hands the ids of a connection that has
// gone to the next one, so a later window of the same id is no proof that the owner lives.
//
// This header is for X11 code under src/platform/linux only.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace kestro::platform::x11 {

// The key a redirector presses in its place, with exactly these modifiers (an X modifier mask).
struct Redirect {
  KeyCode to = 0;
  unsigned int mods = 0;
  bool operator==(const Redirect&) const = default;
};

// A borrowed keycode and what it types without and with Shift (NoSymbol: nothing yet), or the key it
// presses instead.
struct BorrowedRow {
  KeyCode code = 0;
  std::array<KeySym, 2> syms{NoSymbol, NoSymbol};
  std::optional<Redirect> redirect;
  bool operator==(const BorrowedRow&) const = default;
};

// What a redirector's row holds besides its action.
inline constexpr std::array<KeySym, 2> kRedirectorSyms{XK_VoidSymbol, NoSymbol};

class BorrowedKeycodes {
 public:
  // Makes the owner window on `display`, which must offer XKB.
  explicit BorrowedKeycodes(Display* display);
  BorrowedKeycodes(const BorrowedKeycodes&) = delete;
  BorrowedKeycodes& operator=(const BorrowedKeycodes&) = delete;

  struct Survey {
    std::vector<KeyCode> others;  // borrowed by other processes that live
    std::vector<KeyCode> lost;    // ours, but their rows hold other symbols now: dropped from the record
  };
  // What the record says now, after emptying the rows that owners which have gone left as recorded.
  Survey survey();
  // Takes up to `count` keycodes that no living owner holds and whose rows are empty, after emptying the
  // rows that owners which have gone left as recorded, leaving at least `leave` such keycodes untaken.
  // Their rows stay empty until `set`.
  std::vector<KeyCode> take(int count, int leave = 0);
  // Gives borrowed rows their keysyms and actions, in the keymap (one change) and in the record.
  void set(const std::vector<BorrowedRow>& rows);
  // Empties the rows and drops them from the record.
  void give_back(const std::vector<KeyCode>& codes);
  // Drops keycodes from the record and leaves their rows as they are (they hold someone else's keysyms).
  void forget(const std::vector<KeyCode>& codes);

  // The user's locked modifiers and group, as this process finds them before it clears them to type.
  void note_locks(unsigned int locked_mods, int locked_group);
  // Drops this process's entry (once it has set its locks back, or before it notes them again), and sets
  // back what owners that have gone left cleared, once no other process that lives is typing.
  void settle_locks();

 private:
  struct Entry {
    unsigned long owner = 0;
    unsigned long stamp = 0;
    BorrowedRow row;
    bool operator==(const Entry&) const = default;
  };

  // The server gives a new connection the window ids of one that has gone: the stamp tells them apart.
  bool mine(const Entry& entry) const { return entry.owner == owner_ && entry.stamp == stamp_; }
  std::vector<Entry> read_record();
  void write_record(const std::vector<Entry>& entries);
  std::vector<Entry> living_entries(const std::vector<Entry>& entries, XkbDescPtr keymap);
  std::vector<Window> children_of_root();
  bool owner_lives(unsigned long owner, unsigned long stamp, const std::vector<Window>& top_windows);
  template <class Change>
  void change_locks(bool settle, Change&& change);
  void write_rows(XkbDescPtr keymap, const std::vector<BorrowedRow>& rows);
  template <class Change>
  void change_record(Change&& change);

  Display* display_;
  Window root_;
  Atom record_atom_;
  Atom locks_atom_;
  Window owner_ = 0;
  unsigned long stamp_ = 0;
  int min_code_ = 8;
  int max_code_ = 255;
};

}  // namespace kestro::platform::x11
