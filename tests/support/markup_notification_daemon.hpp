#pragma once
// A real desktop notification daemon (dunst) on a test's session bus and display: a server that reads a
// notification's body as markup ("body-markup"), as most desktops' servers do.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace kestro::testing {

class MarkupNotificationDaemon {
 public:
  // Starts it on the bus at `bus_address`, drawing on `display`; see `failure`.
  MarkupNotificationDaemon(const std::string& bus_address, const std::string& display);

  // Why the daemon does not serve the bus; empty when it does.
  const std::string& failure() const { return failure_; }
  // What the daemon shows of each notification, oldest first: its summary, a line break and its body, as
  // the reader of its markup gives them; none for one whose markup cannot be read (the daemon then shows
  // what it can make of it). Ends their showing.
  std::vector<std::optional<std::string>> shown();

 private:
  std::pair<int, std::string> control(const std::string& command) const;

  TempDir dir_;
  std::map<std::string, std::string> env_;
  std::optional<ChildProcess> daemon_;
  std::string failure_;
};

}  // namespace kestro::testing
