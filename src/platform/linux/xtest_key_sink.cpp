#include "platform/linux/xtest_key_sink.hpp"

#include "platform/linux/x11_borrowed_keycodes.hpp"
#include "platform/linux/x11_connection_watch.hpp"
#include "platform/linux/x11_key_gate.hpp"
#include "platform/linux/x11_key_receipt.hpp"
#include "platform/linux/x11_keyboard_state.hpp"
#include "platform/linux/x11_redirectors.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// Xlib's own `Status` macro would shadow the project's result type.
#undef Status

namespace kestro::platform::x11 {

namespace {

// A spare unused for this long is given back when the next source opens, and by the sink itself, with all
// the others, once none has been used for this long.
constexpr std::chrono::milliseconds kSpareIdleTime{10000};
// How soon the idle spares are looked at again when the application has not handled their last presses.
constexpr std::chrono::seconds kIdleRecheck{1};
// How long closing waits for a source still typing.
constexpr std::chrono::seconds kCloseWait{5};

KeySym keysym_for_virtual_key(VirtualKey key) {
  switch (key) {
    case 0: return XK_a;  case 1: return XK_s;  case 2: return XK_d;  case 3: return XK_f;
    case 4: return XK_h;  case 5: return XK_g;  case 6: return XK_z;  case 7: return XK_x;
    case 8: return XK_c;  case 9: return XK_v;  case 11: return XK_b; case 12: return XK_q;
    case 13: return XK_w; case 14: return XK_e; case 15: return XK_r; case 16: return XK_y;
    case 17: return XK_t; case 31: return XK_o; case 32: return XK_u; case 34: return XK_i;
    case 35: return XK_p; case 37: return XK_l; case 38: return XK_j; case 40: return XK_k;
    case 45: return XK_n; case 46: return XK_m;
    case 18: return XK_1; case 19: return XK_2; case 20: return XK_3; case 21: return XK_4;
    case 22: return XK_6; case 23: return XK_5; case 25: return XK_9; case 26: return XK_7;
    case 28: return XK_8; case 29: return XK_0;
    case 24: return XK_equal;        case 27: return XK_minus;     case 30: return XK_bracketright;
    case 33: return XK_bracketleft;  case 39: return XK_apostrophe; case 41: return XK_semicolon;
    case 42: return XK_backslash;    case 43: return XK_comma;     case 44: return XK_slash;
    case 47: return XK_period;       case 50: return XK_grave;
    case 36: return XK_Return;       case 48: return XK_Tab;       case 49: return XK_space;
    case 51: return XK_BackSpace;    case 76: return XK_KP_Enter;
    case 123: return XK_Left;        case 124: return XK_Right;    case 125: return XK_Down;
    case 126: return XK_Up;
    case 55: return XK_Super_L;      case 56: return XK_Shift_L;   case 58: return XK_Alt_L;
    case 59: return XK_Control_L;
    case 122: return XK_F1;  case 120: return XK_F2;  case 99: return XK_F3;   case 118: return XK_F4;
    case 96: return XK_F5;   case 97: return XK_F6;   case 98: return XK_F7;   case 100: return XK_F8;
    case 101: return XK_F9;  case 109: return XK_F10; case 103: return XK_F11; case 111: return XK_F12;
    case 105: return XK_F13; case 107: return XK_F14; case 113: return XK_F15; case 106: return XK_F16;
    case 64: return XK_F17;  case 79: return XK_F18;  case 80: return XK_F19;  case 90: return XK_F20;
    default: return NoSymbol;
  }
}

// Latin-1 characters are their own keysyms; the rest use the Unicode keysym range. Line breaks and tabs
// type as the keys that produce them.
KeySym keysym_for_code_point(char32_t c) {
  if (c == U'\n' || c == U'\r') return XK_Return;
  if (c == U'\t') return XK_Tab;
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return static_cast<KeySym>(c);
  return static_cast<KeySym>(0x01000000u | c);
}

std::vector<char32_t> code_points(const std::u16string& units) {
  std::vector<char32_t> points;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      points.push_back(0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      points.push_back(0xFFFD);
    } else {
      points.push_back(unit);
    }
  }
  return points;
}

struct Stroke {
  KeyCode code = 0;
  bool shift = false;
};

// A character a borrowed keycode types (level 0 alone, level 1 with Shift), and its last press.
struct Slot {
  KeySym sym = NoSymbol;  // NoSymbol: free
  KeyPressMark last;
};

struct Spare {
  KeyCode code = 0;
  std::array<Slot, 2> levels;
};

struct SlotRef {
  std::size_t spare = 0;
  int level = 0;
  bool operator==(const SlotRef&) const = default;
};

// The characters of one delivery: the keymap changes they need first, then their presses.
struct Batch {
  std::vector<Stroke> strokes;
  std::vector<std::optional<SlotRef>> slots;  // per stroke: the borrowed slot it presses, if any
  std::vector<std::size_t> remapped;          // spares whose rows change first
  bool uses(const SlotRef& slot) const {
    return std::find(slots.begin(), slots.end(), std::optional<SlotRef>(slot)) != slots.end();
  }
};

class XTestKeySink;

// A key of ours that is down, and what was pressed for it: itself, or a redirector.
struct HeldKey {
  KeyCode key = 0;
  KeyCode pressed = 0;
};

class XTestKeySource final : public KeyEventSource {
 public:
  XTestKeySource(XTestKeySink& sink, std::unique_lock<std::mutex> lock) : sink_(sink), lock_(std::move(lock)) {}
  ~XTestKeySource() override;
  Status post(const KeyEvent& event) override;

