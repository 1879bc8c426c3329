/*
 * Tests the settings record's reader and its three output forms. read_text feeds text through
 * parse_json and then read_settings, so every case takes the same path from text to record. The
 * tests pin down several things: the exact default file text; the compact form without white
 * space; the name-sorted value form; which members fall back to their defaults and which fail the
 * whole record; number ranges; unknown members kept and written after known ones; and text
 * escaping.
 */
#include <gtest/gtest.h>

#include "settings/settings.hpp"

namespace kestro::settings {
namespace {

// A parse failure is passed on unchanged through fail, so the callers see the parser's message
// rather than a record error.
Result<Settings> read_text(std::string_view text) {
  auto value = parse_json(text);
  if (!value) return fail(value.error());
  return read_settings(*value);
}

// Known members appear in declaration order (schemaVersion, general, dictation, text, features),
// not by name, with two-space indentation and no newline after the final brace.
constexpr std::string_view kDefaultFileForm = R"({
  "schemaVersion": 1,
  "general": {
    "launchAtLogin": false,
    "showInMenuBar": true,
    "showInDock": false,
    "showStatusOverlay": true,
    "appearance": "auto",
    "interfaceLanguage": "system",
    "updateChannel": "stable",
    "autoCheckUpdates": true,
    "autoDownloadUpdates": false,
    "onboardingCompleted": false,
    "onboardingLanguageSelected": false,
    "onboardingResumeStep": null
  },
  "dictation": {
    "shortcut": {
      "enabled": true,
      "accelerator": null
    },
    "language": "en",
    "inputDeviceId": null,
    "activeModelId": null
  },
  "text": {
    "autoCapitalize": true,
    "autoPunctuate": true,
    "smartFormatting": true,
    "removeFillers": false,
    "profanityFilter": false,
    "customVocabulary": []
  },
  "features": {
    "afterDictationKey": {
      "enabled": false,
      "selectedKey": "enter",
      "customKey": null
    }
  }
})";

// The whole text is compared, so any change in indentation, member order or trailing bytes fails
// this test.
TEST(SettingsRecord, DefaultFileFormIsExact) {
  auto text = encode_file_form(Settings{});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, kDefaultFileForm);
}

TEST(SettingsRecord, DefaultCompactFormHasNoWhiteSpace) {
  auto text = encode_compact_form(Settings{});
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with(R"({"schemaVersion":1,"general":{"launchAtLogin":false,)"));
  EXPECT_TRUE(text->ends_with(R"("customKey":null}}})"));
  EXPECT_EQ(text->find_first_of(" \n"), std::string::npos);
}

// Unlike the file form, the Json value lists its top-level members alphabetically, which puts
// schemaVersion fourth.
TEST(SettingsRecord, ValueFormOrdersMembersByName) {
  Json value = to_value_form(Settings{});
  std::vector<std::string> names;
  for (const auto& [name, member] : value.items()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"dictation", "features", "general", "schemaVersion", "text"}));
}

// Absent members take their defaults, so an empty object and the full default text read to equal
// records.
TEST(SettingsRecord, EmptyObjectAndDefaultFileReadAsDefaults) {
  EXPECT_EQ(read_text("{}").value(), Settings{});
  EXPECT_EQ(read_text(kDefaultFileForm).value(), Settings{});
}

