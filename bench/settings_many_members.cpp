// The settings transaction over a patch of many members the record does not know, for 50,000 and
// 200,000 of them in the same run: the work grows with their number, not with its square (it once took
// seconds for tens of thousands and minutes for hundreds of thousands), so four times the members take
// about four times as long. Then the check that refuses such a patch before any lock, for 300,000.
#include <cstdio>
#include <string>

#include "bench_support.hpp"
#include "settings/transaction.hpp"
#include "support/temp_dir.hpp"

namespace {

kestro::Json many_members(std::size_t count) {
  kestro::Json patch = kestro::Json::object();
  for (std::size_t i = 0; i < count; ++i) patch["unknown" + std::to_string(i)] = static_cast<int>(i);
  return patch;
}

}  // namespace

int main() {
  using namespace kestro;
  testing::TempDir dir;
  const Json small = many_members(50000);
  const Json large = many_members(200000);
  const Json largest = many_members(300000);
  settings::SettingsState state{dir / "settings.json", settings::Settings{}};
  // Every one of them makes a record over the bound: each run does the whole work and writes nothing.
  auto transaction = [&](const Json& patch) {
    return [&] {
      if (settings::apply_headless_patch_in(state, patch, std::nullopt)) std::abort();
    };
  };
  const auto paired = bench::paired_rounds(5, transaction(large), transaction(small));
  const double check_ms = bench::median_ms(5, [&] {
    if (settings::refuse_patch_over_size_bound(largest)) std::abort();
  });
  std::printf("settings transaction over unknown members: 200,000 median %.1f ms; 50,000 (reference) median "
              "%.1f ms; ratio %.2f (target <= 6, linear 4)\n",
              paired.ours_ms, paired.reference_ms, paired.ratio);
  std::printf("refusal of 300,000 members before any lock: median %.1f ms (target <= 2000)\n", check_ms);
  return 0;
}
