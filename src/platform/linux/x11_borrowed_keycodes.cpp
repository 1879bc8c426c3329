#include "platform/linux/x11_borrowed_keycodes.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <random>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>

namespace kestro::platform::x11 {
namespace {

constexpr const char* kRecordName = "_KESTRO_BORROWED_KEYS";
constexpr const char* kLocksRecordName = "_KESTRO_SET_ASIDE_LOCKS";
// owner window, owner stamp, locked modifiers, locked group
constexpr std::size_t kLocksEntryValues = 4;
// owner window, owner stamp, keycode, keysym without Shift, keysym with Shift
constexpr std::size_t kEntryValues = 5;
constexpr long kMostRecordValues = 256 * kEntryValues;  // more than there are keycodes

using Keymap = std::unique_ptr<XkbDescRec, void (*)(XkbDescPtr)>;

void free_keymap(XkbDescPtr keymap) { XkbFreeKeyboard(keymap, 0, True); }

Keymap read_keymap(Display* display) {
  constexpr unsigned int kParts = XkbKeyTypesMask | XkbKeySymsMask | XkbKeyActionsMask | XkbExplicitComponentsMask;
  return Keymap(XkbGetMap(display, kParts, XkbUseCoreKbd), &free_keymap);
}

std::vector<unsigned long> cardinals(Display* display, Window window, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> values;
  if (XGetWindowProperty(display, window, property, 0, kMostRecordValues, False, XA_CARDINAL, &type, &format,
                         &count, &after, &data) == Success &&
      type == XA_CARDINAL && format == 32 && data) {
    // Xlib hands 32-bit items over as longs.
    const auto* items = reinterpret_cast<const long*>(data);
    for (unsigned long i = 0; i < count; ++i) values.push_back(static_cast<unsigned long>(items[i]) & 0xFFFFFFFFul);
  }
  if (data) XFree(data);
  return values;
}

void set_cardinals(Display* display, Window window, Atom property, const std::vector<unsigned long>& values) {
  std::vector<long> items(values.begin(), values.end());
  XChangeProperty(display, window, property, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(items.data()), static_cast<int>(items.size()));
}

// What the row types in its first group without and with Shift; none when it holds more than that.
std::optional<std::array<KeySym, 2>> two_levels(XkbDescPtr keymap, KeyCode code) {
  std::array<KeySym, 2> syms{NoSymbol, NoSymbol};
  const int count = XkbKeyNumSyms(keymap, code);
  const KeySym* all = XkbKeySymsPtr(keymap, code);
  for (int i = 0; i < count; ++i) {
    if (all[i] == NoSymbol) continue;
    if (XkbKeyNumGroups(keymap, code) > 1 || i > 1) return std::nullopt;
    syms[static_cast<std::size_t>(i)] = all[i];
  }
  return syms;
}

bool is_empty(XkbDescPtr keymap, KeyCode code) {
  const auto syms = two_levels(keymap, code);
  return syms && (*syms)[0] == NoSymbol && (*syms)[1] == NoSymbol;
}

// The levels a row is given: one when both keysyms are the same or one is missing, else two (the second
// with Shift).
std::array<KeySym, 2> written_levels(const BorrowedRow& row) {
  if (row.syms[0] == NoSymbol) return {row.syms[1], NoSymbol};
  if (row.syms[1] == row.syms[0]) return {row.syms[0], NoSymbol};
  return row.syms;
}

// Widens a change's range of keys, [first, first + count), to take in `code`.
void widen(unsigned char& first, unsigned char& count, KeyCode code) {
  if (count == 0) {
    first = code;
    count = 1;
    return;
  }
  const int low = std::min<int>(first, code);
  const int high = std::max<int>(first + count - 1, code);
  first = static_cast<unsigned char>(low);
  count = static_cast<unsigned char>(high - low + 1);
}

// The whole state: the server decides as it takes the press, and the user's modifiers are not ours.
XkbAction redirect_action(const Redirect& redirect) {
  XkbAction action{};
  action.redirect.type = XkbSA_RedirectKey;
  action.redirect.new_key = redirect.to;
  action.redirect.mods_mask = 0xFF;
  action.redirect.mods = static_cast<unsigned char>(redirect.mods);
  return action;
}

bool same_action(XkbDescPtr keymap, const BorrowedRow& row) {
  const unsigned char explicit_components = keymap->server->c_explicit[row.code];
  if (!row.redirect) return !XkbKeyHasActions(keymap, row.code) && explicit_components == 0;
  if (explicit_components != XkbExplicitInterpretMask || XkbKeyNumActions(keymap, row.code) != 1) return false;
  const XkbAction wanted = redirect_action(*row.redirect);
  return std::memcmp(XkbKeyActionsPtr(keymap, row.code), &wanted, sizeof wanted) == 0;
}

// A redirector's one action, kept by the server whatever its keysym says (explicit interpretation);
// every other row has none.
void put_action(XkbDescPtr keymap, const BorrowedRow& row, XkbMapChangesRec& changes) {
  if (same_action(keymap, row)) return;
  unsigned char explicit_components = 0;
  if (row.redirect && XkbKeyNumSyms(keymap, row.code) == 1) {
    XkbAction* actions = XkbResizeKeyActions(keymap, row.code, 1);
    if (actions == nullptr) return;
    actions[0] = redirect_action(*row.redirect);
    explicit_components = XkbExplicitInterpretMask;
  } else {
    keymap->server->key_acts[row.code] = 0;
  }
  keymap->server->c_explicit[row.code] = explicit_components;
  changes.changed |= XkbKeyActionsMask | XkbExplicitComponentsMask;
  widen(changes.first_key_act, changes.num_key_acts, row.code);
  widen(changes.first_key_explicit, changes.num_key_explicit, row.code);
}

// An explicit key type, so that the server does not guess one from the keysyms (a lower-case letter
// alone would get its capital on the Shift level). Rows that already hold the keysyms stay out of the
// change, since a change of keysyms makes every client on the display reload its keymap; the answer
// says whether the row's keysyms change.
bool put_syms(XkbDescPtr keymap, const BorrowedRow& row, XkbMapChangesRec& changes) {
  const std::array<KeySym, 2> levels = written_levels(row);
  if (two_levels(keymap, row.code) == levels) return false;
  const int groups = levels[0] == NoSymbol ? 0 : 1;
  int type = levels[1] == NoSymbol ? XkbOneLevelIndex : XkbTwoLevelIndex;
  // Emptied first, so that the row is sized afresh; its actions, if any, go with the change too.
  if (XkbChangeTypesOfKey(keymap, row.code, 0, XkbGroup1Mask, &type, nullptr) != Success) return false;
  if (groups != 0) {
    if (XkbChangeTypesOfKey(keymap, row.code, groups, XkbGroup1Mask, &type, nullptr) != Success) return false;
    KeySym* syms = XkbKeySymsPtr(keymap, row.code);
    syms[0] = levels[0];
    if (levels[1] != NoSymbol) syms[1] = levels[1];
  }
  changes.changed |= XkbKeySymsMask;
  widen(changes.first_key_sym, changes.num_key_syms, row.code);
  return true;
}

}  // namespace

BorrowedKeycodes::BorrowedKeycodes(Display* display)
    : display_(display),
      root_(DefaultRootWindow(display)),
      record_atom_(XInternAtom(display, kRecordName, False)),
      locks_atom_(XInternAtom(display, kLocksRecordName, False)) {
  XDisplayKeycodes(display_, &min_code_, &max_code_);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  owner_ = XCreateWindow(display_, root_, -1, -1, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                         CWOverrideRedirect, &attributes);
  stamp_ = std::random_device{}() & 0xFFFFFFFFul;
  set_cardinals(display_, owner_, record_atom_, {stamp_});
}

BorrowedKeycodes::Survey BorrowedKeycodes::survey() {
  Survey survey;
  change_record([&](std::vector<Entry>& entries, XkbDescPtr keymap) {
    std::erase_if(entries, [&](const Entry& e) {
      if (!mine(e)) {
        survey.others.push_back(e.row.code);
        return false;
      }
      const auto syms = two_levels(keymap, e.row.code);
      const bool lost = !syms || *syms != written_levels(e.row);
      if (lost) survey.lost.push_back(e.row.code);
      return lost;
    });
  });
  return survey;
}

std::vector<KeyCode> BorrowedKeycodes::take(int count, int leave) {
  std::vector<KeyCode> taken;
  change_record([&](std::vector<Entry>& entries, XkbDescPtr keymap) {
    std::vector<KeyCode> free;
    for (int code = min_code_; code <= max_code_; ++code) {
      const bool recorded = std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.row.code == code; });
      if (!recorded && is_empty(keymap, static_cast<KeyCode>(code))) free.push_back(static_cast<KeyCode>(code));
    }
    const int available = std::max(0, static_cast<int>(free.size()) - leave);
    for (int i = 0; i < std::min(count, available); ++i) {
      taken.push_back(free[static_cast<std::size_t>(i)]);
      entries.push_back(Entry{owner_, stamp_, BorrowedRow{free[static_cast<std::size_t>(i)], {NoSymbol, NoSymbol}, {}}});
    }
  });
  return taken;
}

