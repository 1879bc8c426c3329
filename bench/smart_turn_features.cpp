// Feature extraction for one 8 s window, against the target of 5 ms on one core and against the numpy
// reference of the fixture generator (tests/fixtures/generate_models.py), timed in the same run on the
// same input; the features are also checked against the reference's output.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "engine/smart_turn_features.hpp"

namespace {

namespace st = kestro::engine::smart_turn;

template <class T>
std::vector<T> read_raw(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<T> values;
  T value;
  while (in.read(reinterpret_cast<char*>(&value), sizeof value)) values.push_back(value);
  return values;
}

// The reference's median time for one window, in milliseconds, on one thread; negative when it cannot run.
double numpy_reference_ms(const std::filesystem::path& fixtures, int repetitions) {
  const std::string script =
      "import sys, time\n"
      "import numpy as np\n"
      "sys.path.insert(0, '" KESTRO_SOURCE_DIR "/tests/fixtures')\n"
      "import generate_models as g\n"
      "samples = np.fromfile('" + (fixtures / "features" / "input.f32").string() + "', dtype=np.float32)\n"
      "times = []\n"
      "for _ in range(" + std::to_string(repetitions) + "):\n"
      "    start = time.perf_counter()\n"
      "    g.reference_features(samples)\n"
      "    times.append((time.perf_counter() - start) * 1000)\n"
      "print(sorted(times)[len(times) // 2])\n";
  const std::string command =
      "OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 /usr/bin/python3 - <<'KESTRO_EOF'\n" + script + "KESTRO_EOF\n";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char line[128] = {0};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  ::pclose(pipe);
  return read ? std::atof(line) : -1;
}

}  // namespace

int main() {
  const std::filesystem::path fixtures = kestro::bench::fixture_dir();
  const std::vector<float> input = read_raw<float>(fixtures / "features" / "input.f32");
  const std::vector<float> expected = read_raw<float>(fixtures / "features" / "features.f32");
  if (input.empty() || expected.size() != st::kFeatureCount) {
    std::fprintf(stderr, "fixtures missing in %s\n", fixtures.c_str());
    return 1;
  }

  st::LogMelExtractor extractor;
  float worst = 0.0f;
  const std::span<const float> features = extractor.features(input);
  for (std::size_t i = 0; i < features.size(); ++i) worst = std::max(worst, std::abs(features[i] - expected[i]));

  volatile float sink = 0;
  const double ours = kestro::bench::median_ms(41, [&] { sink = extractor.features(input)[0]; });
  const double reference = numpy_reference_ms(fixtures, 15);
  std::printf("smart turn features, one 8 s window: %.3f ms (target 5 ms: ratio %.2f)\n", ours, ours / 5.0);
  if (reference > 0)
    std::printf("numpy reference of the fixture generator, same window: %.3f ms; ours / reference: %.2f\n", reference,
                ours / reference);
  else
    std::printf("numpy reference of the fixture generator: could not run\n");
  std::printf("largest difference from the reference's features: %.2e (tests allow 1e-4)\n", worst);
  return 0;
}
