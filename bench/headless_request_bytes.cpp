// The headless host's reading of a large standard input (the UTF-8 check and the decoding it is refused
// by), for input full of NUL and other control bytes against white space of the same size, in the same
// run. Control bytes must cost no more than white space: the check looks at the raw bytes.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "headless/host.hpp"

namespace {

// Runs the host on `input` in this process; the answer line goes to a scratch stream.
void answer(std::string& input) {
  std::FILE* in = ::fmemopen(input.data(), input.size(), "r");
  std::FILE* out = std::tmpfile();
  kestro::headless::run(in, out);
  std::fclose(out);
  std::fclose(in);
}

}  // namespace

int main() {
  constexpr std::size_t kBytes = std::size_t{60} << 20;  // below the host's input limit
  std::string control(kBytes, '\0');
  for (std::size_t i = 0; i < control.size(); ++i) control[i] = static_cast<char>(i % 0x20);
  std::string blank(kBytes, ' ');
  constexpr int kRounds = 7;
  // Alternated, so that the machine's load falls on both alike.
  std::vector<double> control_ms;
  std::vector<double> blank_ms;
  for (int i = 0; i < kRounds; ++i) {
    control_ms.push_back(kestro::bench::median_ms(1, [&] { answer(control); }));
    blank_ms.push_back(kestro::bench::median_ms(1, [&] { answer(blank); }));
  }
  std::sort(control_ms.begin(), control_ms.end());
  std::sort(blank_ms.begin(), blank_ms.end());
  const double control_median = control_ms[kRounds / 2];
  const double blank_median = blank_ms[kRounds / 2];
  std::printf("headless request of 60 MiB: control bytes median %.1f ms; white space (reference) median %.1f ms; "
              "ratio %.2f (target <= 1.5)\n",
              control_median, blank_median, control_median / blank_median);
  return 0;
}
