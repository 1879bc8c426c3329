#include <gtest/gtest.h>

#include <optional>

#include "permissions/mod.hpp"

namespace kestro::permissions {
namespace {

using platform::FakeMicrophoneAccess;

TEST(PermissionStatus, TextsAndJson) {
  const std::pair<PermissionStatus, const char*> cases[] = {
      {PermissionStatus::NotDetermined, "\"notDetermined\""}, {PermissionStatus::Granted, "\"granted\""},
      {PermissionStatus::Denied, "\"denied\""},               {PermissionStatus::Restricted, "\"restricted\""},
      {PermissionStatus::Unsupported, "\"unsupported\""},
  };
  for (const auto& [status, json] : cases) EXPECT_EQ(to_json(status).dump(), json);
}

TEST(MicrophoneStatus, MapsTheSystemsAuthorizationValues) {
  const std::pair<std::int64_t, PermissionStatus> cases[] = {
      {0, PermissionStatus::NotDetermined}, {1, PermissionStatus::Restricted}, {2, PermissionStatus::Denied},
      {3, PermissionStatus::Granted},       {4, PermissionStatus::Denied},     {-1, PermissionStatus::Denied},
      {1000, PermissionStatus::Denied},
  };
  for (const auto& [value, status] : cases) {
    PermissionCalls calls{std::make_shared<FakeMicrophoneAccess>(value), {}, {}};
    EXPECT_EQ(microphone_status(calls), status) << value;
  }
}

struct Answers {
  std::vector<PermissionStatus> seen;
  std::function<void(PermissionStatus)> record() {
    return [this](PermissionStatus status) { seen.push_back(status); };
  }
};

TEST(RequestMicrophone, AnswersWithTheStatusReadAfterTheSystemAnswered) {
  auto microphone = std::make_shared<FakeMicrophoneAccess>(platform::kAuthorizationNotDetermined);
  PermissionCalls calls{microphone, {}, {}};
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
  PermissionCalls calls{microphone, {}, {}};
  Answers answers;
  request_microphone(calls, answers.record());
  microphone->answer(true, 2);
  EXPECT_EQ(answers.seen, std::vector{PermissionStatus::Granted});
}

TEST(RequestMicrophone, ADroppedRequestStillEndsTheWait) {
  auto microphone = std::make_shared<FakeMicrophoneAccess>(platform::kAuthorizationRestricted);
  PermissionCalls calls{microphone, {}, {}};
  auto answer = request_microphone(calls);
  microphone->drop();
  EXPECT_EQ(answer.get(), PermissionStatus::Restricted);
}

TEST(RequestMicrophone, OnLinuxTheAnswerIsImmediateAndGranted) {
  PermissionCalls calls{platform::system_microphone_access(), {}, {}};
  EXPECT_EQ(microphone_status(calls), PermissionStatus::Granted);
  EXPECT_EQ(request_microphone(calls).get(), PermissionStatus::Granted);
}

TEST(Accessibility, TrustedIsGrantedElseNotDeterminedAndTheRequestPromptsFirst) {
  for (bool trusted : {true, false}) {
    std::vector<std::string> log;
    PermissionCalls calls{platform::system_microphone_access(),
                          [&] {
                            log.push_back("check");
                            return trusted;
                          },
                          [&] { log.push_back("prompt"); }};
    const auto expected = trusted ? PermissionStatus::Granted : PermissionStatus::NotDetermined;
    EXPECT_EQ(accessibility_status(calls), expected);
    EXPECT_EQ(log, (std::vector<std::string>{"check"}));
    log.clear();
    EXPECT_EQ(request_accessibility(calls), expected);
    EXPECT_EQ(log, (std::vector<std::string>{"prompt", "check"}));
  }
}

}  // namespace
}  // namespace kestro::permissions
