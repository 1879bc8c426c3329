/*
 * Records key events instead of delivering them. The sink hands out sources that call back into
 * it, and each source creation, post, pause and release becomes a text line; successful events are
 * also kept whole. Failures come from the attempt index or the delivering hook, checked in that
 * order.
 */
#include "platform/recording_key_sink.hpp"

#include <unicode/ustring.h>

#include <cstdio>

namespace kestro::platform {

namespace {

std::string to_utf8(const std::u16string& units) {
  // One UTF-16 unit becomes at most three UTF-8 bytes (a two-unit surrogate pair becomes four), so
  // this buffer always suffices; unpaired surrogates are replaced with U+FFFD.
  std::string text(units.size() * 3, '\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(text.data(), static_cast<int32_t>(text.size()), &length,
                     reinterpret_cast<const UChar*>(units.data()), static_cast<int32_t>(units.size()), 0xFFFD,
                     nullptr, &status);
  if (U_FAILURE(status)) return "?";
  text.resize(static_cast<std::size_t>(length));
  return text;
}

}  // namespace

class RecordingKeySource final : public KeyEventSource {
 public:
  explicit RecordingKeySource(RecordingKeySink& sink) : sink_(sink) {}
  // The source holds the sink by reference, so the sink must outlive it; destroying the source
  // logs "release".
  ~RecordingKeySource() override { sink_.record_release(); }
  Status post(const KeyEvent& event) override { return sink_.record_post(event); }

 private:
  RecordingKeySink& sink_;
};

std::string describe_key_event(const KeyEvent& event) {
  std::string text = event.down ? "down " : "up ";
  text += std::to_string(event.key);
  if (event.flags) {
    // " flags=" is 7 characters and a 64-bit value takes at most 16 hex digits, so 24 bytes hold
    // both plus the terminator.
    char hex[24];
    std::snprintf(hex, sizeof hex, " flags=%llx", static_cast<unsigned long long>(*event.flags));
    text += hex;
  }
  if (!event.text.empty()) text += " text=" + to_utf8(event.text);
  return text;
}

std::unique_ptr<KeyEventSource> RecordingKeySink::create_source() {
  // The hook runs even when no source will be made.
  if (asking_for_source) asking_for_source();
  if (!source_available) return nullptr;
  log_.emplace_back("source");
  return std::make_unique<RecordingKeySource>(*this);
}

void RecordingKeySink::pause(std::chrono::milliseconds duration) {
  log_.push_back("pause " + std::to_string(duration.count()));
}

void RecordingKeySink::clear() {
  log_.clear();
  events_.clear();
}

Status RecordingKeySink::record_post(const KeyEvent& event) {
  // attempts_ counts every post, failed or refused, and clear leaves it untouched. So with
  // fail_event_at = 1, the second post over the sink's life fails and later posts go through.
  const bool fails = fail_event_at && *fail_event_at == attempts_;
  ++attempts_;
  if (fails) {
    log_.push_back("failed " + describe_key_event(event));
    return fail(kKeyEventRefused);
  }
  // A refused post is logged but not added to events.
  if (delivering) {
    Status delivered = delivering(event);
    if (!delivered) {
      log_.push_back("refused " + describe_key_event(event) + ": " + delivered.error());
      return delivered;
    }
  }
  log_.push_back(describe_key_event(event));
  events_.push_back(event);
  return {};
}

void RecordingKeySink::record_release() { log_.emplace_back("release"); }

}  // namespace kestro::platform
