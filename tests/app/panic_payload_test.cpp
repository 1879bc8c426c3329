// The diagnostic text of an exception that escaped guarded work (the tray's set-up, the settings window).

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "app/panic_payload.hpp"

namespace kestro::app {
namespace {

TEST(PanicPayload, MessagesOfExceptionsAndThrownTextsOtherwiseAFixedText) {
  const std::pair<std::exception_ptr, std::string> cases[] = {
      {std::make_exception_ptr(std::runtime_error("boom")), "boom"},
      {std::make_exception_ptr(std::string("thrown text")), "thrown text"},
      {std::make_exception_ptr("literal"), "literal"},
      {std::make_exception_ptr(42), "non-string panic payload"},
      {nullptr, "non-string panic payload"},
  };
  for (const auto& [payload, text] : cases) EXPECT_EQ(panic_payload_message(payload), text);
}

}  // namespace
}  // namespace kestro::app