void BorrowedKeycodes::set(const std::vector<BorrowedRow>& rows) {
  if (rows.empty()) return;
  change_record([&](std::vector<Entry>& entries, XkbDescPtr keymap) {
    std::vector<BorrowedRow> own;
    for (const BorrowedRow& row : rows) {
      auto entry = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return mine(e) && e.row.code == row.code; });
      if (entry == entries.end()) continue;  // not ours (any more)
      entry->row.syms = row.syms;  // the record holds no actions
      own.push_back(row);
    }
    write_rows(keymap, own);
  });
}

void BorrowedKeycodes::give_back(const std::vector<KeyCode>& codes) {
  if (codes.empty()) return;
  change_record([&](std::vector<Entry>& entries, XkbDescPtr keymap) {
    std::vector<BorrowedRow> emptied;
    std::erase_if(entries, [&](const Entry& e) {
      const bool given = mine(e) && std::find(codes.begin(), codes.end(), e.row.code) != codes.end();
      if (given) emptied.push_back(BorrowedRow{e.row.code, {NoSymbol, NoSymbol}, {}});
      return given;
    });
    write_rows(keymap, emptied);
  });
}

void BorrowedKeycodes::forget(const std::vector<KeyCode>& codes) {
  if (codes.empty()) return;
  change_record([&](std::vector<Entry>& entries, XkbDescPtr) {
    std::erase_if(entries, [&](const Entry& e) {
      return mine(e) && std::find(codes.begin(), codes.end(), e.row.code) != codes.end();
    });
  });
}

