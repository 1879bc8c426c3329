/*
 * Checks the speech download registry, the event emitters and the Smart Turn failure slot through
 * a HeadlessDownloadSink whose queued events are turned into text. The registry hands out
 * increasing tokens, lets only one download run at a time, and drops any report whose token is not
 * the active one. Ending a download with an error or a cancel finishes it and frees the slot. A
 * poisoned lock or sink makes calls refuse, report nothing, or read as empty instead of throwing.
 */
#include "model_download/events.hpp"

#include <gtest/gtest.h>

namespace kestro::model_download {
namespace {

// Drains the sink with take() and renders each event as its name, a space and its payload dump.
// The expected strings list their keys in alphabetical order.
std::vector<std::string> texts(HeadlessDownloadSink& sink) {
  std::vector<std::string> out;
  const std::vector<Json> events = sink.take().value();
  for (const auto& e : events) out.push_back(e["event"].get<std::string>() + " " + e["payload"].dump());
  return out;
}

TEST(SpeechDownloadRegistryTest, OneActiveDownloadAtATime) {
  SpeechDownloadRegistry registry;
  auto first = registry.begin("a");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 1u);
  // A refusal returns the active download's state, here model "a" still connecting, and not the
  // refused request.
  auto refused = registry.begin("b");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().model_id, "a");
  EXPECT_EQ(refused.error().phase, kPhaseConnecting);
  // Recording an error against the active token finishes that download, so the slot is free again.
  EXPECT_TRUE(registry.record_error(*first, "a", DownloadError::size("decoder")));
  auto again = registry.begin("a");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 3u);  // the refused call used up its number
  // The new download's snapshot starts fresh, with default fields, and keeps none of the earlier
  // size error.
  EXPECT_EQ(registry.snapshots().at("a"), (SpeechDownloadState{.token = 3, .model_id = "a"}));
}

TEST(SpeechDownloadRegistryTest, ReportsOfOtherOrFinishedDownloadsAreDropped) {
  SpeechDownloadRegistry registry;
  HeadlessDownloadSink sink;
  auto old_token = *registry.begin("a");
  // Marking the first token done finishes it, so the second begin for the same model succeeds and
  // gets a new token.
  ASSERT_TRUE(registry.record_state(old_token, "a", kPhaseDone, std::nullopt));
  auto token = *registry.begin("a");
  // This report carries the superseded token, so nothing is emitted and the snapshot is left
  // unchanged.
  emit_progress_for_token(sink, registry, old_token, ProgressPayload{"a", 1, 2, "encoder", 0, 2});
  emit_state_for_token(sink, registry, token, "a", kPhaseVerifying, std::string("encoder"));
  emit_state_for_token(sink, registry, token, "a", kPhaseDownloading, std::nullopt);
  // An error emits two events: the error itself and a state with phase "error" whose message is
  // the error's detail. After it, the download counts as finished.
  emit_error_for_token(sink, registry, token, "a", DownloadError::sha256("decoder"));
  // Dropped, because the error above already finished this token's download.
  emit_state_for_token(sink, registry, token, "a", kPhaseVerifying, std::string("decoder"));
  EXPECT_EQ(texts(sink), (std::vector<std::string>{
                             R"(model-download://state {"message":"encoder","modelId":"a","phase":"verifying"})",
                             R"(model-download://state {"modelId":"a","phase":"downloading"})",
                             R"(model-download://error {"detail":"sha256 mismatch for decoder","fileRole":"decoder","kind":"sha256","modelId":"a"})",
                             R"(model-download://state {"message":"sha256 mismatch for decoder","modelId":"a","phase":"error"})",
                         }));
  auto record = registry.snapshots().at("a");
  EXPECT_EQ(record.phase, kPhaseError);
  EXPECT_EQ(record.error_file_role, "decoder");
  EXPECT_EQ(record.error_kind, "sha256");
}

