#pragma once
// A focused X11 window that records the key events it receives, the way an ordinary application reads
// them: the text its input method makes of them, and every press and release with its key and modifier
// state; it answers the window manager's ping (`_NET_WM_PING`) in turn with its events, as toolkits do.
// It may also lag like a busy application, which turns each event into text only some time after it came
// and then looks its key up in the keymap as it is at that moment. Used to prove typing and key posting
// end to end, in tests and the typing benchmark.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestro::testing {

class KeyReceiverWindow {
 public:
  struct Options {
    // How long after it came each event is handled (in order).
    std::chrono::milliseconds lag{0};
    bool answers_pings = true;
  };
  // Maps a window on the display (empty: $DISPLAY), waits until it is shown and gives it the input focus.
  // Nothing when the display cannot be opened.
  static std::unique_ptr<KeyReceiverWindow> open(const std::string& display_name = {});
  static std::unique_ptr<KeyReceiverWindow> open(const std::string& display_name, Options options);
  ~KeyReceiverWindow();
  KeyReceiverWindow(const KeyReceiverWindow&) = delete;
  KeyReceiverWindow& operator=(const KeyReceiverWindow&) = delete;

  // The text typed so far (UTF-8).
  std::string text() const;
  // Every key event so far: "press Shift_L state=0", "release Tab state=1" (the key's unshifted keysym
  // name and the X modifier state before the event).
  std::vector<std::string> keys() const;
  // The id of its window.
  unsigned long window_id() const;
  // How many pings (`_NET_WM_PING`) it was sent, whether it answers them or not.
  int pings() const;
  // Waits until the text holds at least `bytes` bytes or `limit` passes; answers whether it does.
  bool wait_for_text(std::size_t bytes, std::chrono::milliseconds limit) const;
  // Waits until at least `count` key events arrived or `limit` passes; answers whether they did.
  bool wait_for_keys(std::size_t count, std::chrono::milliseconds limit) const;

  struct State;

 private:
  explicit KeyReceiverWindow(std::unique_ptr<State> state);
  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) const;

  std::unique_ptr<State> state_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::string text_;
  std::vector<std::string> keys_;
  int pings_ = 0;
  std::thread reader_;
};

}  // namespace kestro::testing
