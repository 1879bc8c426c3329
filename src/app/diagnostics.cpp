/*
 * Writes diagnostic lines to standard error. diagnostic_line builds the whole line in one buffer
 * and flushes stdio's pending standard-error output. It then passes the line to write_whole, which
 * loops over raw write calls until every byte is out.
 */
#include "app/diagnostics.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace kestro::app {

void write_whole(int fd, std::string_view text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write, or any error other than an interruption, ends the loop and drops the rest
    // of the text.
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

void diagnostic_line(std::string_view prefix, std::string_view text) {
  std::string line;
  line.reserve(prefix.size() + text.size() + 1);
  line.append(prefix).append(text).push_back('\n');
  // Whatever stdio holds for standard error goes first, so that lines keep their order.
  std::fflush(stderr);
  write_whole(STDERR_FILENO, line);
}

void diagnose_failure(std::string_view prefix, const Status& status) {
  if (!status) diagnostic_line(prefix, status.error());
}

}  // namespace kestro::app