 private:
  KeyGate& gate();
  Status press_key(KeyCode code);
  void let_go_of_held();
  std::vector<KeyCode> held_codes() const;

  XTestKeySink& sink_;
  std::unique_lock<std::mutex> lock_;
  std::vector<HeldKey> held_;  // ours, in the order they went down
  // Made with the first event; it keeps the user's keyboard state put aside until the source closes.
  std::unique_ptr<KeyGate> gate_;
};

class XTestKeySink final : public KeySink {
 public:
  explicit XTestKeySink(Display* display) : display_(display), receipt_(display, flags_) {
    watch_connection(display_, flags_);
    XDisplayKeycodes(display_, &min_code_, &max_code_);
    if (has_xkb(display_)) {
      borrowed_.emplace(display_);
      redirectors_.emplace(*borrowed_);
    }
    // Last: from here on the connection is shared with the watch, under the mutex.
    if (borrowed_) idle_watch_ = std::thread([this] { watch_idle_spares(); });
  }
  ~XTestKeySink() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!closed_) give_back_all();
      closed_ = true;
    }
    spares_used_.notify_all();
    if (idle_watch_.joinable()) idle_watch_.join();
    XCloseDisplay(display_);
    forget_connection(display_, flags_);
  }

  // Nothing once the connection broke or the sink was closed.
  std::unique_ptr<KeyEventSource> create_source() override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (closed_ || flags_.broken.load() || !load_keymap()) return nullptr;
    flags_.failed_request.store(false);
    // The keymap is the whole desktop's: keycodes borrowed long ago are given back.
    give_back_idle(kSpareIdleTime);
    if (redirectors_) redirectors_->borrow_again();
    // The source may use spares: the watch looks at them again once it has closed.
    spares_used_.notify_all();
    return std::make_unique<XTestKeySource>(*this, std::move(lock));
  }

  void close() override {
    // Tried again and again rather than with a timed lock, which the thread sanitizer cannot follow.
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    const auto deadline = std::chrono::steady_clock::now() + kCloseWait;
    while (!lock.owns_lock() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      lock.try_lock();
    }
    if (!lock.owns_lock() || closed_) return;
    give_back_all();
    closed_ = true;
    lock.unlock();
    spares_used_.notify_all();
    // The watch ends here, also in a process that never destroys its sink.
    if (idle_watch_.joinable()) idle_watch_.join();
  }

  Status type_text(const std::u16string& units, KeyGate& gate);
  std::unique_ptr<KeyGate> make_gate();
  // The focused application may have changed while the user held a key.
  void look_up_focus() { receipt_.look_up_focus(); }
  std::optional<KeyCode> code_for_key(VirtualKey key);
  // What to press for `key` with exactly the modifiers of `held` (keys of ours that are down): a
  // redirector, or the key itself when it is a modifier or no redirector is to be had.
  KeyCode key_to_press(KeyCode key, const std::vector<HeldKey>& held);
  // A redirector held down keeps its key until it is let go of.
  void hold(KeyCode pressed, bool held) {
    if (redirectors_) redirectors_->hold(pressed, held);
  }
  void press(KeyCode code, bool down, bool sync = true) {
    XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime);
    if (sync) XSync(display_, False);
  }
  void sync() { XSync(display_, False); }
  // Whether every request since the last call was carried out (call after a sync).
  bool requests_succeeded() { return !flags_.failed_request.exchange(false) && !flags_.broken.load(); }

 private:
  bool load_keymap();
  void load_modifier_map();
  bool is_borrowed(int code) const;
  std::optional<Stroke> keymap_stroke(KeySym sym) const;
  std::optional<Stroke> text_stroke(KeySym sym, const SetAsideKeyboard* aside) const;
  int levels() const { return shift_code_ != 0 ? 2 : 1; }
  Slot& slot(const SlotRef& ref) { return spares_[ref.spare].levels[static_cast<std::size_t>(ref.level)]; }
  std::optional<SlotRef> slot_holding(KeySym sym);
  std::size_t free_slots() const;
  bool make_room(std::size_t wanted);
  std::optional<SlotRef> reusable_slot(const Batch& batch);
  std::optional<SlotRef> oldest_slot(const Batch& batch);
  std::optional<std::size_t> spare_for_key(KeySym sym);
  Status deliver(Batch& batch, KeyGate& gate);
  std::size_t prepare_redirectors(const std::vector<Redirect>& targets, std::size_t from);
  void press_stroke(const Stroke& stroke, const Redirect& target);
  std::vector<KeyCode> borrowed_codes() const;
  // Nothing without XKB: text is then typed through the core keymap in whatever state the keyboard is.
  std::unique_ptr<SetAsideKeyboard> put_aside_keyboard();
  void remap(const std::vector<std::size_t>& spares);
  void give_back_idle(std::chrono::milliseconds idle);
  void give_back_all();
  bool holds_borrowed() const { return !spares_.empty() || (redirectors_ && !redirectors_->empty()); }
  std::optional<Clock::time_point> all_spares_idle_at() const;
  void watch_idle_spares();

  Display* display_;
  ConnectionFlags flags_;
  std::mutex mutex_;
  int min_code_ = 8;
  int max_code_ = 255;
  int per_code_ = 0;
  std::vector<KeySym> keymap_;  // (max - min + 1) * per_code_
  std::vector<Spare> spares_;   // the keycodes this sink has borrowed
  std::vector<KeyCode> others_; // keycodes other processes have borrowed
  KeyCode shift_code_ = 0;
  std::array<unsigned int, 256> modifier_bits_{};  // per keycode, the modifiers it sets
  std::optional<BorrowedKeycodes> borrowed_;  // none without XKB: nothing is borrowed then
  std::optional<Redirectors> redirectors_;    // as `borrowed_`
  KeyReceipt receipt_;
  bool closed_ = false;
  // Woken when a source opens and when the sink closes; waits on `mutex_`, so never while a source is open.
  std::condition_variable spares_used_;
  std::thread idle_watch_;
};

