#pragma once
// A server a test starts for itself that reports on descriptor 3 when it is ready (Xvfb's display number,
// dbus-daemon's address): the first line written there is its report. Standard output and error go to
// /dev/null.

#include <sys/types.h>

#include <string>
#include <vector>

namespace kestro::testing {

struct ReportingChild {
  pid_t pid = -1;     // -1 when it could not be started
  int report_fd = -1; // the read end; some servers end when it closes, so the owner closes it last
  std::string report; // the first line, without its line break; empty when none came
};

// `argv[0]` is looked up on PATH; the child inherits this process's environment, with `env` ("NAME=value")
// in place of what it names.
ReportingChild start_reporting_child(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
// SIGTERM, then waits for it and closes the report descriptor.
void stop_reporting_child(ReportingChild& child);

}  // namespace kestro::testing
