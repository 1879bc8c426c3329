#pragma once
// An X server of one test alone, for tests that take the display away (the shared one must stay up).

#include <string>

#include "support/reporting_child.hpp"

namespace kestro::testing {

class OwnXvfb {
 public:
  OwnXvfb();  // starts it and waits until it accepts connections
  ~OwnXvfb();
  OwnXvfb(const OwnXvfb&) = delete;
  OwnXvfb& operator=(const OwnXvfb&) = delete;

  // ":<n>", or empty when the server did not start.
  const std::string& name() const { return name_; }
  void stop();

 private:
  ReportingChild server_;
  std::string name_;
};

}  // namespace kestro::testing