bool XTestKeySink::load_keymap() {
  const int count = max_code_ - min_code_ + 1;
  int per = 0;
  KeySym* syms = XGetKeyboardMapping(display_, static_cast<KeyCode>(min_code_), count, &per);
  if (!syms || per <= 0) {
    if (syms) XFree(syms);
    return false;
  }
  per_code_ = per;
  keymap_.assign(syms, syms + static_cast<std::size_t>(count) * static_cast<std::size_t>(per));
  XFree(syms);
  shift_code_ = XKeysymToKeycode(display_, XK_Shift_L);
  load_modifier_map();
  if (!borrowed_) return true;

  // Keycodes whose rows were given other symbols meanwhile (the keymap was replaced) are no longer ours.
  const BorrowedKeycodes::Survey survey = borrowed_->survey();
  others_ = survey.others;
  std::erase_if(spares_, [&](const Spare& spare) {
    return std::find(survey.lost.begin(), survey.lost.end(), spare.code) != survey.lost.end();
  });
  redirectors_->drop(survey.lost);
  return true;
}

void XTestKeySink::load_modifier_map() {
  modifier_bits_.fill(0);
  XModifierKeymap* map = XGetModifierMapping(display_);
  if (!map) return;
  for (int mod = 0; mod < 8; ++mod) {
    for (int i = 0; i < map->max_keypermod; ++i) {
      const KeyCode code = map->modifiermap[mod * map->max_keypermod + i];
      if (code != 0) modifier_bits_[code] |= 1u << mod;
    }
  }
  XFreeModifiermap(map);
}

