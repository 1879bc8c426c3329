#pragma once
// Diagnostic lines on standard error: one line, written whole, so that lines of different threads never
// mix within a line.

#include <string_view>

#include "app/result.hpp"

namespace kestro::app {

// Writes all of `text` to `fd` in as few writes as the system allows (one for a short line), retrying
// after interruptions; gives up silently when the descriptor fails.
void write_whole(int fd, std::string_view text);
// Writes `prefix`, `text` and a line break.
void diagnostic_line(std::string_view prefix, std::string_view text = {});
// Writes `prefix` and the failure's text when `status` failed; nothing otherwise.
void diagnose_failure(std::string_view prefix, const Status& status);

}  // namespace kestro::app
