#pragma once
// Starting the program that opens an address for the user, and learning whether it could, without
// waiting for it on the main thread.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/result.hpp"

namespace kestro::platform::gtk {

// How long an opener that is still running counts as still deciding. Past it, it counts as having
// opened the address: an opener may run the browser it starts in the foreground and end only with it.
inline constexpr std::chrono::milliseconds kOpenerVerdictBound{5000};

using OpenerVerdict = std::function<void(Status)>;

// Starts `arguments` (the program looked up on PATH; no shell reads them), its output sent to our
// standard error. `verdict` runs once, on the thread-default main context's loop (the main loop): an
// error when the program cannot be started ("failed to launch <program>: <reason>") or ends unsuccessfully
// within `bound` ("<program> exited with exit status: <code>" or "... with signal: <number>"); success
// when it ends successfully or still runs when `bound` has passed. The program is reaped whenever it ends.
void start_opener(const std::vector<std::string>& arguments, std::chrono::milliseconds bound, OpenerVerdict verdict);

}  // namespace kestro::platform::gtk
