#pragma once
// A mutex that remembers a holder that failed half-way. C++ mutexes do not do this by themselves: a guard
// released while an exception unwinds through it marks the lock poisoned, and every later attempt to take
// it sees the mark, so half-changed state is never used silently.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace kestro {

template <class T>
class PoisonLock {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)),
          exceptions_at_entry_(other.exceptions_at_entry_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ && std::uncaught_exceptions() > exceptions_at_entry_) owner_->poisoned_.store(true);
    }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }

   private:
    friend class PoisonLock;
    Guard(PoisonLock* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), exceptions_at_entry_(std::uncaught_exceptions()) {}
    PoisonLock* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
  };

  PoisonLock() = default;
  explicit PoisonLock(T value) : value_(std::move(value)) {}

  // The guard, or nothing when an earlier holder failed while holding the lock.
  std::optional<Guard> lock() { return guard_unless_poisoned(std::unique_lock<std::mutex>(mutex_)); }

  // The guard, without blocking: nothing when the lock is held elsewhere or poisoned.
  std::optional<Guard> try_lock() {
    std::unique_lock<std::mutex> held(mutex_, std::try_to_lock);
    if (!held.owns_lock()) return std::nullopt;
    return guard_unless_poisoned(std::move(held));
  }

  // For locks whose failure is fatal: stops the program with `message` when poisoned.
  Guard lock_or_die(const char* message) {
    auto guard = lock();
    if (!guard) {
      std::fprintf(stderr, "%s\n", message);
      std::fflush(stderr);
      std::abort();
    }
    return std::move(*guard);
  }

  bool is_poisoned() const { return poisoned_.load(); }
  // Tests only: marks the lock as if a holder had failed.
  void poison_for_test() { poisoned_.store(true); }

 private:
  std::optional<Guard> guard_unless_poisoned(std::unique_lock<std::mutex> held) {
    if (poisoned_.load()) return std::nullopt;
    return std::optional<Guard>(Guard(this, std::move(held)));
  }

  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace kestro
