#pragma once
// A small timing harness for the benchmarks: the median of repeated runs, and the generated fixtures'
// folder found next to the benchmark program (build/bench/.. /fixtures).

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

namespace kestro::bench {

inline std::filesystem::path fixture_dir() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "fixtures";
}

// Median wall time of one call, in milliseconds.
template <class Fn>
double median_ms(int repetitions, Fn&& fn) {
  std::vector<double> times;
  for (int i = 0; i < repetitions; ++i) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace kestro::bench