TEST(SpeechDownloadRegistryTest, CancellationAndSnapshots) {
  SpeechDownloadRegistry registry;
  HeadlessDownloadSink sink;
  auto token = *registry.begin("a");
  SpeechDownloadState partial = registry.snapshots().at("a");
  partial.current_file_role = "encoder";
  // With no file count recorded yet, the snapshot emits only its state, phase "connecting".
  emit_speech_snapshot(sink, partial);  // a role but no file count yet: the state alone
  emit_progress_for_token(sink, registry, token, ProgressPayload{"a", 5, 9, "encoder", 0, 2});
  // Once progress has been recorded, a snapshot emits the state and then the stored progress.
  // Recording progress leaves the phase as "connecting".
  emit_speech_snapshot(sink, registry.snapshots().at("a"));
  // A cancelled error ends in phase "cancelled" rather than "error".
  emit_error_for_token(sink, registry, token, "a", DownloadError::cancelled());
  EXPECT_EQ(texts(sink),
            (std::vector<std::string>{
                R"(model-download://state {"modelId":"a","phase":"connecting"})",
                R"(model-download://progress {"bytesDownloaded":5,"currentFileIndex":0,"currentFileRole":"encoder","fileCount":2,"modelId":"a","totalBytes":9})",
                R"(model-download://state {"modelId":"a","phase":"connecting"})",
                R"(model-download://progress {"bytesDownloaded":5,"currentFileIndex":0,"currentFileRole":"encoder","fileCount":2,"modelId":"a","totalBytes":9})",
                R"(model-download://error {"detail":"cancelled","kind":"cancelled","modelId":"a"})",
                R"(model-download://state {"message":"cancelled","modelId":"a","phase":"cancelled"})",
            }));
  EXPECT_EQ(registry.snapshots().at("a").phase, kPhaseCancelled);
}

TEST(SpeechDownloadRegistryTest, APoisonedLockRefusesAndDropsQuietly) {
  SpeechDownloadRegistry registry;
  auto token = *registry.begin("a");
  registry.poison_for_test();
  auto refused = registry.begin("b");
  ASSERT_FALSE(refused);
  // The refused call still used up token 2. The state it returns describes the failure as an "io"
  // error for model "b".
  EXPECT_EQ(refused.error(), (SpeechDownloadState{.token = 2,
                                                  .model_id = "b",
                                                  .phase = kPhaseError,
                                                  .message = "download state lock poisoned",
                                                  .error_kind = "io",
                                                  .error_detail = "download state lock poisoned"}));
  // With a poisoned lock, updates return false and snapshots read as empty instead of failing.
  EXPECT_FALSE(registry.record_state(token, "a", kPhaseDone, std::nullopt));
  EXPECT_TRUE(registry.snapshots().empty());
}

TEST(SmartTurnEventsTest, PayloadsNameTheFixedAsset) {
  HeadlessDownloadSink sink;
  emit_smart_turn_state(sink, "verifying", std::string("onnx"));
  emit_smart_turn_progress(sink, 3, 8);
  emit_smart_turn_error(sink, DownloadError::network("unexpected status 503"));
  // Smart Turn payloads always name the fixed model id, with "kind" set to "smartTurn". Progress
  // is reported as file 0 of 1 with role "onnx". Because "kind" is already taken, the error's type
  // goes under "errorKind".
  EXPECT_EQ(texts(sink),
            (std::vector<std::string>{
                R"(smart-turn-model-download://state {"kind":"smartTurn","message":"onnx","modelId":"smart-turn-v3.2-cpu","phase":"verifying"})",
                R"(smart-turn-model-download://progress {"bytesDownloaded":3,"currentFileIndex":0,"currentFileRole":"onnx","fileCount":1,"kind":"smartTurn","modelId":"smart-turn-v3.2-cpu","totalBytes":8})",
                R"(smart-turn-model-download://error {"detail":"unexpected status 503","errorKind":"network","kind":"smartTurn","modelId":"smart-turn-v3.2-cpu"})",
            }));
  // take() empties the sink, so a second call returns no events.
  EXPECT_TRUE(sink.take().value().empty());
  sink.poison_for_test();
  EXPECT_EQ(sink.take().error(), "headless download events poisoned");
}

TEST(SmartTurnEventsTest, LastFailureIsReplacedAndCleared) {
  DownloadState state;
  state.set_smart_turn_error(smart_turn_failure(DownloadError::sha256("onnx")));
  EXPECT_EQ(state.smart_turn_error(), (SmartTurnFailure{"sha256", "onnx", "sha256 mismatch for onnx"}));
  state.set_smart_turn_error(std::nullopt);
  EXPECT_EQ(state.smart_turn_error(), std::nullopt);
  state.set_smart_turn_error(smart_turn_failure(DownloadError::cancelled()));
  // Poisoning comes after a cancelled failure was stored, so the check below shows that the stored
  // failure cannot be read back.
  state.smart_turn_last_error.poison_for_test();
  state.set_smart_turn_error(std::nullopt);
  EXPECT_EQ(state.smart_turn_error(), std::nullopt);  // unusable: reads as none
}

}  // namespace
}  // namespace kestro::model_download
