/*
 * Polls the condition until it holds; the deadline is checked only after a failed poll, so a zero
 * limit still polls once.
 */
#include "support/eventually.hpp"

#include <thread>

namespace kestro::testing {

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace kestro::testing