// The record is read, cleared of what gone owners left, changed and written back, all while no other
// client can look at it or at the keymap.
template <class Change>
void BorrowedKeycodes::change_record(Change&& change) {
  XGrabServer(display_);
  if (Keymap keymap = read_keymap(display_)) {
    const std::vector<Entry> recorded = read_record();
    std::vector<Entry> entries = living_entries(recorded, keymap.get());
    change(entries, keymap.get());
    // Every change of a root window property is announced to whoever watches the root window.
    if (entries != recorded) write_record(entries);
  }
  XUngrabServer(display_);
  XSync(display_, False);
}

std::vector<BorrowedKeycodes::Entry> BorrowedKeycodes::read_record() {
  const std::vector<unsigned long> values = cardinals(display_, root_, record_atom_);
  std::vector<Entry> entries;
  for (std::size_t at = 0; at + kEntryValues <= values.size(); at += kEntryValues) {
    if (values[at + 2] < static_cast<unsigned long>(min_code_) || values[at + 2] > static_cast<unsigned long>(max_code_)) continue;
    entries.push_back(Entry{values[at], values[at + 1],
                            BorrowedRow{static_cast<KeyCode>(values[at + 2]), {values[at + 3], values[at + 4]}, {}}});
  }
  return entries;
}

void BorrowedKeycodes::write_record(const std::vector<Entry>& entries) {
  if (entries.empty()) {
    XDeleteProperty(display_, root_, record_atom_);
    return;
  }
  std::vector<unsigned long> values;
  for (const Entry& e : entries) values.insert(values.end(), {e.owner, e.stamp, e.row.code, e.row.syms[0], e.row.syms[1]});
  set_cardinals(display_, root_, record_atom_, values);
}

// The entries of owners that still live. A gone owner's rows that still hold what it gave them are
// emptied; the others hold someone else's keysyms by now and stay as they are.
std::vector<BorrowedKeycodes::Entry> BorrowedKeycodes::living_entries(const std::vector<Entry>& entries,
                                                                      XkbDescPtr keymap) {
  std::vector<Window> top_windows;
  bool listed = false;
  std::vector<Entry> living;
  std::vector<BorrowedRow> left;
  for (const Entry& entry : entries) {
    if (!mine(entry) && !listed) {
      top_windows = children_of_root();
      listed = true;
    }
    if (mine(entry) || owner_lives(entry.owner, entry.stamp, top_windows)) {
      living.push_back(entry);
      continue;
    }
    const auto syms = two_levels(keymap, entry.row.code);
    if (syms && *syms == written_levels(entry.row) && !is_empty(keymap, entry.row.code)) {
      left.push_back(BorrowedRow{entry.row.code, {NoSymbol, NoSymbol}, {}});
    }
  }
  write_rows(keymap, left);
  return living;
}