std::vector<KeyCode> XTestKeySink::borrowed_codes() const {
  std::vector<KeyCode> codes = others_;
  for (const Spare& spare : spares_) codes.push_back(spare.code);
  if (redirectors_) {
    for (const KeyCode code : redirectors_->codes()) codes.push_back(code);
  }
  return codes;
}

bool XTestKeySink::is_borrowed(int code) const {
  const std::vector<KeyCode> codes = borrowed_codes();
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

std::optional<Stroke> XTestKeySink::keymap_stroke(KeySym sym) const {
  for (int level = 0; level < std::min(per_code_, 2); ++level) {
    for (int code = min_code_; code <= max_code_; ++code) {
      const std::size_t row = static_cast<std::size_t>(code - min_code_) * static_cast<std::size_t>(per_code_);
      if (keymap_[row + static_cast<std::size_t>(level)] != sym || is_borrowed(code)) continue;
      if (level == 1 && shift_code_ == 0) return std::nullopt;
      return Stroke{static_cast<KeyCode>(code), level == 1};
    }
  }
  return std::nullopt;
}

std::optional<Stroke> XTestKeySink::text_stroke(KeySym sym, const SetAsideKeyboard* aside) const {
  if (!aside) return keymap_stroke(sym);
  const std::optional<TextStroke> stroke = aside->stroke_for(sym);
  if (!stroke) return std::nullopt;
  return Stroke{stroke->code, stroke->shift};
}

std::unique_ptr<KeyGate> XTestKeySink::make_gate() {
  return std::make_unique<KeyGate>(display_, flags_, [this] { return put_aside_keyboard(); });
}

std::unique_ptr<SetAsideKeyboard> XTestKeySink::put_aside_keyboard() {
  if (!borrowed_ || flags_.broken.load()) return nullptr;
  // Borrowed keycodes change their symbols at any time: no stroke may use them.
  // What a killed process left cleared is the user's state again, before this one puts it aside.
  borrowed_->settle_locks();
  return SetAsideKeyboard::put_aside(display_, borrowed_codes(), shift_code_, &*borrowed_);
}

std::optional<SlotRef> XTestKeySink::slot_holding(KeySym sym) {
  for (std::size_t i = 0; i < spares_.size(); ++i) {
    for (int level = 0; level < levels(); ++level) {
      if (spares_[i].levels[static_cast<std::size_t>(level)].sym == sym) return SlotRef{i, level};
    }
  }
  return std::nullopt;
}

std::size_t XTestKeySink::free_slots() const {
  std::size_t count = 0;
  for (const Spare& spare : spares_) {
    for (int level = 0; level < levels(); ++level) count += spare.levels[static_cast<std::size_t>(level)].sym == NoSymbol;
  }
  return count;
}

// Borrows keycodes until `wanted` slots are free, as far as the keymap has any to spare beside the
// redirectors' share; false when there is no slot at all to type with. The last spares, or a redirector,
// go to the characters rather than none.
bool XTestKeySink::make_room(std::size_t wanted) {
  const std::size_t free = free_slots();
  if (free >= wanted || !borrowed_) return !spares_.empty();
  const auto per_spare = static_cast<std::size_t>(levels());
  const int count = static_cast<int>((wanted - free + per_spare - 1) / per_spare);
  auto borrow = [&](int leave) {
    for (const KeyCode code : borrowed_->take(count, leave)) spares_.push_back(Spare{code, {}});
  };
  borrow(std::max(0, kSparesKeptForRedirectors - static_cast<int>(redirectors_->size())));
  if (spares_.empty()) borrow(0);
  if (spares_.empty() && !redirectors_->empty()) {
    redirectors_->give_back(Clock::duration::zero(), 1);
    borrow(0);
  }
  return !spares_.empty();
}

// A free slot the batch does not use, else the least recently pressed one if its press was handled.
std::optional<SlotRef> XTestKeySink::reusable_slot(const Batch& batch) {
  for (std::size_t i = 0; i < spares_.size(); ++i) {
    for (int level = 0; level < levels(); ++level) {
      const SlotRef ref{i, level};
      if (slot(ref).sym == NoSymbol && !batch.uses(ref)) return ref;
    }
  }
  std::optional<SlotRef> oldest = oldest_slot(batch);
  if (oldest && receipt_.handled(slot(*oldest).last)) return oldest;
  return std::nullopt;
}

std::optional<SlotRef> XTestKeySink::oldest_slot(const Batch& batch) {
  std::optional<SlotRef> oldest;
  for (std::size_t i = 0; i < spares_.size(); ++i) {
    for (int level = 0; level < levels(); ++level) {
      const SlotRef ref{i, level};
      if (batch.uses(ref)) continue;
      if (!oldest || slot(ref).last.serial < slot(*oldest).last.serial) oldest = ref;
    }
  }
  return oldest;
}

Status XTestKeySink::type_text(const std::u16string& units, KeyGate& gate) {
  const std::vector<char32_t> points = code_points(units);
  // The chunk is typed whole or not at all: first make sure that every character has a way.
  std::vector<KeySym> missing;
  for (const char32_t c : points) {
    const KeySym sym = keysym_for_code_point(c);
    if (text_stroke(sym, gate.keyboard()) || slot_holding(sym)) continue;
    if (std::find(missing.begin(), missing.end(), sym) == missing.end()) missing.push_back(sym);
  }
  if (!missing.empty() && !make_room(missing.size())) return fail(kKeyEventRefused);

  receipt_.look_up_focus();
  Batch batch;
  for (const char32_t c : points) {
    const KeySym sym = keysym_for_code_point(c);
    if (std::optional<Stroke> stroke = text_stroke(sym, gate.keyboard())) {
      batch.strokes.push_back(*stroke);
      batch.slots.push_back(std::nullopt);
      continue;
    }
    std::optional<SlotRef> ref = slot_holding(sym);
    if (!ref) ref = reusable_slot(batch);
    if (!ref) {
      // Every slot is in this batch or pressed too recently: wait until the application has handled the
      // oldest press, after delivering the batch when it holds every slot.
      ref = oldest_slot(batch);
      if (!ref) {
        KESTRO_TRY(deliver(batch, gate));
        ref = oldest_slot(batch);
      }
      if (!ref) return fail(kKeyEventRefused);
      receipt_.wait_until_handled(slot(*ref).last);
    }
    if (slot(*ref).sym != sym) {
      slot(*ref).sym = sym;
      if (std::find(batch.remapped.begin(), batch.remapped.end(), ref->spare) == batch.remapped.end()) {
        batch.remapped.push_back(ref->spare);
      }
    }
    batch.strokes.push_back(Stroke{spares_[ref->spare].code, ref->level == 1});
    batch.slots.push_back(ref);
  }
  KESTRO_TRY(deliver(batch, gate));
  receipt_.ask_ahead();
  if (!requests_succeeded()) return fail(kKeyEventRefused);
  return {};
}

// Each character goes through the gate: pressed only while no key of the user's is down, and in one go
// with that check. The next character's check is the round trip that makes sure the server has this one
// before the next one is sent. The characters go in runs, each typed through redirectors that got their
// keys just before it.
Status XTestKeySink::deliver(Batch& batch, KeyGate& gate) {
  remap(batch.remapped);
  std::vector<Redirect> targets;
  for (const Stroke& stroke : batch.strokes) targets.push_back(Redirect{stroke.code, stroke.shift ? ShiftMask : 0u});
  std::size_t run_end = 0;
  for (std::size_t i = 0; i < batch.strokes.size(); ++i) {
    if (i == run_end) {
      const std::size_t run = prepare_redirectors(targets, i);
      run_end = run == 0 ? batch.strokes.size() : i + run;
    }
    const Result<bool> opened = gate.open({});
    if (!opened) {
      batch = Batch{};
      return fail(opened.error());
    }
    if (*opened) receipt_.look_up_focus();
    press_stroke(batch.strokes[i], targets[i]);
    gate.close();
    const KeyPressMark mark = receipt_.note_press();
    if (batch.slots[i]) slot(*batch.slots[i]).last = mark;
  }
  XSync(display_, False);
  batch = Batch{};
  return {};
}

// Redirectors taken from the keymap for the first time change what their rows hold, which every client
// takes in as any change of keysyms; later runs change their actions alone.
std::size_t XTestKeySink::prepare_redirectors(const std::vector<Redirect>& targets, std::size_t from) {
  if (!redirectors_) return 0;
  const std::size_t before = redirectors_->size();
  const int leave = std::max(0, kSparesKeptForCharacters - static_cast<int>(spares_.size()));
  const std::size_t run = redirectors_->prepare(targets, from, leave);
  if (redirectors_->size() > before) receipt_.note_keymap_change();
  return run;
}

// Through its redirector when it has one: then the key carries the stroke's modifiers and none of the
// user's. Shift is pressed all the same, since some toolkits (Qt) read the level from the modifiers the
// server announces, not from the key's own.
void XTestKeySink::press_stroke(const Stroke& stroke, const Redirect& target) {
  const KeyCode redirector = redirectors_ ? redirectors_->use(target) : 0;
  const KeyCode pressed = redirector != 0 ? redirector : stroke.code;
  if (stroke.shift) press(shift_code_, true, false);
  press(pressed, true, false);
  press(pressed, false, false);
  if (stroke.shift) press(shift_code_, false, false);
}

KeyCode XTestKeySink::key_to_press(KeyCode key, const std::vector<HeldKey>& held) {
  if (!redirectors_ || modifier_bits_[key] != 0) return key;
  unsigned int mods = 0;
  for (const HeldKey& down : held) mods |= modifier_bits_[down.key];
  const Redirect target{key, mods};
  if (prepare_redirectors({target}, 0) == 0) return key;
  const KeyCode redirector = redirectors_->use(target);
  return redirector != 0 ? redirector : key;
}

// One keymap change for all the spares given new characters, once every press so far is handled: a
// toolkit that is still taking in one change when the next one comes may miss the next one (Tk on a busy
// machine then typed the characters its keys had before).
void XTestKeySink::remap(const std::vector<std::size_t>& spares) {
  if (spares.empty() || !borrowed_) return;
  receipt_.wait_until_handled(receipt_.last_press());
  std::vector<BorrowedRow> rows;
  for (const std::size_t i : spares) {
    rows.push_back(BorrowedRow{spares_[i].code, {spares_[i].levels[0].sym, spares_[i].levels[1].sym}, {}});
  }
  borrowed_->set(rows);
  receipt_.note_keymap_change();
}

// A whole spare (both levels the key's own symbol), so that the key types it with any modifiers.
std::optional<std::size_t> XTestKeySink::spare_for_key(KeySym sym) {
  auto whole = [&](const Spare& s, KeySym want) { return s.levels[0].sym == want && s.levels[1].sym == want; };
  for (std::size_t i = 0; i < spares_.size(); ++i) {
    if (whole(spares_[i], sym)) return i;
  }
  for (std::size_t i = 0; i < spares_.size(); ++i) {
    if (whole(spares_[i], NoSymbol)) return i;
  }
  if (borrowed_) {
    for (const KeyCode code : borrowed_->take(1)) {
      spares_.push_back(Spare{code, {}});
      return spares_.size() - 1;
    }
  }
  std::optional<SlotRef> oldest = oldest_slot(Batch{});
  if (!oldest) return std::nullopt;
  for (Slot& level : spares_[oldest->spare].levels) receipt_.wait_until_handled(level.last);
  return oldest->spare;
}

std::optional<KeyCode> XTestKeySink::code_for_key(VirtualKey key) {
  const KeySym sym = keysym_for_virtual_key(key);
  if (sym == NoSymbol) return std::nullopt;
  if (std::optional<Stroke> stroke = keymap_stroke(sym)) return stroke->code;
  receipt_.look_up_focus();
  const std::optional<std::size_t> found = spare_for_key(sym);
  if (!found) return std::nullopt;
  Spare& spare = spares_[*found];
  if (spare.levels[0].sym != sym || spare.levels[1].sym != sym) {
    for (Slot& level : spare.levels) level.sym = sym;
    remap({*found});
  }
  const KeyPressMark mark = receipt_.note_press();
  for (Slot& level : spare.levels) level.last = mark;
  return spare.code;
}

// Gives back the spares whose every press is at least `idle` old and handled.
void XTestKeySink::give_back_idle(std::chrono::milliseconds idle) {
  const Clock::time_point now = Clock::now();
  std::vector<KeyCode> idle_codes;
  std::erase_if(spares_, [&](const Spare& spare) {
    const bool unused = std::all_of(spare.levels.begin(), spare.levels.end(), [&](const Slot& s) {
      return s.last.serial == 0 || (now - s.last.at >= idle && receipt_.handled(s.last));
    });
    if (unused) idle_codes.push_back(spare.code);
    return unused;
  });
  if (borrowed_) borrowed_->give_back(idle_codes);
  // The applications never see a redirector's own presses: nothing to wait for.
  if (redirectors_) redirectors_->give_back(idle);
}

// Restoring a row early turns its last characters into nothing: first the application handles them.
void XTestKeySink::give_back_all() {
  if (flags_.broken.load() || !holds_borrowed()) return;
  for (Spare& spare : spares_) {
    for (Slot& level : spare.levels) receipt_.wait_until_handled(level.last);
  }
  give_back_idle(std::chrono::milliseconds(0));
}

// When the last press of any spare turns idle; none without spares.
std::optional<Clock::time_point> XTestKeySink::all_spares_idle_at() const {
  if (!holds_borrowed()) return std::nullopt;
  Clock::time_point last{};
  for (const Spare& spare : spares_) {
    for (const Slot& level : spare.levels) {
      if (level.last.serial != 0) last = std::max(last, level.last.at);
    }
  }
  Clock::time_point due = last + kSpareIdleTime;
  if (redirectors_) due = std::max(due, redirectors_->idle_at(kSpareIdleTime).value_or(due));
  return due;
}

// Spares and redirectors that have gone unused for the idle time go back while this process lives, so
// that another one (a diagnostic dictation beside the application) can type what the keymap lacks. All of
// them at once, when the last one used turns idle: each keymap change makes every client on the display
// reload its keymap. Holding the mutex, the watch runs only while no source is open.
void XTestKeySink::watch_idle_spares() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!closed_ && !flags_.broken.load()) {
    const std::optional<Clock::time_point> due = all_spares_idle_at();
    if (!due) {
      spares_used_.wait(lock);
    } else if (Clock::now() < *due) {
      spares_used_.wait_until(lock, *due);
    } else {
      give_back_idle(kSpareIdleTime);
      if (holds_borrowed()) spares_used_.wait_for(lock, kIdleRecheck);
    }
  }
}

