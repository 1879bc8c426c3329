#pragma once
// Waiting for something another thread or process does: polls until it holds, with a watchdog (never a
// measurement: a test that needs the limit has failed anyway).

#include <chrono>
#include <functional>

namespace kestro::testing {

// Polls `done` every 2 ms until it holds or `limit` has passed; false when it never did.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::minutes(1));

}  // namespace kestro::testing
