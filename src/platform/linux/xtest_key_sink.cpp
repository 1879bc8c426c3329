#include "platform/linux/xtest_key_sink.hpp"

#include "platform/linux/x11_connection_watch.hpp"
#include "platform/linux/x11_keyboard_state.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace kestro::platform::x11 {

namespace {

using Clock = std::chrono::steady_clock;

// How long a spare keeps its character after its last press before it may be given another one.
constexpr std::chrono::milliseconds kSpareSettleTime{50};
// A spare unused for this long is emptied again when the next source opens.
constexpr std::chrono::milliseconds kSpareIdleTime{10000};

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

struct Spare {
  KeyCode code = 0;
  KeySym sym = NoSymbol;  // NoSymbol: free
  Clock::time_point last_press{};
};

class XTestKeySink;

class XTestKeySource final : public KeyEventSource {
 public:
  XTestKeySource(XTestKeySink& sink, std::unique_lock<std::mutex> lock) : sink_(sink), lock_(std::move(lock)) {}
  ~XTestKeySource() override;
  bool post(const KeyEvent& event) override;

 private:
  XTestKeySink& sink_;
  std::unique_lock<std::mutex> lock_;
  std::vector<KeyCode> held_;
  // The user's keyboard state, put aside from the first event until the source closes.
  std::unique_ptr<SetAsideKeyboard> aside_;
  bool aside_tried_ = false;
};

class XTestKeySink final : public KeySink {
 public:
  explicit XTestKeySink(Display* display) : display_(display) {
    watch_connection(display_, flags_);
    XDisplayKeycodes(display_, &min_code_, &max_code_);
    xkb_ = has_xkb(display_);
  }
  ~XTestKeySink() override {
    if (!flags_.broken.load()) restore_spares(std::chrono::milliseconds(0));
    XCloseDisplay(display_);
    forget_connection(display_, flags_);
  }

  // Nothing once the connection broke.
  std::unique_ptr<KeyEventSource> create_source() override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (flags_.broken.load() || !load_keymap()) return nullptr;
    flags_.failed_request.store(false);
    // The keymap is the whole desktop's: characters given out long ago are taken back.
    restore_spares(kSpareIdleTime);
    return std::make_unique<XTestKeySource>(*this, std::move(lock));
  }

  bool type_text(const std::u16string& units, const SetAsideKeyboard* aside);
  // Nothing without XKB: text is then typed through the core keymap in whatever state the keyboard is.
  std::unique_ptr<SetAsideKeyboard> put_aside_keyboard();
  std::optional<KeyCode> code_for_key(VirtualKey key);
  void press(KeyCode code, bool down, bool sync = true) {
    XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime);
    if (sync) XSync(display_, False);
  }
  // Whether every request since the last call was carried out (call after a sync).
  bool requests_succeeded() { return !flags_.failed_request.exchange(false) && !flags_.broken.load(); }

 private:
  bool load_keymap();
  std::optional<Stroke> keymap_stroke(KeySym sym) const;
  std::optional<Stroke> text_stroke(KeySym sym, const SetAsideKeyboard* aside) const;
  Spare* spare_holding(KeySym sym);
  Spare* reusable_spare(const std::vector<KeyCode>& in_batch, bool wait);
  void remap(const std::vector<Spare*>& spares);
  void type_batch(std::vector<Stroke>& batch, std::vector<Spare*>& remaps);
  void restore_spares(std::chrono::milliseconds idle);

  Display* display_;
  ConnectionFlags flags_;
  std::mutex mutex_;
  int min_code_ = 8;
  int max_code_ = 255;
  int per_code_ = 0;
  std::vector<KeySym> keymap_;  // (max - min + 1) * per_code_
  std::vector<Spare> spares_;
  KeyCode shift_code_ = 0;
  bool xkb_ = false;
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

  // A spare is a keycode without symbols, or one that still holds the character we gave it. Anything
  // else (the keymap was replaced meanwhile) is no longer ours.
  std::vector<Spare> spares;
  for (int code = min_code_; code <= max_code_; ++code) {
    const KeySym* row = &keymap_[static_cast<std::size_t>(code - min_code_) * static_cast<std::size_t>(per_code_)];
    const bool empty = std::all_of(row, row + per_code_, [](KeySym s) { return s == NoSymbol; });
    auto known = std::find_if(spares_.begin(), spares_.end(), [&](const Spare& s) { return s.code == code; });
    if (known != spares_.end() && known->sym != NoSymbol && row[0] == known->sym) spares.push_back(*known);
    else if (empty) spares.push_back(Spare{static_cast<KeyCode>(code), NoSymbol, {}});
  }
  spares_ = std::move(spares);
  shift_code_ = XKeysymToKeycode(display_, XK_Shift_L);
  return true;
}

