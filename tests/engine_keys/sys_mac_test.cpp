/*
 * Checks sys_mac's key posting against a RecordingKeySink that logs each source opening, event,
 * pause and release as one line. Text becomes UTF-16 and is cut into chunks of at most twenty
 * units that keep a surrogate pair whole. Each chunk goes out as a key-down and key-up of key 0
 * carrying the text. Final keys go out as modifier presses, the key, and the releases in reverse
 * order. The sink's fail_event_at and delivering hooks make one event fail, and the tests check
 * that posting stops there, returns the right error and still releases the source and every key
 * already down.
 */
#include "engine/sys_mac.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/recording_key_sink.hpp"

namespace kestro::engine {
namespace {

using platform::RecordingKeySink;
using Log = std::vector<std::string>;

// Four UTF-8 bytes that become a surrogate pair, used to put a pair right on the twenty-unit
// boundary.
const std::string kAstral = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units

struct ChunkCase {
  const char* name;
  std::string text;
  // Expected lengths of the chunks in UTF-16 units, in order; an empty list means no chunk at all.
  std::vector<std::size_t> chunk_units;
};

class ChunkingTest : public ::testing::TestWithParam<ChunkCase> {};

// Besides the sizes, comparing the joined chunks with the whole conversion shows that cutting
// drops, repeats and reorders no unit.
TEST_P(ChunkingTest, CutsIntoChunksOfAtMostTwentyUnitsWithoutSplittingPairs) {
  const ChunkCase& c = GetParam();
  std::vector<std::size_t> sizes;
  std::u16string joined;
  for (const std::u16string& chunk : sys_mac::unicode_chunks(sys_mac::to_utf16(c.text))) {
    sizes.push_back(chunk.size());
    joined += chunk;
  }
  EXPECT_EQ(sizes, c.chunk_units);
  EXPECT_EQ(joined, sys_mac::to_utf16(c.text));
}

// Nineteen a's and the pair make 21 units, with the pair at units 20 and 21, so the cut falls
// after 19 and the pair opens the next chunk. With 18 a's the pair fills units 19 and 20 and fits,
// and only the b spills over. The lambda names each instance from its name field.
INSTANTIATE_TEST_SUITE_P(
    Texts, ChunkingTest,
    ::testing::Values(ChunkCase{"ascii45", std::string(45, 'a'), {20, 20, 5}},
                      ChunkCase{"nineteen_then_astral", std::string(19, 'a') + kAstral, {19, 2}},
                      ChunkCase{"twenty_then_astral", std::string(20, 'a') + kAstral, {20, 2}},
                      ChunkCase{"astral_at_twenty", std::string(18, 'a') + kAstral + "b", {20, 1}},
                      ChunkCase{"empty", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Nineteen x's and the pair are 21 units, so they go out as two chunks. Each chunk's down and up
// carry the same text, and one pause of 6 follows the up rather than each event.
TEST(InsertUnicode, PostsOneDownUpPairOfKeyZeroPerChunkWithAPauseAfterEach) {
  RecordingKeySink sink;
  EXPECT_TRUE(sys_mac::insert_unicode(sink, std::string(19, 'x') + kAstral));
  const std::string nineteen(19, 'x');
  EXPECT_EQ(sink.log(), (Log{"source", "down 0 text=" + nineteen, "up 0 text=" + nineteen, "pause 6",
                             "down 0 text=" + kAstral, "up 0 text=" + kAstral, "pause 6", "release"}));
}

// An empty text yields no chunk, so the source is never opened, yet the call still succeeds.
TEST(InsertUnicode, EmptyTextPostsNothingAndOpensNoSource) {
  RecordingKeySink sink;
  EXPECT_TRUE(sys_mac::insert_unicode(sink, ""));
  EXPECT_TRUE(sink.log().empty());
}

// The rest of a text without one of its chunks would be a wrong text: typing stops at the failed chunk.
TEST(InsertUnicode, StopsAtAChunkWhoseKeyDownCannotBeMade) {
  const std::string twenty(20, 'y');
  struct Case {
    std::size_t fail_at;
    Log expected;
  };
  // fail_event_at counts posted events from zero. With 25 y's, event 0 is the first chunk's down
  // and event 2 is the second chunk's down, after the first chunk's down and up, so the second
  // case fails on the five-unit tail. In both cases the source is still released.
  const std::vector<Case> cases{
      {0, {"source", "failed down 0 text=" + twenty, "release"}},
      {2, {"source", "down 0 text=" + twenty, "up 0 text=" + twenty, "pause 6", "failed down 0 text=yyyyy",
           "release"}},
  };
  for (const Case& c : cases) {
    RecordingKeySink sink;
    sink.fail_event_at = c.fail_at;
    const Status typed = sys_mac::insert_unicode(sink, std::string(25, 'y'));
    ASSERT_FALSE(typed) << "failing event " << c.fail_at;
    // A refused event comes back as kEventRefused; a source that does not deliver passes its own
    // reason instead.
    EXPECT_EQ(typed.error(), sys_mac::kEventRefused);
    EXPECT_EQ(sink.log(), c.expected) << "failing event " << c.fail_at;
  }
}

TEST(InsertUnicode, WithoutSourceFailsAndPostsNothing) {
  RecordingKeySink sink;
  // Without a source the call fails with kNoEventSource before any line is logged, so the log
  // lacks even "source".
  sink.source_available = false;
  const Status typed = sys_mac::insert_unicode(sink, "hello");
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error(), sys_mac::kNoEventSource);
  EXPECT_TRUE(sink.log().empty());
}

// The source delivers its first `answers` key-downs, and refuses the later ones as a key held too long;
// key-ups always go, as they do on X11.
void deliver_only_at_first(RecordingKeySink& sink, std::size_t answers) {
  // The counter lives in the mutable lambda, so each call starts it at zero. Key-ups return
  // success before the counter is touched, so only key-downs count: with answers at 1 the first
  // down goes through and every later down gets "key held".
  sink.delivering = [answers, asked = std::size_t{0}](const platform::KeyEvent& event) mutable -> Status {
    if (!event.down || asked++ < answers) return {};
    return fail("key held");
  };
}

// A chunk the source does not deliver (on X11: the user held a key down too long) ends the typing with
// the source's reason; nothing more is posted.
TEST(InsertUnicode, StopsWithTheSourcesReasonAtAChunkItDoesNotDeliver) {
  const std::string twenty(20, 'z');
  struct Case {
    std::size_t delivered;  // the source's answers that are yes before the first no
    Log expected;
  };
  // The refused line shows the source's reason after a colon, and the returned error is that same
  // reason, not kEventRefused.
  const std::vector<Case> cases{
      {0, {"source", "refused down 0 text=" + twenty + ": key held", "release"}},
      {1, {"source", "down 0 text=" + twenty, "up 0 text=" + twenty, "pause 6", "refused down 0 text=zzzzz: key held",
           "release"}},
  };
  for (const Case& c : cases) {
    RecordingKeySink sink;
    deliver_only_at_first(sink, c.delivered);
    const Status typed = sys_mac::insert_unicode(sink, std::string(25, 'z'));
    ASSERT_FALSE(typed) << c.delivered;
    EXPECT_EQ(typed.error(), "key held");
    EXPECT_EQ(sink.log(), c.expected) << c.delivered;
  }
}

TEST(PostFinalKey, ShiftTabCarriesShiftOnEveryEventButTheLast) {
  RecordingKeySink sink;
  ASSERT_TRUE(sys_mac::post_final_key(sink, NamedFinalKey::ShiftTab));
  // Tab's down and up carry the shift flag because shift is still held. Shift's own up carries no
  // flags because nothing stays held after it. A pause of 6 follows each of the four events.
  EXPECT_EQ(sink.log(), (Log{"source", "down 56 flags=20000", "pause 6", "down 48 flags=20000", "pause 6",
                             "up 48 flags=20000", "pause 6", "up 56", "pause 6", "release"}));
}

TEST(PostFinalKey, AllFourModifiersPressInOrderAndReleaseInReverse) {
  RecordingKeySink sink;
  RecordedFinalKey key{"KeyK", {.control = true, .alt = true, .shift = true, .meta = true}};
  ASSERT_TRUE(sys_mac::post_final_key(sink, key));
  // Each modifier down adds its bit to the flags of those already down: control gives 40000, alt
  // makes c0000, shift makes e0000 and meta makes 1e0000. Each up carries only the modifiers still
  // held, so meta's up shows e0000 and the last up, control's, shows none.
  EXPECT_EQ(sink.log(), (Log{"source",
                             "down 59 flags=40000", "pause 6",
                             "down 58 flags=c0000", "pause 6",
                             "down 56 flags=e0000", "pause 6",
                             "down 55 flags=1e0000", "pause 6",
                             "down 40 flags=1e0000", "pause 6",
                             "up 40 flags=1e0000", "pause 6",
                             "up 55 flags=e0000", "pause 6",
                             "up 56 flags=c0000", "pause 6",
                             "up 58 flags=40000", "pause 6",
                             "up 59", "pause 6",
                             "release"}));
}

struct KeyCodeCase {
  FinalKey key;
  platform::VirtualKey expected;
};

TEST(PostFinalKey, NamedAndRecordedKeysReachTheirVirtualKeys) {
  // None of these keys has modifiers, so each expects only its own down and up, each followed by a
  // pause, between the source and the release.
  const std::vector<KeyCodeCase> cases{
      {NamedFinalKey::Enter, 36},      {NamedFinalKey::Tab, 48},        {NamedFinalKey::Space, 49},
      {NamedFinalKey::Backspace, 51},  {NamedFinalKey::ArrowUp, 126},   {NamedFinalKey::ArrowDown, 125},
      {NamedFinalKey::ArrowLeft, 123}, {NamedFinalKey::ArrowRight, 124}, {RecordedFinalKey{"NumpadEnter", {}}, 76},
      {RecordedFinalKey{"F17", {}}, 64}, {RecordedFinalKey{"Digit5", {}}, 23}, {RecordedFinalKey{"Backquote", {}}, 50},
  };
  for (const KeyCodeCase& c : cases) {
    RecordingKeySink sink;
    // A fresh sink for each case keeps each log to one key, and debug_form labels the key whose
    // case fails.
    ASSERT_TRUE(sys_mac::post_final_key(sink, c.key)) << debug_form(c.key);
    const std::string k = std::to_string(c.expected);
    EXPECT_EQ(sink.log(), (Log{"source", "down " + k, "pause 6", "up " + k, "pause 6", "release"})) << debug_form(c.key);
  }
}

TEST(PostFinalKey, UnknownRecordedCodeFailsBeforeAnythingIsPosted) {
  RecordingKeySink sink;
  // The call fails before the source is opened, so an unmapped code presses not even its control
  // modifier.
  EXPECT_FALSE(sys_mac::post_final_key(sink, RecordedFinalKey{"Escape", {.control = true}}));
  EXPECT_TRUE(sink.log().empty());
}

TEST(PostFinalKey, MissingSourceFails) {
  RecordingKeySink sink;
  sink.source_available = false;
  EXPECT_FALSE(sys_mac::post_final_key(sink, NamedFinalKey::Enter));
}

// A failure part-way must not leave keys held: on X11 a modifier left down stays down for the whole desktop.
TEST(PostFinalKey, FailurePartWayReleasesWhatIsAlreadyPressed) {
  struct FailCase {
    std::size_t fail_at;
    Log expected;
  };
  const RecordedFinalKey key{"KeyK", {.control = true, .meta = true}};
  // With control and meta the events run control down, meta down, K down, K up, meta up. Cleanup
  // releases in reverse whatever went down, using plain ups with no pauses: a failure at event 2
  // (K down) is followed by ups of 55 and then 59. When an up itself fails, that key is released
  // again, as the second up 40 at event 3 shows.
  const std::vector<FailCase> cases{
      {0, {"source", "failed down 59 flags=40000", "release"}},
      {1, {"source", "down 59 flags=40000", "pause 6", "failed down 55 flags=140000", "up 59", "release"}},
      {2, {"source", "down 59 flags=40000", "pause 6", "down 55 flags=140000", "pause 6", "failed down 40 flags=140000",
           "up 55", "up 59", "release"}},
      {3, {"source", "down 59 flags=40000", "pause 6", "down 55 flags=140000", "pause 6", "down 40 flags=140000",
           "pause 6", "failed up 40 flags=140000", "up 40", "up 55", "up 59", "release"}},
      {4, {"source", "down 59 flags=40000", "pause 6", "down 55 flags=140000", "pause 6", "down 40 flags=140000",
           "pause 6", "up 40 flags=140000", "pause 6", "failed up 55 flags=40000", "up 55", "up 59", "release"}},
  };
  for (const FailCase& c : cases) {
    RecordingKeySink sink;
    sink.fail_event_at = c.fail_at;
    EXPECT_FALSE(sys_mac::post_final_key(sink, key));
    EXPECT_EQ(sink.log(), c.expected) << "failing event " << c.fail_at;
  }
}

// A key-down the source does not deliver ends the key; every key already down is released, so that
// nothing stays held.
TEST(PostFinalKey, AKeyDownTheSourceDoesNotDeliverReleasesWhatIsDown) {
  const RecordedFinalKey key{"KeyK", {.control = true}};
  struct Case {
    std::size_t delivered;
    Log expected;
  };
  // deliver_only_at_first lets every up through, so the cleanup ups after a refused down all
  // arrive. With one down delivered, control stays pressed and is released after K is refused.
  const std::vector<Case> cases{
      {0, {"source", "refused down 59 flags=40000: key held", "release"}},
      {1, {"source", "down 59 flags=40000", "pause 6", "refused down 40 flags=40000: key held", "up 59", "release"}},
  };
  for (const Case& c : cases) {
    RecordingKeySink sink;
    deliver_only_at_first(sink, c.delivered);
    EXPECT_FALSE(sys_mac::post_final_key(sink, key)) << c.delivered;
    EXPECT_EQ(sink.log(), c.expected) << c.delivered;
  }
}

TEST(FinalKeyForms, DebugFormOfNamedAndRecordedKeys) {
  // A named key prints as its bare name. A recorded one prints its code and all four modifier
  // fields, the false ones included.
  EXPECT_EQ(debug_form(NamedFinalKey::ShiftEnter), "ShiftEnter");
  EXPECT_EQ(debug_form(RecordedFinalKey{"KeyK", {.control = true, .meta = true}}),
            "Recorded(RecordedFinalKey { code: \"KeyK\", modifiers: FinalKeyModifiers { control: true, alt: false, "
            "shift: false, meta: true } })");
}

}  // namespace
}  // namespace kestro::engine
