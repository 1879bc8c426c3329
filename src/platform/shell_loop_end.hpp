#pragma once
// How a shell's main loop ends, the same in the desktop shell and in its test double. Header-only, so
// that the shell's backend module and the tests share one copy without linking the core.

#include <deque>
#include <functional>
#include <mutex>

#include "platform/shell.hpp"

namespace kestro::platform {

// The loop takes no more work and the work still waiting is dropped. The dropped jobs are destroyed
// after the lock is released, since what they hold may post or lock as it goes.
inline void close_loop_queue(std::mutex& mutex, bool& loop_ended, std::deque<std::function<void()>>& queue) {
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(mutex);
  loop_ended = true;
  dropped.swap(queue);
}

// The start of the end: the handler hears `ExitRequested` while the loop still takes work (it may post
// and wait for some), then the loop's queue closes.
template <class Deliver>
void begin_loop_end(int code, Deliver&& deliver, std::mutex& mutex, bool& loop_ended,
                    std::deque<std::function<void()>>& queue) {
  RunEvent requested;
  requested.kind = RunEventKind::ExitRequested;
  requested.code = code;
  deliver(requested);
  close_loop_queue(mutex, loop_ended, queue);
}

// The loop's last event, once it has stopped running.
template <class Deliver>
void deliver_loop_exit(int code, Deliver&& deliver) {
  RunEvent last;
  last.kind = RunEventKind::Exit;
  last.code = code;
  deliver(last);
}

}  // namespace kestro::platform
