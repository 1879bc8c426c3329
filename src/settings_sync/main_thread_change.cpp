#include "settings_sync/main_thread_change.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "settings_sync/handler.hpp"

namespace kestro::settings_sync {
namespace {

// A channel with room for one answer. The sending end closes it when it goes away unsent, so the waiter
// can tell a dropped work item from a slow one. Under its lock the work item begins only when the waiter
// has not withdrawn it, and the waiter withdraws only what has not begun.
struct ReplySlot {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<Result<settings::Settings>> answer;
  bool closed = false;
  bool begun = false;
  bool withdrawn = false;
};

class ReplySender {
 public:
  explicit ReplySender(std::shared_ptr<ReplySlot> slot) : slot_(std::move(slot)) {}
  ReplySender(const ReplySender&) = delete;
  ReplySender& operator=(const ReplySender&) = delete;
  ~ReplySender() {
    std::lock_guard lock(slot_->mutex);
    slot_->closed = true;
    slot_->ready.notify_all();
  }
  // False when the waiter has given up on the change: it must not be made.
  bool begin() {
    std::lock_guard lock(slot_->mutex);
    if (slot_->withdrawn) return false;
    slot_->begun = true;
    return true;
  }
  void send(Result<settings::Settings> answer) {
    std::lock_guard lock(slot_->mutex);
    slot_->answer = std::move(answer);
    slot_->ready.notify_all();
  }

 private:
  std::shared_ptr<ReplySlot> slot_;
};

}  // namespace

Result<settings::Settings> run_change_on_main_thread(app::AppHandle& app, std::string_view what,
                                                     MainThreadChange change, std::chrono::milliseconds wait) {
  auto slot = std::make_shared<ReplySlot>();
  auto sender = std::make_shared<ReplySender>(slot);
  app::AppHandle* handle = &app;
  auto job = [handle, sender, change = std::move(change)]() mutable {
    if (!sender->begin()) return;
    auto answer = change(*handle);
    sender->send(std::move(answer));
  };
  const std::string name(what);
  if (auto posted = app.run_on_main_thread(std::move(job)); !posted) {
    return fail("schedule " + name + " update", posted.error());
  }
  sender.reset();  // only the work item holds the sending end now
  std::unique_lock lock(slot->mutex);
  auto settled = [&] { return slot->answer.has_value() || slot->closed; };
  if (!slot->ready.wait_for(lock, wait, settled)) {
    if (!slot->begun) {
      slot->withdrawn = true;
      return fail("wait for " + name + " update", kWaitTimedOut);
    }
    // Under way: its answer is what happened, however long the file write takes.
    slot->ready.wait(lock, settled);
  }
  if (slot->answer) return std::move(*slot->answer);
  return fail("wait for " + name + " update", kWaitDisconnected);
}

}  // namespace kestro::settings_sync
