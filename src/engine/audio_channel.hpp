#pragma once
// A bounded first-in first-out channel between threads. Senders never wait (`try_send`); the receiver may
// block. The channel closes for the receiver once every sender is gone and the queued items are taken;
// sends fail once the receiver is gone. The slots are allocated up front, so a send never allocates.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace kestro::engine {

enum class TrySendError { Full, Disconnected };

namespace channel_detail {

template <class T>
struct State {
  explicit State(std::size_t capacity) : slots(capacity) {}
  std::mutex mutex;
  std::condition_variable readable;
  std::vector<T> slots;
  std::size_t head = 0;
  std::size_t count = 0;
  std::size_t senders = 1;
  bool receiver_alive = true;
};

}  // namespace channel_detail

template <class T>
class ChannelSender {
 public:
  explicit ChannelSender(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}
  ChannelSender(const ChannelSender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  ChannelSender(ChannelSender&& other) noexcept : state_(std::move(other.state_)) {}
  ChannelSender& operator=(const ChannelSender&) = delete;
  ChannelSender& operator=(ChannelSender&&) = delete;
  ~ChannelSender() { reset(); }

  // Hands the item over, or gives it back with the reason it could not be queued.
  std::optional<std::pair<TrySendError, T>> try_send(T item) const {
    if (!state_) return std::pair{TrySendError::Disconnected, std::move(item)};
    std::unique_lock lock(state_->mutex);
    if (!state_->receiver_alive) return std::pair{TrySendError::Disconnected, std::move(item)};
    if (state_->count == state_->slots.size()) return std::pair{TrySendError::Full, std::move(item)};
    state_->slots[(state_->head + state_->count) % state_->slots.size()] = std::move(item);
    ++state_->count;
    lock.unlock();
    state_->readable.notify_one();
    return std::nullopt;
  }

  void reset() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      --state_->senders;
    }
    state_->readable.notify_all();
    state_.reset();
  }

 private:
  std::shared_ptr<channel_detail::State<T>> state_;
};

template <class T>
class ChannelReceiver {
 public:
  explicit ChannelReceiver(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}
  ChannelReceiver(ChannelReceiver&& other) noexcept : state_(std::move(other.state_)) {}
  ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ChannelReceiver(const ChannelReceiver&) = delete;
  ChannelReceiver& operator=(const ChannelReceiver&) = delete;
  ~ChannelReceiver() { close(); }

  // Waits for the next item; empty once the channel is closed and drained.
  std::optional<T> recv() {
    std::unique_lock lock(state_->mutex);
    state_->readable.wait(lock, [&] { return state_->count > 0 || state_->senders == 0; });
    return pop(lock);
  }

  std::optional<T> try_recv() {
    std::unique_lock lock(state_->mutex);
    return pop(lock);
  }

  std::size_t size() const {
    std::lock_guard lock(state_->mutex);
    return state_->count;
  }

 private:
  std::optional<T> pop(std::unique_lock<std::mutex>&) {
    if (state_->count == 0) return std::nullopt;
    T item = std::move(state_->slots[state_->head]);
    state_->head = (state_->head + 1) % state_->slots.size();
    --state_->count;
    return item;
  }

  void close() {
    if (!state_) return;
    auto state = std::move(state_);
    std::lock_guard lock(state->mutex);
    state->receiver_alive = false;
    // Queued items die with the receiver, not with the last sender.
    for (auto& slot : state->slots) slot = T{};
    state->count = 0;
  }

  std::shared_ptr<channel_detail::State<T>> state_;
};

template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel(std::size_t capacity) {
  auto state = std::make_shared<channel_detail::State<T>>(capacity);
  return {ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

}  // namespace kestro::engine
