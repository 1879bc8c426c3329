/*
 * Checks that emitting a settings-changed event on a headless app gives a recording sink exactly
 * one event whose payload holds the compact record first and the origin after it. It also checks
 * that a record the compact encoder refuses produces no event at all.
 */
#include <gtest/gtest.h>

#include "app/headless_app.hpp"
#include "settings/event.hpp"

namespace kestro::settings {
namespace {

TEST(SettingsChangedEvent, PayloadIsCompactWithSettingsFirst) {
  auto app = std::make_unique<app::HeadlessApp>(app::HeadlessApp::Options{});
  auto sink = std::make_shared<app::RecordingEventSink>();
  app->add_event_sink(sink);

  Settings record;
  // The inner keys are given out of order, so the payload check at the end can show that they come
  // out sorted by name.
  record.features.unknown["zz"] = Json::object({{"b", 1}, {"a", 2}});
  emit_settings_changed(*app, record, kOriginHeadlessCli);

  auto events = sink->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "settings-changed");
  const std::string compact = encode_compact_form(record).value();
  EXPECT_EQ(events[0].payload, R"({"settings":)" + compact + R"(,"origin":"headless-cli"})");
  EXPECT_NE(events[0].payload.find(R"("customKey":null},"zz":{"a":2,"b":1}}},"origin")"), std::string::npos)
      << events[0].payload;
}

TEST(SettingsChangedEvent, UnencodableRecordIsDroppedSilently) {
  auto app = std::make_unique<app::HeadlessApp>(app::HeadlessApp::Options{});
  auto sink = std::make_shared<app::RecordingEventSink>();
  app->add_event_sink(sink);
  Settings record;
  // The language holds a byte the encoder rejects, so the emit drops the event and the caller sees
  // no error.
  record.dictation.language = "\xfe";
  emit_settings_changed(*app, record, "settings");
  EXPECT_TRUE(sink->events().empty());
}

}  // namespace
}  // namespace kestro::settings
