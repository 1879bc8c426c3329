#pragma once
// Errors as values: every fallible operation returns `Result<T>`, whose error is the user-facing text.

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace kestro {

template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// A failure that wraps a lower-level cause reads "step: cause".
inline std::string wrap_error(std::string_view step, std::string_view cause) {
  std::string text;
  text.reserve(step.size() + 2 + cause.size());
  text.append(step).append(": ").append(cause);
  return text;
}

inline std::unexpected<std::string> fail(std::string_view step, std::string_view cause) {
  return std::unexpected(wrap_error(step, cause));
}

}  // namespace kestro

// Early return of a failed Result from a function that returns a Result (any value type).
#define KESTRO_TRY(expr)                                                  \
  do {                                                                    \
    auto&& kestro_try_result_ = (expr);                                   \
    if (!kestro_try_result_) return std::unexpected(kestro_try_result_.error()); \
  } while (false)