std::vector<Window> BorrowedKeycodes::children_of_root() {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  std::vector<Window> windows;
  if (XQueryTree(display_, root_, &root, &parent, &children, &count) && children) windows.assign(children, children + count);
  if (children) XFree(children);
  return windows;
}

bool BorrowedKeycodes::owner_lives(unsigned long owner, unsigned long stamp,
                                   const std::vector<Window>& top_windows) {
  if (std::find(top_windows.begin(), top_windows.end(), owner) == top_windows.end()) return false;
  const std::vector<unsigned long> marked = cardinals(display_, owner, record_atom_);
  return marked.size() == 1 && marked[0] == stamp;
}

void BorrowedKeycodes::note_locks(unsigned int locked_mods, int locked_group) {
  change_locks(false, [&](std::vector<unsigned long>& kept) {
    kept.insert(kept.end(), {owner_, stamp_, locked_mods, static_cast<unsigned long>(locked_group)});
  });
}

void BorrowedKeycodes::settle_locks() {
  change_locks(true, [](std::vector<unsigned long>&) {});
}

// The record of locks is read without this process's entry; then `change` adds what it adds. With
// `settle`, the locks that owners which have gone left cleared are set back and their entries dropped,
// but only while no other process that lives types: it has them cleared too, and sets back at its end
// what it found, so they wait for the last one. All while no other client can look at the record.
template <class Change>
void BorrowedKeycodes::change_locks(bool settle, Change&& change) {
  XGrabServer(display_);
  const std::vector<unsigned long> recorded = cardinals(display_, root_, locks_atom_);
  std::vector<unsigned long> kept;
  std::size_t gone = 0;
  const std::vector<Window> top_windows = recorded.empty() ? std::vector<Window>{} : children_of_root();
  for (std::size_t at = 0; at + kLocksEntryValues <= recorded.size(); at += kLocksEntryValues) {
    const unsigned long owner = recorded[at], stamp = recorded[at + 1];
    if (owner == owner_ && stamp == stamp_) continue;
    if (!owner_lives(owner, stamp, top_windows)) ++gone;
    kept.insert(kept.end(), recorded.begin() + static_cast<long>(at), recorded.begin() + static_cast<long>(at + kLocksEntryValues));
  }
  if (settle && gone * kLocksEntryValues == kept.size()) {
    for (std::size_t at = 0; at < kept.size(); at += kLocksEntryValues) {
      const auto mods = static_cast<unsigned int>(kept[at + 2]);
      const auto group = static_cast<unsigned int>(kept[at + 3]);
      if (mods != 0) XkbLockModifiers(display_, XkbUseCoreKbd, mods, mods);
      if (group != 0) XkbLockGroup(display_, XkbUseCoreKbd, group);
    }
    kept.clear();
  }
  change(kept);
  if (kept != recorded) {
    if (kept.empty()) {
      XDeleteProperty(display_, root_, locks_atom_);
    } else {
      set_cardinals(display_, root_, locks_atom_, kept);
    }
  }
  XUngrabServer(display_);
  XSync(display_, False);
}

// One keymap change for all of them (every client reloads its keymap at each change), and one more for
// new redirectors' actions: the server checks a key's actions against the keysyms it holds before the
// change.
void BorrowedKeycodes::write_rows(XkbDescPtr keymap, const std::vector<BorrowedRow>& rows) {
  if (rows.empty()) return;
  XkbMapChangesRec changes{};
  std::vector<const BorrowedRow*> redirected_later;
  for (const BorrowedRow& row : rows) {
    if (put_syms(keymap, row, changes) && row.redirect) {
      keymap->server->key_acts[row.code] = 0;
      redirected_later.push_back(&row);
    } else {
      put_action(keymap, row, changes);
    }
  }
  if (changes.changed != 0) XkbChangeMap(display_, keymap, &changes);
  XkbMapChangesRec actions{};
  for (const BorrowedRow* row : redirected_later) put_action(keymap, *row, actions);
  if (actions.changed != 0) XkbChangeMap(display_, keymap, &actions);
}

}  // namespace kestro::platform::x11