std::optional<Stroke> XTestKeySink::keymap_stroke(KeySym sym) const {
  for (int level = 0; level < std::min(per_code_, 2); ++level) {
    for (int code = min_code_; code <= max_code_; ++code) {
      const std::size_t row = static_cast<std::size_t>(code - min_code_) * static_cast<std::size_t>(per_code_);
      if (keymap_[row + static_cast<std::size_t>(level)] != sym) continue;
      if (std::any_of(spares_.begin(), spares_.end(), [&](const Spare& s) { return s.code == code; })) continue;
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

std::unique_ptr<SetAsideKeyboard> XTestKeySink::put_aside_keyboard() {
  if (!xkb_ || flags_.broken.load()) return nullptr;
  std::vector<KeyCode> spare_codes;
  for (const Spare& spare : spares_) spare_codes.push_back(spare.code);
  return SetAsideKeyboard::put_aside(display_, spare_codes, shift_code_);
}

Spare* XTestKeySink::spare_holding(KeySym sym) {
  auto it = std::find_if(spares_.begin(), spares_.end(), [&](const Spare& s) { return s.sym == sym; });
  return it == spares_.end() ? nullptr : &*it;
}

// A free spare, else the one pressed longest ago that the current batch does not use, provided it has
// settled; with `wait`, sleeps until it has.
Spare* XTestKeySink::reusable_spare(const std::vector<KeyCode>& in_batch, bool wait) {
  Spare* oldest = nullptr;
  for (Spare& spare : spares_) {
    if (std::find(in_batch.begin(), in_batch.end(), spare.code) != in_batch.end()) continue;
    if (spare.sym == NoSymbol) return &spare;
    if (!oldest || spare.last_press < oldest->last_press) oldest = &spare;
  }
  if (!oldest) return nullptr;
  const Clock::time_point settled = oldest->last_press + kSpareSettleTime;
  if (Clock::now() >= settled) return oldest;
  if (!wait) return nullptr;
  std::this_thread::sleep_until(settled);
  return oldest;
}

// One keymap change over the range of the remapped spares, then one sync.
void XTestKeySink::remap(const std::vector<Spare*>& spares) {
  if (spares.empty()) return;
  int low = max_code_;
  int high = min_code_;
  for (const Spare* spare : spares) {
    low = std::min(low, static_cast<int>(spare->code));
    high = std::max(high, static_cast<int>(spare->code));
  }
  const std::size_t per = static_cast<std::size_t>(per_code_);
  for (const Spare* spare : spares) {
    KeySym* row = &keymap_[static_cast<std::size_t>(spare->code - min_code_) * per];
    std::fill(row, row + per, NoSymbol);
    row[0] = spare->sym;
    if (per > 1) row[1] = spare->sym;  // the same character with and without Shift
  }
  XChangeKeyboardMapping(display_, low, per_code_, &keymap_[static_cast<std::size_t>(low - min_code_) * per],
                         high - low + 1);
  XSync(display_, False);
}

void XTestKeySink::type_batch(std::vector<Stroke>& batch, std::vector<Spare*>& remaps) {
  remap(remaps);
  remaps.clear();
  for (const Stroke& stroke : batch) {
    // One round trip per character: the server has it before the next one is sent.
    if (stroke.shift) press(shift_code_, true, false);
    press(stroke.code, true, false);
    press(stroke.code, false, !stroke.shift);
    if (stroke.shift) press(shift_code_, false);
    for (Spare& spare : spares_) {
      if (spare.code == stroke.code) spare.last_press = Clock::now();
    }
  }
  batch.clear();
}

bool XTestKeySink::type_text(const std::u16string& units, const SetAsideKeyboard* aside) {
  std::vector<Stroke> batch;
  std::vector<Spare*> remaps;
  std::vector<KeyCode> batch_spares;
  for (const char32_t c : code_points(units)) {
    const KeySym sym = keysym_for_code_point(c);
    if (std::optional<Stroke> stroke = text_stroke(sym, aside)) {
      batch.push_back(*stroke);
      continue;
    }
    Spare* spare = spare_holding(sym);
    if (!spare) spare = reusable_spare(batch_spares, false);
    if (!spare) {
      // Every spare is in this batch or pressed a moment ago: deliver what is collected, then wait for one.
      type_batch(batch, remaps);
      batch_spares.clear();
      spare = reusable_spare(batch_spares, true);
      if (!spare) return false;  // the keymap has no spare keycode at all
    }
    if (spare->sym != sym) {
      spare->sym = sym;
      remaps.push_back(spare);
    }
    batch_spares.push_back(spare->code);
    batch.push_back(Stroke{spare->code, false});
  }
  type_batch(batch, remaps);
  return requests_succeeded();
}

std::optional<KeyCode> XTestKeySink::code_for_key(VirtualKey key) {
  const KeySym sym = keysym_for_virtual_key(key);
  if (sym == NoSymbol) return std::nullopt;
  if (std::optional<Stroke> stroke = keymap_stroke(sym)) return stroke->code;
  Spare* spare = spare_holding(sym);
  if (!spare) spare = reusable_spare({}, true);
  if (!spare) return std::nullopt;
  if (spare->sym != sym) {
    spare->sym = sym;
    remap({spare});
  }
  spare->last_press = Clock::now();
  return spare->code;
}

// Empties the spares idle for at least `idle` (all of them with zero), after giving clients the time to
// look up the last characters typed with them.
void XTestKeySink::restore_spares(std::chrono::milliseconds idle) {
  const Clock::time_point now = Clock::now();
  std::vector<Spare*> restored;
  for (Spare& spare : spares_) {
    if (spare.sym != NoSymbol && now - spare.last_press >= idle) restored.push_back(&spare);
  }
  if (restored.empty()) return;
  if (idle < kSpareSettleTime) std::this_thread::sleep_for(kSpareSettleTime);
  for (Spare* spare : restored) spare->sym = NoSymbol;
  remap(restored);
}

XTestKeySource::~XTestKeySource() {
  while (!held_.empty()) {
    sink_.press(held_.back(), false);
    held_.pop_back();
  }
  aside_.reset();
}

bool XTestKeySource::post(const KeyEvent& event) {
  // Keys too arrive as the engine asked for them, not with the modifiers the user still holds.
  if (!aside_tried_) {
    aside_tried_ = true;
    aside_ = sink_.put_aside_keyboard();
  }
  if (!event.text.empty()) {
    // The whole string is typed with the key-down; its key-up has nothing left to do.
    if (!event.down) return true;
    return sink_.type_text(event.text, aside_.get());
  }
  std::optional<KeyCode> code = sink_.code_for_key(event.key);
  if (!code) return false;
  sink_.press(*code, event.down);
  if (!sink_.requests_succeeded()) return false;
  if (event.down) held_.push_back(*code);
  else std::erase(held_, *code);
  return true;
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
