/*
 * Chooses what this process runs from its arguments: the headless host, the desktop run behind a
 * launch probe, or the plain desktop run.
 */
#include <string>
#include <vector>

#include "headless/host.hpp"
#include "lib/run.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  switch (kestro::lib::process_mode(argc, argv)) {
    case kestro::lib::ProcessMode::HeadlessHost: return kestro::headless::main();
    case kestro::lib::ProcessMode::GuiLaunchProbe: return kestro::lib::run_with_gui_launch_probe(std::move(arguments));
    case kestro::lib::ProcessMode::Desktop: return kestro::lib::run(std::move(arguments));
  }
  // Reached only for a mode value outside the three cases.
  return 1;
}
