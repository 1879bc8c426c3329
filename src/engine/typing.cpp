/*
 * Refuses before typing when accessibility trust is missing or secure input is on, then types
 * through insert_unicode and reports a failed delivery as the segment's error.
 */
#include "engine/typing.hpp"

#include <cstdio>
#include <string>

#include "engine/sys_mac.hpp"

namespace kestro::engine {

EngineResult<void> type_segment_text(platform::Accessibility& accessibility, platform::KeySink& sink,
                                     std::string_view text) {
  if (!accessibility.is_process_trusted()) return std::unexpected(EngineError::accessibility_permission());
  if (accessibility.is_secure_input_enabled()) return std::unexpected(EngineError::secure_input());
  const Status typed = sys_mac::insert_unicode(sink, text);
  if (typed) return {};
  std::fprintf(stderr, "engine: text not typed: %s\n", typed.error().c_str());
  // Trust is checked again, so losing it during typing is reported as the permission error.
  if (!accessibility.is_process_trusted()) return std::unexpected(EngineError::accessibility_permission());
  return std::unexpected(EngineError::decode(wrap_error("text not typed", typed.error())));
}

}  // namespace kestro::engine
