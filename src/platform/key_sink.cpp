#include "platform/key_sink.hpp"

#include <thread>

namespace kestro::platform {

// Blocks the calling thread for the whole duration.
void KeySink::pause(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace kestro::platform
