#include "platform/linux/x11_redirectors.hpp"

#include <algorithm>

namespace kestro::platform::x11 {
namespace {

bool contains(const std::vector<Redirect>& targets, const Redirect& target) {
  return std::find(targets.begin(), targets.end(), target) != targets.end();
}

}  // namespace

std::size_t Redirectors::prepare(const std::vector<Redirect>& targets, std::size_t from, int leave) {
  std::vector<Redirect> wanted;
  for (std::size_t i = from; i < targets.size() && wanted.size() < kMostRedirectors; ++i) {
    if (!contains(wanted, targets[i])) wanted.push_back(targets[i]);
  }
  borrow_for(wanted.size(), leave);
  const auto capacity = static_cast<std::size_t>(std::count_if(keys_.begin(), keys_.end(), [](const Key& k) { return !k.held; }));
  if (capacity == 0) return 0;

  // The run ends before the first stroke whose key would be one too many.
  std::vector<Redirect> run;
  std::size_t end = from;
  for (; end < targets.size(); ++end) {
    if (contains(run, targets[end])) continue;
    if (run.size() == capacity) break;
    run.push_back(targets[end]);
  }
  // Keys already given stay; the others go to the redirectors the run does not need, the least recently
  // used first.
  std::vector<Redirect> unserved;
  std::vector<Key*> serving;
  for (const Redirect& target : run) {
    Key* key = key_of(target);
    if (key) {
      serving.push_back(key);
    } else {
      unserved.push_back(target);
    }
  }
  std::vector<Key*> free;
  for (Key& key : keys_) {
    if (!key.held && std::find(serving.begin(), serving.end(), &key) == serving.end()) free.push_back(&key);
  }
  std::sort(free.begin(), free.end(), [](const Key* a, const Key* b) { return a->last < b->last; });
  std::vector<BorrowedRow> rows;
  for (std::size_t i = 0; i < unserved.size(); ++i) {
    free[i]->target = unserved[i];
    rows.push_back(BorrowedRow{free[i]->code, kRedirectorSyms, unserved[i]});
  }
  borrowed_.set(rows);
  return end - from;
}

KeyCode Redirectors::use(const Redirect& target) {
  Key* key = key_of(target);
  if (!key) return 0;
  key->last = Clock::now();
  return key->code;
}

void Redirectors::hold(KeyCode code, bool held) {
  for (Key& key : keys_) {
    if (key.code == code) key.held = held;
  }
}

std::vector<KeyCode> Redirectors::codes() const {
  std::vector<KeyCode> codes;
  for (const Key& key : keys_) codes.push_back(key.code);
  return codes;
}

std::optional<Redirectors::Clock::time_point> Redirectors::idle_at(Clock::duration idle) const {
  if (keys_.empty()) return std::nullopt;
  Clock::time_point last{};
  for (const Key& key : keys_) last = std::max(last, key.last);
  return last + idle;
}

void Redirectors::give_back(Clock::duration idle, std::size_t count) {
  const Clock::time_point now = Clock::now();
  std::vector<Key*> idle_keys;
  for (Key& key : keys_) {
    if (!key.held && now - key.last >= idle) idle_keys.push_back(&key);
  }
  std::sort(idle_keys.begin(), idle_keys.end(), [](const Key* a, const Key* b) { return a->last < b->last; });
  idle_keys.resize(std::min(count, idle_keys.size()));
  std::vector<KeyCode> codes;
  for (const Key* key : idle_keys) codes.push_back(key->code);
  borrowed_.give_back(codes);
  drop(codes);
}

void Redirectors::drop(const std::vector<KeyCode>& lost) {
  std::erase_if(keys_, [&](const Key& key) { return std::find(lost.begin(), lost.end(), key.code) != lost.end(); });
}

// The first redirector that is not held and presses `target`.
Redirectors::Key* Redirectors::key_of(const Redirect& target) {
  for (Key& key : keys_) {
    if (!key.held && key.target == target) return &key;
  }
  return nullptr;
}

// Each borrowing reads the keymap: one that came short is not tried again for every run.
void Redirectors::borrow_for(std::size_t wanted, int leave) {
  if (keys_.size() >= wanted || !may_borrow_) return;
  const std::size_t asked = wanted - keys_.size();
  const std::vector<KeyCode> taken = borrowed_.take(static_cast<int>(asked), leave);
  for (const KeyCode code : taken) keys_.push_back(Key{code, std::nullopt, Clock::time_point{}, false});
  if (taken.size() < asked) may_borrow_ = false;
}

}  // namespace kestro::platform::x11