XTestKeySource::~XTestKeySource() {
  let_go_of_held();
  sink_.sync();
  gate_.reset();
}

void XTestKeySource::let_go_of_held() {
  while (!held_.empty()) {
    sink_.press(held_.back().pressed, false, false);
    sink_.hold(held_.back().pressed, false);
    held_.pop_back();
  }
}

// The gate's own keys: a redirector is down while it is, and so is the key it pressed.
std::vector<KeyCode> XTestKeySource::held_codes() const {
  std::vector<KeyCode> codes;
  for (const HeldKey& held : held_) codes.insert(codes.end(), {held.key, held.pressed});
  return codes;
}

KeyGate& XTestKeySource::gate() {
  if (!gate_) gate_ = sink_.make_gate();
  return *gate_;
}

Status XTestKeySource::post(const KeyEvent& event) {
  if (!event.text.empty()) {
    // The whole string is typed with the key-down; its key-up has nothing left to do.
    if (!event.down) return {};
    const Status typed = sink_.type_text(event.text, gate());
    if (typed || !gate().opened_before()) return typed;
    return fail(typed.error() + " after part of the text was typed");
  }
  // Keys too arrive as the engine asked for them, not in the user's locks and group.
  gate().keyboard();
  std::optional<KeyCode> code = sink_.code_for_key(event.key);
  if (!code) return fail(kKeyEventRefused);
  if (event.down) return press_key(*code);
  const auto held = std::find_if(held_.begin(), held_.end(), [&](const HeldKey& k) { return k.key == *code; });
  const KeyCode pressed = held != held_.end() ? held->pressed : *code;
  sink_.press(pressed, false);
  sink_.hold(pressed, false);
  if (held != held_.end()) held_.erase(held);
  if (!sink_.requests_succeeded()) return fail(kKeyEventRefused);
  return {};
}

