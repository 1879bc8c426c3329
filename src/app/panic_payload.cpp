/*
 * Rethrows the captured exception to learn its type, then returns what() for standard exceptions,
 * the text itself for thrown strings, and the fallback otherwise.
 */
#include "app/panic_payload.hpp"

namespace kestro::app {

std::string panic_payload_message(std::exception_ptr payload) {
  try {
    if (payload) std::rethrow_exception(payload);
  } catch (const std::exception& error) {
    return error.what();
  } catch (const std::string& text) {
    return text;
  } catch (const char* text) {
    return text ? text : "non-string panic payload";
  } catch (...) {
  }
  return "non-string panic payload";
}

}  // namespace kestro::app
