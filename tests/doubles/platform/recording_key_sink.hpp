#pragma once
// A key sink that delivers nothing and remembers everything, for tests: every source, event, pause and
// release in order, in a readable form ("down 56 flags=20000", "up 0 text=Hello", "pause 6").

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/key_sink.hpp"

namespace kestro::platform {

class RecordingKeySink final : public KeySink {
 public:
  // When false, `create_source` makes no source.
  bool source_available = true;
  // When set, runs whenever a source is asked for, before the answer.
  std::function<void()> asking_for_source;
  // When set, the event with this index (0-based, counted over the sink's life) cannot be created.
  std::optional<std::size_t> fail_event_at;
  // When set, answers each post before it is recorded (it may block, as the X11 sink does while the user
  // holds a key); a failure is logged and is the post's.
  std::function<Status(const KeyEvent&)> delivering;

  std::unique_ptr<KeyEventSource> create_source() override;
  void pause(std::chrono::milliseconds duration) override;

  // "source", "down K[ flags=HEX][ text=UTF8]", "up K...", "failed down K...", "pause MS", "release",
  // "refused down K...: REASON".
  const std::vector<std::string>& log() const { return log_; }
  // The events that were posted, in order.
  const std::vector<KeyEvent>& events() const { return events_; }
  void clear();

 private:
  friend class RecordingKeySource;
  Status record_post(const KeyEvent& event);
  void record_release();

  std::vector<std::string> log_;
  std::vector<KeyEvent> events_;
  std::size_t attempts_ = 0;
};

// The readable form of one event, as in the log.
std::string describe_key_event(const KeyEvent& event);

}  // namespace kestro::platform
