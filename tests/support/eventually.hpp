#pragma once
// Waiting in tests for something another thread or process brings about.

#include <chrono>
#include <functional>

namespace kestro::testing {

// Polls `done` every few milliseconds until it holds or `limit` passes; answers whether it held. The limit
// is a watchdog for a loaded machine, not a measurement.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::minutes(1));

}  // namespace kestro::testing
