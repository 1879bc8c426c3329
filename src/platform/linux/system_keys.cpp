// The desktop session's key sink and accessibility answers on X11.

#include <mutex>

#include "platform/accessibility.hpp"
#include "platform/key_sink.hpp"
#include "platform/linux/xtest_key_sink.hpp"

namespace kestro::platform {

namespace {

// Opens the XTest sink on first use, and again on a later use when the display was not reachable
// before, so that a display which appears after start-up is used.
class SystemKeySink final : public KeySink {
 public:
  std::unique_ptr<KeyEventSource> create_source() override {
    KeySink* sink = open();
    return sink ? sink->create_source() : nullptr;
  }

 private:
  KeySink* open() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!sink_) sink_ = x11::open_xtest_key_sink();
    return sink_.get();
  }

  std::mutex mutex_;
  std::unique_ptr<KeySink> sink_;
};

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
  static SystemKeySink* sink = new SystemKeySink();
  return *sink;
}

Accessibility& system_accessibility() {
  static X11Accessibility accessibility;
  return accessibility;
}

}  // namespace kestro::platform
