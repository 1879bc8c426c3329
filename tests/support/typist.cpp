/*
 * Runs kestro_test_typist as a child and drives it line by line: each text goes to its input as
 * one hex line, and it answers "typed".
 */
#include "support/typist.hpp"

#include <signal.h>

#include <cstdio>
#include <cstdlib>

namespace kestro::testing {

std::string hex_of(const std::string& text) {
  std::string hex;
  // Three bytes hold the two hex digits plus the null that snprintf writes. Reading each byte as
  // unsigned keeps 0xC3 as "c3".
  char digits[3];
  for (const unsigned char byte : text) {
    std::snprintf(digits, sizeof digits, "%02x", byte);
    hex += digits;
  }
  return hex;
}

namespace {

std::map<std::string, std::string> with_loader_settings(std::map<std::string, std::string> env) {
  for (const char* name : {"LD_LIBRARY_PATH", "TSAN_OPTIONS"}) {
    // Copies a variable only when `env` lacks it, so the caller's value wins.
    if (const char* value = std::getenv(name); value != nullptr && !env.contains(name)) env[name] = value;
  }
  return env;
}

}  // namespace

Typist::Typist(const std::map<std::string, std::string>& env)
    : process_(std::make_unique<ChildProcess>(
          std::vector<std::string>{std::string(KESTRO_BINARY_DIR) + "/tests/kestro_test_typist"},
          with_loader_settings(env))) {}

bool Typist::type(const std::string& text) {
  // Waits for the reply only when the write succeeded.
  return process_->write_input(hex_of(text) + "\n") && process_->read_line() == "typed";
}

int Typist::finish() {
  process_->close_input();
  return process_->wait();
}

void Typist::kill() {
  ::kill(process_->pid(), SIGKILL);
  // Reaps the killed child.
  process_->wait();
}

}  // namespace kestro::testing
