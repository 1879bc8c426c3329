// Types what it is given the way the application types a transcript (`engine::sys_mac::insert_unicode`
// with the system key sink): one text a line on standard input, as UTF-8 in hexadecimal, answered with
// "typed" once it is typed, or "not typed: " and the reason. At the end of its input it closes the sink, as the application does before it
// ends, and exits.

#include <cstdio>
#include <iostream>
#include <string>

#include "engine/sys_mac.hpp"
#include "platform/key_sink.hpp"

namespace {

std::string from_hex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    const kestro::Status typed = kestro::engine::sys_mac::insert_unicode(from_hex(line));
    std::cout << (typed ? std::string("typed") : "not typed: " + typed.error()) << std::endl;
  }
  kestro::platform::close_system_key_sink();
  return 0;
}
