#include "platform/linux/x11_borrowed_keycodes.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <random>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>

namespace kestro::platform::x11 {
namespace {

constexpr const char* kRecordName = "_KESTRO_BORROWED_KEYS";
// owner window, owner stamp, keycode, keysym without Shift, keysym with Shift
constexpr std::size_t kEntryValues = 5;
constexpr long kMostRecordValues = 256 * kEntryValues;  // more than there are keycodes

using Keymap = std::unique_ptr<XkbDescRec, void (*)(XkbDescPtr)>;

void free_keymap(XkbDescPtr keymap) { XkbFreeKeyboard(keymap, 0, True); }

Keymap read_keymap(Display* display) {
  return Keymap(XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd), &free_keymap);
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

// An explicit key type, so that the server does not guess one from the keysyms (a lower-case letter
// alone would get its capital on the Shift level).
void put_row(XkbDescPtr keymap, const BorrowedRow& row, XkbMapChangesRec& changes) {
  const std::array<KeySym, 2> levels = written_levels(row);
  const int groups = levels[0] == NoSymbol ? 0 : 1;
  int type = levels[1] == NoSymbol ? XkbOneLevelIndex : XkbTwoLevelIndex;
  // Emptied first: resizing a row that holds symbols would also resize its actions, which are not read.
  if (XkbChangeTypesOfKey(keymap, row.code, 0, XkbGroup1Mask, &type, nullptr) != Success) return;
  if (groups != 0) {
    if (XkbChangeTypesOfKey(keymap, row.code, groups, XkbGroup1Mask, &type, nullptr) != Success) return;
    KeySym* syms = XkbKeySymsPtr(keymap, row.code);
    syms[0] = levels[0];
    if (levels[1] != NoSymbol) syms[1] = levels[1];
  }
  // The change's keys run from the lowest to the highest row written.
  const int first = changes.num_key_syms == 0 ? row.code : std::min<int>(changes.first_key_sym, row.code);
  const int last = changes.num_key_syms == 0 ? row.code
                                             : std::max<int>(changes.first_key_sym + changes.num_key_syms - 1, row.code);
  changes.changed |= XkbKeySymsMask;
  changes.first_key_sym = static_cast<KeyCode>(first);
  changes.num_key_syms = static_cast<unsigned char>(last - first + 1);
}

}  // namespace

BorrowedKeycodes::BorrowedKeycodes(Display* display)
    : display_(display), root_(DefaultRootWindow(display)), record_atom_(XInternAtom(display, kRecordName, False)) {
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

std::vector<KeyCode> BorrowedKeycodes::take(int count) {
  std::vector<KeyCode> taken;
  change_record([&](std::vector<Entry>& entries, XkbDescPtr keymap) {
    for (int code = min_code_; code <= max_code_ && static_cast<int>(taken.size()) < count; ++code) {
      const bool recorded = std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.row.code == code; });
      if (recorded || !is_empty(keymap, static_cast<KeyCode>(code))) continue;
      taken.push_back(static_cast<KeyCode>(code));
      entries.push_back(Entry{owner_, stamp_, BorrowedRow{static_cast<KeyCode>(code), {NoSymbol, NoSymbol}}});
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
      entry->row = row;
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
      if (given) emptied.push_back(BorrowedRow{e.row.code, {NoSymbol, NoSymbol}});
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
                            BorrowedRow{static_cast<KeyCode>(values[at + 2]), {values[at + 3], values[at + 4]}}});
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
    if (mine(entry) || owner_lives(entry, top_windows)) {
      living.push_back(entry);
      continue;
    }
    const auto syms = two_levels(keymap, entry.row.code);
    if (syms && *syms == written_levels(entry.row) && !is_empty(keymap, entry.row.code)) {
      left.push_back(BorrowedRow{entry.row.code, {NoSymbol, NoSymbol}});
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

bool BorrowedKeycodes::owner_lives(const Entry& entry, const std::vector<Window>& top_windows) {
  if (std::find(top_windows.begin(), top_windows.end(), entry.owner) == top_windows.end()) return false;
  const std::vector<unsigned long> stamp = cardinals(display_, entry.owner, record_atom_);
  return stamp.size() == 1 && stamp[0] == entry.stamp;
}

// One keymap change for all of them: every client reloads its keymap at each change.
void BorrowedKeycodes::write_rows(XkbDescPtr keymap, const std::vector<BorrowedRow>& rows) {
  if (rows.empty()) return;
  XkbMapChangesRec changes{};
  for (const BorrowedRow& row : rows) put_row(keymap, row, changes);
  if (changes.changed != 0) XkbChangeMap(display_, keymap, &changes);
}

}  // namespace kestro::platform::x11
