#pragma once
// The spare keycodes that typing borrows from the desktop's keymap, shared by every Kestro process on a
// display. A record on the root window ("_KESTRO_BORROWED_KEYS") lists each borrowed keycode with its
// owner and the two keysyms the owner gave it. A process that ends without giving its keycodes back
// (killed, crashed) therefore costs nothing: the next process that borrows finds the owner gone and the
// row still as recorded, and empties it again; a row that holds something else by then (the keymap was
// replaced) is left alone and only dropped from the record. Whoever changes the record or the rows it
// names does so with the server grabbed, so that two processes never take the same keycode.
//
// The owner is a window of the borrowing connection, which the server destroys with the connection
// however the process ends, marked with a random stamp: the server hands the ids of a connection that has
// gone to the next one, so a later window of the same id is no proof that the owner lives.
//
// This header is for X11 code under src/platform/linux only.

#include <array>
#include <cstdint>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace kestro::platform::x11 {

// A borrowed keycode and what it types without and with Shift (NoSymbol: nothing yet).
struct BorrowedRow {
  KeyCode code = 0;
  std::array<KeySym, 2> syms{NoSymbol, NoSymbol};
  bool operator==(const BorrowedRow&) const = default;
};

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
  // rows that owners which have gone left as recorded. Their rows stay empty until `set`.
  std::vector<KeyCode> take(int count);
  // Gives borrowed rows their keysyms, in the keymap (one change) and in the record.
  void set(const std::vector<BorrowedRow>& rows);
  // Empties the rows and drops them from the record.
  void give_back(const std::vector<KeyCode>& codes);
  // Drops keycodes from the record and leaves their rows as they are (they hold someone else's keysyms).
  void forget(const std::vector<KeyCode>& codes);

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
  bool owner_lives(const Entry& entry, const std::vector<Window>& top_windows);
  void write_rows(XkbDescPtr keymap, const std::vector<BorrowedRow>& rows);
  template <class Change>
  void change_record(Change&& change);

  Display* display_;
  Window root_;
  Atom record_atom_;
  Window owner_ = 0;
  unsigned long stamp_ = 0;
  int min_code_ = 8;
  int max_code_ = 255;
};

}  // namespace kestro::platform::x11
