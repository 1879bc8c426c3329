#pragma once
// Typing one recognised segment into the focused application, for the desktop and the headless runtime
// alike: the trust and secure-input checks, the typing, and a delivery that failed as the segment's error.
// Text that did not reach the focused window is never reported as typed, and nothing is typed twice.

#include <string_view>

#include "engine/state.hpp"
#include "platform/accessibility.hpp"
#include "platform/key_sink.hpp"

namespace kestro::engine {

// `AccessibilityPermission` or `SecureInput` before anything is typed. When the typing fails, a line
// "engine: text not typed: <cause>" goes to standard error and the error is `AccessibilityPermission` if
// trust is gone by then (on X11: the display went away), otherwise `Decode` "text not typed: <cause>".
EngineResult<void> type_segment_text(platform::Accessibility& accessibility, platform::KeySink& sink,
                                     std::string_view text);

}  // namespace kestro::engine
