#pragma once
// An X server of one test alone, for tests that take the display away (the shared one must stay up) or
// that must not disturb it.
//
// Its display number is reserved for the life of this object, not only of the server: a test that stops
// its server and then looks at the lost display must never find another test's new server there. The
// number comes from a range above the ones servers started with -displayfd pick (they take the lowest
// free number), and the reservation is an flock on a file per number, which the kernel drops when the
// holder ends, however it ends; so it holds between test programs run side by side (ctest -j) and between
// test runs of other work trees on the same machine. A number whose server will not start (taken by a
// server outside these rules) is given back and the next one tried.

#include <string>

#include "support/reporting_child.hpp"

namespace kestro::testing {

class OwnXvfb {
 public:
  // Reserves a number, starts the server on it and waits until it accepts connections. With `host` (a
  // display name), the server is Xephyr in a window on that display, which gets the host's keyboard
  // focus: its keyboard is then a device of its own ("Xephyr virtual keyboard"), and the keys pressed on
  // the host while the window has the focus arrive from it, as a hardware keyboard's keys do.
  explicit OwnXvfb(const std::string& host = {});
  ~OwnXvfb();  // stops the server and gives the number back
  OwnXvfb(const OwnXvfb&) = delete;
  OwnXvfb& operator=(const OwnXvfb&) = delete;

  // ":<n>", or empty when no server could be started.
  const std::string& name() const { return name_; }
  // Stops the server; the number stays reserved until the object goes away.
  void stop();

 private:
  ReportingChild server_;
  int number_ = -1;
  int reservation_fd_ = -1;
  std::string name_;
};

}  // namespace kestro::testing