// These three members take their default when the value has the wrong type, instead of failing the
// read. An empty customKey string is kept as an empty string, while 7 becomes nullopt.
TEST(SettingsRecord, LenientMembersFallBackToTheirDefaults) {
  struct Case {
    std::string_view json;
    std::string appearance;
    std::string selected_key;
    std::optional<std::string> custom_key;
  };
  const Case cases[] = {
      {R"({"general":{"appearance":3}})", "auto", "enter", std::nullopt},
      {R"({"general":{"appearance":null}})", "auto", "enter", std::nullopt},
      {R"({"general":{"appearance":[1]}})", "auto", "enter", std::nullopt},
      {R"({"general":{"appearance":{"a":1}}})", "auto", "enter", std::nullopt},
      {R"({"general":{"appearance":"dark"}})", "dark", "enter", std::nullopt},
      {R"({"features":{"afterDictationKey":{"selectedKey":false}}})", "auto", "enter", std::nullopt},
      {R"({"features":{"afterDictationKey":{"selectedKey":"tab"}}})", "auto", "tab", std::nullopt},
      {R"({"features":{"afterDictationKey":{"customKey":7}}})", "auto", "enter", std::nullopt},
      {R"({"features":{"afterDictationKey":{"customKey":""}}})", "auto", "enter", std::string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto record = read_text(c.json);
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ(record->general.appearance, c.appearance);
    EXPECT_EQ(record->features.after_dictation_key.selected_key, c.selected_key);
    EXPECT_EQ(record->features.after_dictation_key.custom_key, c.custom_key);
  }
}

// A wrong type in a strict member fails the whole read. The error names the member, or the struct
// when a section is not an object, or the allowed variants when updateChannel is an unknown word.
// Channel names are case-sensitive. The object form of the channel must have exactly one member,
// and its value must be null. schemaVersion must be a plain non-negative integer that fits 32
// bits, so 1.0, -0 and 4294967296 (2^32) are all refused.
TEST(SettingsRecord, WrongTypesFailTheWholeRecord) {
  struct Case {
    std::string_view json;
    std::string_view expected_in_error;
  };
  const Case cases[] = {
      {R"({"general":{"launchAtLogin":null}})", "launchAtLogin"},
      {R"({"dictation":{"language":5}})", "language"},
      {R"({"text":{"customVocabulary":["a",1]}})", "customVocabulary"},
      {R"({"text":{"customVocabulary":"a"}})", "customVocabulary"},
      {R"({"dictation":"en"})", "struct DictationSettings"},
      {R"({"general":4})", "struct GeneralSettings"},
      {R"({"dictation":{"shortcut":[]}})", "struct Shortcut"},
      {R"({"text":true})", "struct TextSettings"},
      {R"({"features":1})", "struct FeaturesSettings"},
      {R"({"features":{"afterDictationKey":"enter"}})", "struct AfterDictationKeySettings"},
      {R"({"general":{"updateChannel":"Stable"}})", "`stable` or `beta`"},
      {R"({"general":{"updateChannel":"nightly"}})", "`stable` or `beta`"},
      {R"({"general":{"updateChannel":{"stable":1}}})", "updateChannel"},
      {R"({"general":{"updateChannel":{"stable":null,"beta":null}}})", "updateChannel"},
      {R"({"schemaVersion":1.5})", "schemaVersion"},
      {R"({"schemaVersion":1.0})", "schemaVersion"},
      {R"({"schemaVersion":-1})", "schemaVersion"},
      {R"({"schemaVersion":-0})", "schemaVersion"},
      {R"({"schemaVersion":4294967296})", "schemaVersion"},
      {R"({"schemaVersion":null})", "schemaVersion"},
      {R"({"general":{"onboardingResumeStep":-3}})", "onboardingResumeStep"},
      {R"({"dictation":{"shortcut":{"accelerator":false}}})", "accelerator"},
      {R"({"dictation":{"activeModelId":1}})", "activeModelId"},
      {R"({"general":{"showInDock":"yes"}})", "showInDock"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto record = read_text(c.json);
    ASSERT_FALSE(record);
    EXPECT_NE(record.error().find(c.expected_in_error), std::string::npos) << record.error();
  }
}

// Any top-level JSON value that is not an object fails with an error naming the record struct
// itself.
TEST(SettingsRecord, TopLevelNonObjectNamesTheRecord) {
  for (const char* text : {"null", "3", "\"x\"", "[]", "true"}) {
    auto record = read_text(text);
    ASSERT_FALSE(record);
    EXPECT_NE(record.error().find("struct Settings"), std::string::npos) << record.error();
  }
}

// Both ends of the unsigned 32-bit range are accepted. Version 0 is kept as read and written back
// as 0, not raised to 1.
TEST(SettingsRecord, NumberKindsAndRanges) {
  EXPECT_EQ(read_text(R"({"schemaVersion":0})")->schema_version, 0u);
  EXPECT_EQ(read_text(R"({"schemaVersion":4294967295})")->schema_version, 4294967295u);
  EXPECT_EQ(read_text(R"({"general":{"onboardingResumeStep":null}})")->general.onboarding_resume_step, std::nullopt);
  EXPECT_EQ(read_text(R"({"general":{"onboardingResumeStep":4294967295}})")->general.onboarding_resume_step,
            4294967295u);
  EXPECT_TRUE(encode_compact_form(*read_text(R"({"schemaVersion":0})"))->starts_with(R"({"schemaVersion":0,)"));
}

// Beta is reachable both as a plain string and as a one-member object whose value is null.
TEST(SettingsRecord, ChannelObjectFormAndBeta) {
  EXPECT_EQ(read_text(R"({"general":{"updateChannel":"beta"}})")->general.update_channel, UpdateChannel::Beta);
  EXPECT_EQ(read_text(R"({"general":{"updateChannel":{"beta":null}}})")->general.update_channel,
            UpdateChannel::Beta);
}

// The reader keeps the dock and menu bar flags as written. Only force_invariants turns the dock
// off and the menu bar on.
TEST(SettingsRecord, ShowInDockIsReadAsWrittenAndForcedByTheCaller) {
  auto record = read_text(R"({"general":{"showInDock":true,"showInMenuBar":false}})");
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->general.show_in_dock);
  EXPECT_FALSE(record->general.show_in_menu_bar);
  force_invariants(*record);
  EXPECT_FALSE(record->general.show_in_dock);
  EXPECT_TRUE(record->general.show_in_menu_bar);
}

// Unknown members are kept at the top level and inside known sections. Each is written after its
// section's known members, sorted by name, and keys nested inside unknown values are sorted too (x
// before y, a before b).
TEST(SettingsRecord, UnknownMembersAreKeptAndWrittenAfterKnownOnes) {
  auto record = read_text(
      R"({"zeta":{"b":[1,{"y":2,"x":1}],"a":true},"alpha":"first","dictation":{"shortcut":{"extra":1,"enabled":false}},"schemaVersion":1})");
  ASSERT_TRUE(record) << record.error();
  auto file = encode_file_form(*record);
  ASSERT_TRUE(file);
  // Unknown members follow `features` at the top and `accelerator` in the shortcut, by name.
  EXPECT_NE(file->find("\"accelerator\": null,\n      \"extra\": 1\n    },"), std::string::npos) << *file;
  // The last known section closes first; then alpha comes before zeta, and arrays are written one
  // element per line.
  EXPECT_TRUE(file->ends_with(R"(  },
  "alpha": "first",
  "zeta": {
    "a": true,
    "b": [
      1,
      {
        "x": 1,
        "y": 2
      }
    ]
  }
})")) << *file;
  // And they survive a round trip unchanged.
  EXPECT_EQ(read_text(*file).value(), *record);
}

TEST(SettingsRecord, TextsAreEscapedAsJsonWithUtf8Kept) {
  Settings s;
  s.dictation.language = "fr\"\\\n\x01é😀";
  auto compact = encode_compact_form(s);
  ASSERT_TRUE(compact);
  EXPECT_NE(compact->find(R"("language":"fr\"\\\n\u0001é😀")"), std::string::npos) << *compact;
}

// Encoding returns a failure instead of producing text that holds this byte.
TEST(SettingsRecord, InvalidUtf8CannotBeEncoded) {
  Settings s;
  s.dictation.language = "\xff";
  EXPECT_FALSE(encode_file_form(s));
}

}  // namespace
}  // namespace kestro::settings
