/*
 * Checks how permission states are read and requested. PermissionCalls pairs a microphone access
 * object with an accessibility pointer, which is null where unused. Fakes from the platform layer
 * or a logging stub stand in for the system. A microphone request answers with the status read
 * again after the system's completion, signals at most once, and still ends when the completion is
 * dropped.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "permissions/mod.hpp"
#include "platform/fake_microphone_access.hpp"

namespace kestro::permissions {
namespace {

using platform::FakeMicrophoneAccess;

TEST(PermissionStatus, TextsAndJson) {
  const std::pair<PermissionStatus, const char*> cases[] = {
      {PermissionStatus::NotDetermined, "\"notDetermined\""}, {PermissionStatus::Granted, "\"granted\""},
      {PermissionStatus::Denied, "\"denied\""},               {PermissionStatus::Restricted, "\"restricted\""},
      {PermissionStatus::Unsupported, "\"unsupported\""},
  };
  // to_json gives a JSON string, so the dump includes the quotes.
  for (const auto& [status, json] : cases) EXPECT_EQ(to_json(status).dump(), json);
}

TEST(MicrophoneStatus, MapsTheSystemsAuthorizationValues) {
  // Besides the mapped values 0 to 3, the value 4, negatives and large out-of-range values all
  // read as Denied.
  const std::pair<std::int64_t, PermissionStatus> cases[] = {
      {0, PermissionStatus::NotDetermined}, {1, PermissionStatus::Restricted}, {2, PermissionStatus::Denied},
      {3, PermissionStatus::Granted},       {4, PermissionStatus::Denied},     {-1, PermissionStatus::Denied},
      {1000, PermissionStatus::Denied},
  };
  for (const auto& [value, status] : cases) {
    PermissionCalls calls{std::make_shared<FakeMicrophoneAccess>(value), nullptr};
    EXPECT_EQ(microphone_status(calls), status) << value;
  }
}

// Keeps each status given to the callback. The lambda captures this, so Answers must outlive the
// request.
struct Answers {
  std::vector<PermissionStatus> seen;
  std::function<void(PermissionStatus)> record() {
    return [this](PermissionStatus status) { seen.push_back(status); };
  }
};

// The completion's own flag is ignored; the answer comes from the status read after it fires.
TEST(RequestMicrophone, AnswersWithTheStatusReadAfterTheSystemAnswered) {
  auto microphone = std::make_shared<FakeMicrophoneAccess>(platform::kAuthorizationNotDetermined);
  PermissionCalls calls{microphone, nullptr};
  Answers answers;
  request_microphone(calls, answers.record());
  EXPECT_TRUE(answers.seen.empty());  // still waiting for the user
  // The user refuses; the completion's flag says "granted" but the status read afterwards counts.
  microphone->set_status(platform::kAuthorizationDenied);
  microphone->answer(true);
  EXPECT_EQ(answers.seen, std::vector{PermissionStatus::Denied});
}

TEST(RequestMicrophone, ACompletionCalledTwiceSignalsOnce) {
  auto microphone = std::make_shared<FakeMicrophoneAccess>(platform::kAuthorizationAuthorized);
  PermissionCalls calls{microphone, nullptr};
  Answers answers;
  request_microphone(calls, answers.record());
  // The completion fires twice but only one answer is recorded.
  microphone->answer(true, 2);
  EXPECT_EQ(answers.seen, std::vector{PermissionStatus::Granted});
}

// Without a callback the request returns something to wait on. Dropping the completion resolves it
// with the status current at that moment.
TEST(RequestMicrophone, ADroppedRequestStillEndsTheWait) {
  auto microphone = std::make_shared<FakeMicrophoneAccess>(platform::kAuthorizationRestricted);
  PermissionCalls calls{microphone, nullptr};
  auto answer = request_microphone(calls);
  microphone->drop();
  EXPECT_EQ(answer.get(), PermissionStatus::Restricted);
}

// The system microphone access is granted at once and the request resolves without waiting.
TEST(RequestMicrophone, OnLinuxTheAnswerIsImmediateAndGranted) {
  PermissionCalls calls{platform::system_microphone_access(), nullptr};
  EXPECT_EQ(microphone_status(calls), PermissionStatus::Granted);
  EXPECT_EQ(request_microphone(calls).get(), PermissionStatus::Granted);
}

// Logs the calls in order, to show that a request prompts before it checks.
class LoggingAccessibility final : public platform::Accessibility {
 public:
  explicit LoggingAccessibility(bool trusted) : trusted_(trusted) {}
  // Logs "check" each time trust is read.
  bool is_process_trusted() override {
    log.push_back("check");
    return trusted_;
  }
  bool is_secure_input_enabled() override { return false; }
  void prompt_for_trust() override { log.push_back("prompt"); }
  // Holds "check" and "prompt" in the order the calls were made.
  std::vector<std::string> log;

 private:
  bool trusted_;
};

// A status read only checks. A request prompts first and then checks, returning that result. An
// untrusted process reads NotDetermined, not Denied.
TEST(Accessibility, TrustedIsGrantedElseNotDeterminedAndTheRequestPromptsFirst) {
  for (bool trusted : {true, false}) {
    LoggingAccessibility accessibility(trusted);
    PermissionCalls calls{platform::system_microphone_access(), &accessibility};
    const auto expected = trusted ? PermissionStatus::Granted : PermissionStatus::NotDetermined;
    EXPECT_EQ(accessibility_status(calls), expected);
    EXPECT_EQ(accessibility.log, (std::vector<std::string>{"check"}));
    accessibility.log.clear();
    EXPECT_EQ(request_accessibility(calls), expected);
    EXPECT_EQ(accessibility.log, (std::vector<std::string>{"prompt", "check"}));
  }
}

TEST(SystemPermissions, OnLinuxTheMicrophoneIsGrantedAndTrustFollowsTheDisplay) {
  const auto calls = system_permission_calls();
  EXPECT_EQ(microphone_status(calls), PermissionStatus::Granted);
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    const char* rigs = std::getenv("KESTRO_RIGS");
    // With KESTRO_RIGS=1 a missing display is a failure instead of a skip.
    if (rigs != nullptr && std::string(rigs) == "1") FAIL() << "KESTRO_RIGS=1 but DISPLAY is not set";
    GTEST_SKIP() << "no X display";
  }
  EXPECT_EQ(request_accessibility(calls), PermissionStatus::Granted);
}

}  // namespace
}  // namespace kestro::permissions
