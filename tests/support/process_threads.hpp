#pragma once
// The number of threads this process runs now.

#include <cstddef>

namespace kestro::testing {

std::size_t thread_count();

// Whether the count comes to `expected` within the usual wait. A joined thread can still be counted for a
// moment: the kernel wakes the joining thread before it takes the ended one out of the process.
bool thread_count_becomes(std::size_t expected);

}  // namespace kestro::testing
