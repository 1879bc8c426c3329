#pragma once
// The number of threads this process runs now.

#include <cstddef>

namespace kestro::testing {

std::size_t thread_count();

}  // namespace kestro::testing
