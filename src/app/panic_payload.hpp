#pragma once
// The text of an exception that escaped a guarded piece of work, for its diagnostic line.

#include <exception>
#include <string>

namespace kestro::app {

// The exception's message when it carries one (a standard exception or a thrown text), otherwise
// "non-string panic payload".
std::string panic_payload_message(std::exception_ptr payload);

}  // namespace kestro::app
