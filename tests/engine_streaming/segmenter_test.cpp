#include <gtest/gtest.h>

#include <cmath>

#include "engine/streaming.hpp"

namespace kestro::engine {
namespace {

// Alternates between +0.2 and -0.2, so the RMS is 0.2. The sample count is rate * ms / 1000, which
// is 480 for 10 ms at 48 kHz.
std::vector<float> loud(std::uint32_t rate, std::uint64_t ms) {
  std::vector<float> samples(rate * ms / 1000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = (i % 2 == 0) ? 0.2f : -0.2f;
  return samples;
}

std::vector<float> quiet(std::uint32_t rate, std::uint64_t ms) { return std::vector<float>(rate * ms / 1000, 0.0f); }

// Feeds `ms` of audio in 10 ms chunks and gathers what came out.
struct Fed {
  std::vector<RawSegment> segments;
  bool started = false, confirmed = false, rejected = false;
};
Fed feed(SpeechSegmenter& segmenter, std::uint32_t rate, std::uint64_t ms, bool voiced) {
  Fed fed;
  for (std::uint64_t t = 0; t < ms; t += 10) {
    auto step = segmenter.push(voiced ? loud(rate, 10) : quiet(rate, 10), rate);
    fed.started |= step.started;
    fed.confirmed |= step.confirmed;
    fed.rejected |= step.rejected;
    for (auto& s : step.segments) fed.segments.push_back(std::move(s));
  }
  return fed;
}

TEST(SegmenterLimits, PerRate) {
  struct Case {
    std::uint32_t rate;
    std::uint64_t end_silence_ms;
    SegmenterLimits limits;
  };
  const Case cases[] = {
      {48000, 500, {7680, 8640, 24000, 576000}}, {48000, 650, {7680, 8640, 31200, 576000}},
      {44100, 500, {7056, 7938, 22050, 529200}}, {44100, 650, {7056, 7938, 28665, 529200}},
      {16000, 500, {2560, 2880, 8000, 192000}},  {16000, 650, {2560, 2880, 10400, 192000}},
  };
  for (const auto& c : cases) {
    auto limits = segmenter_limits(c.rate, c.end_silence_ms);
    EXPECT_EQ(limits.pre_roll, c.limits.pre_roll) << c.rate;
    EXPECT_EQ(limits.confirmation, c.limits.confirmation) << c.rate;
    EXPECT_EQ(limits.end_silence, c.limits.end_silence) << c.rate << " " << c.end_silence_ms;
    EXPECT_EQ(limits.max_segment, c.limits.max_segment) << c.rate;
  }
}

// 500 ms of quiet audio is more than the pre-roll holds, so it stays capped at 7680 samples, and
// no speech starts.
TEST(SpeechSegmenter, PreRollKeepsTheLast160Milliseconds) {
  SpeechSegmenter segmenter(650);
  feed(segmenter, 48000, 500, false);
  EXPECT_EQ(segmenter.pre_roll_size(), 7680u);
  EXPECT_FALSE(segmenter.in_speech());
}

// Quiet chunks of any size, each sample a value of its own: the segment must begin with exactly the last
// 160 ms of them, oldest first, however the chunks fell across the pre-roll's room.
TEST(SpeechSegmenter, SpeechStartsWithTheLast160MillisecondsInOrder) {
  // The chunk sizes include non-divisors of the pre-roll, a chunk exactly its size and a chunk
  // larger than it. More than three pre-rolls' worth is fed, so the buffer wraps several times.
  // Each sample is its running index times 1e-7, which stays under about 0.003, below the speech
  // threshold, so any reordering or duplication changes the compared values.
  const std::size_t kPreRoll = 7680;  // 160 ms at 48 kHz
  for (std::size_t chunk : {480u, 336u, 1000u, 7680u, 9000u}) {
    SpeechSegmenter segmenter(650);
    std::vector<float> fed;
    for (std::size_t at = 0; fed.size() < 3 * kPreRoll + 17; at += chunk) {
      std::vector<float> samples(chunk);
      for (std::size_t i = 0; i < chunk; ++i) samples[i] = static_cast<float>(fed.size() + i + 1) * 1e-7f;
      ASSERT_FALSE(segmenter.push(samples, 48000).started) << chunk;
      fed.insert(fed.end(), samples.begin(), samples.end());
    }
    ASSERT_EQ(segmenter.pre_roll_size(), kPreRoll) << chunk;
    const auto speech = loud(48000, 200);
    ASSERT_TRUE(segmenter.push(speech, 48000).confirmed) << chunk;
    auto segment = segmenter.finish();
    ASSERT_TRUE(segment.has_value()) << chunk;
    std::vector<float> expected(fed.end() - static_cast<std::ptrdiff_t>(kPreRoll), fed.end());
    expected.insert(expected.end(), speech.begin(), speech.end());
    EXPECT_EQ(segment->samples, expected) << chunk;
  }
}

// The single 100 ms chunk starts speech but is under the 180 ms confirmation, so it stays
// unconfirmed. 170 ms of following silence is not enough, and the 180th ms rejects it. No segment
// is produced, and the rejecting 480-sample chunk becomes the only pre-roll.
TEST(SpeechSegmenter, ABurstOf100MillisecondsIsRejectedAfter180MillisecondsOfSilence) {
  SpeechSegmenter segmenter(650);
  feed(segmenter, 48000, 200, false);
  auto burst = segmenter.push(loud(48000, 100), 48000);
  EXPECT_TRUE(burst.started);
  EXPECT_FALSE(burst.confirmed);
  EXPECT_TRUE(burst.unconfirmed);
  auto before = feed(segmenter, 48000, 170, false);
  EXPECT_FALSE(before.rejected);
  auto last = segmenter.push(quiet(48000, 10), 48000);
  EXPECT_TRUE(last.rejected);
  EXPECT_FALSE(last.unconfirmed);
  EXPECT_TRUE(last.segments.empty());
  EXPECT_FALSE(segmenter.in_speech());
  // The chunk that rejected the start is the new pre-roll.
  EXPECT_EQ(segmenter.pre_roll_size(), 480u);
  EXPECT_FALSE(segmenter.finish().has_value());
}

// The 200 ms chunk is at least the 180 ms confirmation by itself, so one push both starts and
// confirms speech.
TEST(SpeechSegmenter, A200MillisecondChunkStartsAndConfirmsAtOnce) {
  SpeechSegmenter segmenter(650);
  auto step = segmenter.push(loud(48000, 200), 48000);
  EXPECT_TRUE(step.started);
  EXPECT_TRUE(step.confirmed);
  EXPECT_FALSE(step.unconfirmed);
  EXPECT_TRUE(segmenter.confirmed());
}

// The segment holds 200 ms of quiet (only the last 160 ms, 7680 samples, is kept as pre-roll),
// then 48000 speech samples, then end_ms × 48 samples of silence. It ends exactly on the chunk
// that completes the end silence, and that leaves the pre-roll empty.
TEST(SpeechSegmenter, EndsBySilenceAfterTheEndSilenceTime) {
  for (std::uint64_t end_ms : {500u, 650u}) {
    SpeechSegmenter segmenter(end_ms);
    feed(segmenter, 48000, 200, false);
    auto speech = feed(segmenter, 48000, 1000, true);
    EXPECT_TRUE(speech.started && speech.confirmed);
    auto almost = feed(segmenter, 48000, end_ms - 10, false);
    EXPECT_TRUE(almost.segments.empty()) << end_ms;
    auto end = segmenter.push(quiet(48000, 10), 48000);
    ASSERT_EQ(end.segments.size(), 1u) << end_ms;
    const auto& segment = end.segments[0];
    EXPECT_TRUE(segment.ended_by_silence);
    EXPECT_EQ(segment.trailing_silence_samples, end_ms * 48);
    EXPECT_EQ(segment.sample_rate, 48000u);
    EXPECT_EQ(segment.samples.size(), 7680 + 48000 + end_ms * 48);
    EXPECT_FALSE(segmenter.in_speech());
    EXPECT_EQ(segmenter.pre_roll_size(), 0u);
  }
}

// At 16 kHz the 12 s limit is 192000 samples. 2560 + 118 × 1600 = 191360 is under it, and the
// 119th 100 ms chunk takes the total to 192960. The whole chunk is kept and the cut follows it, so
// a segment can exceed the limit by part of one chunk.
TEST(SpeechSegmenter, LongSpeechIsCutAfterTheVoicedChunkThatReaches12Seconds) {
  SpeechSegmenter segmenter(650);
  feed(segmenter, 16000, 300, false);  // a full pre-roll of 2560 samples
  std::vector<RawSegment> cut;
  for (int i = 0; i < 200 && cut.empty(); ++i) {
    auto step = segmenter.push(loud(16000, 100), 16000);
    for (auto& s : step.segments) cut.push_back(std::move(s));
  }
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_FALSE(cut[0].ended_by_silence);
  EXPECT_EQ(cut[0].trailing_silence_samples, 0u);
  EXPECT_EQ(cut[0].samples.size(), 2560u + 119u * 1600u);
  // The rest of the speech starts over, without a pre-roll.
  auto next = segmenter.push(loud(16000, 100), 16000);
  EXPECT_TRUE(next.started);
}

// 11.9 s of speech plus 600 ms of pause passes 12 s while the audio is quiet, yet there is no cut.
// Only the further 50 ms that completes the 650 ms end silence ends the segment, and it is marked
// ended by silence.
TEST(SpeechSegmenter, PassingTwelveSecondsDuringAPauseWaitsForTheEndSilence) {
  SpeechSegmenter segmenter(650);
  auto speech = feed(segmenter, 16000, 11900, true);
  EXPECT_TRUE(speech.segments.empty());
  auto pause = feed(segmenter, 16000, 600, false);
  EXPECT_TRUE(pause.segments.empty());
  auto ends = feed(segmenter, 16000, 50, false);
  ASSERT_EQ(ends.segments.size(), 1u);
  EXPECT_TRUE(ends.segments[0].ended_by_silence);
}

// The 300 ms of speech at 48 kHz is confirmed and had no quiet before it, so there is no pre-roll:
// 14400 speech samples plus 1440 samples (30 ms) of silence. A chunk at a new rate closes that
// speech as not ended by silence and then starts speech at 16 kHz. That speech is still
// unconfirmed, so the next rate change drops it.
TEST(SpeechSegmenter, ARateChangeFinishesConfirmedSpeechAtTheOldRate) {
  SpeechSegmenter segmenter(650);
  feed(segmenter, 48000, 300, true);
  feed(segmenter, 48000, 30, false);
  auto step = segmenter.push(loud(16000, 10), 16000);
  ASSERT_EQ(step.segments.size(), 1u);
  EXPECT_EQ(step.segments[0].sample_rate, 48000u);
  EXPECT_FALSE(step.segments[0].ended_by_silence);
  EXPECT_EQ(step.segments[0].trailing_silence_samples, 1440u);
  EXPECT_EQ(step.segments[0].samples.size(), 14400u + 1440u);
  // The new chunk starts speech afresh at the new rate.
  EXPECT_TRUE(step.started);
  EXPECT_TRUE(step.unconfirmed);

  // Unconfirmed speech is simply dropped by a rate change.
  auto again = segmenter.push(loud(48000, 10), 48000);
  EXPECT_TRUE(again.segments.empty());
  EXPECT_TRUE(again.started);
}

// finish returns confirmed speech with the silence heard so far, 100 ms = 4800 samples, and
// returns nothing for a start that was never confirmed.
TEST(SpeechSegmenter, FinishGivesConfirmedSpeechOnly) {
  SpeechSegmenter segmenter(650);
  feed(segmenter, 48000, 300, true);
  feed(segmenter, 48000, 100, false);
  auto last = segmenter.finish();
  ASSERT_TRUE(last.has_value());
  EXPECT_FALSE(last->ended_by_silence);
  EXPECT_EQ(last->trailing_silence_samples, 4800u);

  SpeechSegmenter unconfirmed(650);
  unconfirmed.push(loud(48000, 100), 48000);
  EXPECT_FALSE(unconfirmed.finish().has_value());
}

// An empty chunk starts nothing. Even with a different rate it does not count as a rate change, so
// the unconfirmed speech survives.
TEST(SpeechSegmenter, EmptyChunksChangeNothing) {
  SpeechSegmenter segmenter(650);
  auto first = segmenter.push({}, 48000);
  EXPECT_FALSE(first.started || first.unconfirmed);
  segmenter.push(loud(48000, 100), 48000);
  auto empty = segmenter.push({}, 16000);
  EXPECT_TRUE(empty.unconfirmed);
  EXPECT_TRUE(empty.segments.empty());
  EXPECT_TRUE(segmenter.in_speech());
}

// NaN and infinity make a chunk's energy non-finite. Such a chunk neither starts speech nor moves
// the noise floor. During speech the NaN chunk counts as 10 ms of silence, so 640 ms more
// completes the 650 ms end silence, 31200 samples at 48 kHz.
TEST(SpeechSegmenter, NonFiniteEnergyIsUnvoicedAndNeverEntersTheNoiseFloor) {
  SpeechSegmenter segmenter(650);
  feed(segmenter, 48000, 100, false);
  const float floor = segmenter.noise_floor();
  auto nan_chunk = quiet(48000, 10);
  nan_chunk[3] = std::nanf("");
  auto inf_chunk = quiet(48000, 10);
  inf_chunk[3] = INFINITY;
  for (const auto& chunk : {nan_chunk, inf_chunk}) {
    auto step = segmenter.push(chunk, 48000);
    EXPECT_FALSE(step.started);
    EXPECT_EQ(segmenter.noise_floor(), floor);
  }
  // Speech is still found after them, and a NaN chunk in speech counts as silence.
  auto speech = feed(segmenter, 48000, 300, true);
  EXPECT_TRUE(speech.started && speech.confirmed);
  segmenter.push(nan_chunk, 48000);
  EXPECT_FALSE(std::isnan(segmenter.noise_floor()));
  auto rest = feed(segmenter, 48000, 640, false);
  ASSERT_EQ(rest.segments.size(), 1u);
  EXPECT_EQ(rest.segments[0].trailing_silence_samples, 31200u);
}

// Three seconds of a steady 0.004 hum pull the noise floor to about 0.004 without ever starting
// speech.
TEST(SpeechSegmenter, TheNoiseFloorFollowsSteadyNoise) {
  SpeechSegmenter segmenter(650);
  std::vector<float> hum(480, 0.004f);  // rms 0.004: below the first threshold of 0.0045
  for (int i = 0; i < 300; ++i) EXPECT_FALSE(segmenter.push(hum, 48000).started);
  EXPECT_NEAR(segmenter.noise_floor(), 0.004f, 1e-5f);
  // Twice the hum is no longer speech once the floor has risen to it (threshold 0.0088).
  std::vector<float> louder(480, 0.008f);
  EXPECT_FALSE(segmenter.push(louder, 48000).started);
}

}  // namespace
}  // namespace kestro::engine
