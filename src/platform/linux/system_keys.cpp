// The desktop session's key sink and accessibility answers on X11.

#include <atomic>
#include <mutex>

#include "platform/accessibility.hpp"
#include "platform/key_sink.hpp"
#include "platform/linux/x11_backend.hpp"

namespace kestro::platform {

namespace {

// Opens the XTest sink on first use, again on a later use when the display was not reachable before, and
// anew when its connection broke, so that a display which appears or restarts later is used. Closed, it
// opens nothing more.
class SystemKeySink final : public KeySink {
 public:
  std::unique_ptr<KeyEventSource> create_source() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return nullptr;
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!sink_) sink_ = x11::open_xtest_key_sink();
      if (!sink_) return nullptr;
      // The inner sink makes no source only when no source of it is alive, so it can go.
      if (std::unique_ptr<KeyEventSource> source = sink_->create_source()) return source;
      sink_.reset();
    }
    return nullptr;
  }

  // The inner sink stays: a source of it may still be in use on another thread.
  void close() override {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    if (sink_) sink_->close();
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<KeySink> sink_;
  bool closed_ = false;
};

std::atomic<SystemKeySink*>& made_sink() {
  static std::atomic<SystemKeySink*> sink{nullptr};
  return sink;
}

class X11Accessibility final : public Accessibility {
 public:
  bool is_process_trusted() override { return x11::display_offers_xtest(); }
  bool is_secure_input_enabled() override { return false; }
  // X11 has nothing to grant: a reachable display with XTEST is all the trust there is.
  void prompt_for_trust() override {}
};

}  // namespace

KeySink& system_key_sink() {
  // Never destroyed: key posting may run on worker threads while the process exits.
  static SystemKeySink* sink = [] {
    auto* made = new SystemKeySink();
    made_sink().store(made);
    return made;
  }();
  return *sink;
}

void close_system_key_sink() {
  // Only a sink that was made can have borrowed anything.
  if (SystemKeySink* sink = made_sink().load()) sink->close();
}

Accessibility& system_accessibility() {
  static X11Accessibility accessibility;
  return accessibility;
}

}  // namespace kestro::platform
