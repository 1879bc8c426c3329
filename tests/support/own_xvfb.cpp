#include "support/own_xvfb.hpp"

namespace kestro::testing {

// Xvfb writes the display number and a line break once it accepts connections; the pipe stays open
// while it runs, since a failed write there ends it.
OwnXvfb::OwnXvfb() : server_(start_reporting_child({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset"})) {
  if (!server_.report.empty()) name_ = ":" + server_.report;
}

OwnXvfb::~OwnXvfb() { stop(); }

void OwnXvfb::stop() { stop_reporting_child(server_); }

}  // namespace kestro::testing
