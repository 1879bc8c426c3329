#pragma once
// The application's typing in a process of its own (kestro_test_typist types each text with
// `engine::sys_mac::insert_unicode` through the system key sink): another process that borrows keys of
// the keyboard, and that ends as the application ends, or is killed.

#include <map>
#include <memory>
#include <string>

#include "support/child_process.hpp"

namespace kestro::testing {

class Typist {
 public:
  // `env` is its environment (DISPLAY names the display it types on); the loader's path and the
  // thread sanitizer's options of this process are passed on too, so that a sanitized build's typist
  // finds its modules and reports as the test program does.
  explicit Typist(const std::map<std::string, std::string>& env);
  // Types `text` (UTF-8); answers whether it was typed.
  bool type(const std::string& text);
  // Ends it as the application ends: it gives back what it borrowed. Its exit status.
  int finish();
  // Ends it as a crash does: nothing is given back.
  void kill();
  std::string error_output() const { return process_->error_output(); }

 private:
  std::unique_ptr<ChildProcess> process_;
};

// The text as the typist reads it: its UTF-8 in hexadecimal.
std::string hex_of(const std::string& text);

}  // namespace kestro::testing