// A key of the user's that goes down between our keys of one combination would carry ours: they are let
// go of while the user's keys are down, and pressed again after them, with this one. The key itself goes
// through a redirector, with the modifiers of ours that are down and no others.
Status XTestKeySource::press_key(KeyCode code) {
  const KeyCode pressed = sink_.key_to_press(code, held_);
  std::vector<HeldKey> let_go;
  const Result<bool> opened = gate().open(held_codes(), [&] {
    let_go = held_;
    let_go_of_held();
    sink_.sync();
  });
  if (!opened) return fail(opened.error());
  if (*opened) sink_.look_up_focus();
  for (const HeldKey& ours : let_go) {
    sink_.press(ours.pressed, true, false);
    sink_.hold(ours.pressed, true);
    held_.push_back(ours);
  }
  sink_.press(pressed, true, false);
  gate().close();
  sink_.sync();
  held_.push_back(HeldKey{code, pressed});
  sink_.hold(pressed, true);
  if (!sink_.requests_succeeded()) return fail(kKeyEventRefused);
  return {};
}

Display* open_display(const std::string& name) { return XOpenDisplay(name.empty() ? nullptr : name.c_str()); }

bool has_xtest(Display* display) {
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  return XTestQueryExtension(display, &event_base, &error_base, &major, &minor) == True;
}

}  // namespace

std::unique_ptr<KeySink> create_xtest_key_sink(const std::string& display_name) {
  Display* display = open_display(display_name);
  if (!display) return nullptr;
  if (!has_xtest(display)) {
    XCloseDisplay(display);
    return nullptr;
  }
  return std::make_unique<XTestKeySink>(display);
}

bool xtest_offered(const std::string& display_name) {
  Display* display = open_display(display_name);
  if (!display) return false;
  const bool offers = has_xtest(display);
  XCloseDisplay(display);
  return offers;
}

}  // namespace kestro::platform::x11
