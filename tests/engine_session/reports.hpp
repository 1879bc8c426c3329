#pragma once
// What the shell, the pages and the HUD hear of a dictation, as the recording ports write it: the reports
// of each phase and of an error, for the tests that compare whole logs.

#include <initializer_list>
#include <string>
#include <vector>

namespace kestro::engine {

using Lines = std::vector<std::string>;

inline const std::string kStateRecording = R"(event engine://state {"phase":"recording"})";
inline const std::string kStateProcessing = R"(event engine://state {"phase":"processing"})";
inline const std::string kStateTranscribing = R"(event engine://state {"phase":"transcribing"})";
inline const std::string kStateDone = R"(event engine://state {"phase":"done"})";

inline const Lines kRecording = {"on_engine_phase recording", kStateRecording, "status_hud_show listening"};
inline const Lines kProcessing = {"on_engine_phase processing", kStateProcessing, "status_hud_show transcribing"};
inline const Lines kTranscribing = {"on_engine_phase transcribing", kStateTranscribing,
                                    "status_hud_show transcribing"};
inline const Lines kDone = {"on_engine_phase done", kStateDone, "status_hud_hide"};

inline Lines error_report(const std::string& kind, const std::string& message) {
  return {"on_engine_error " + kind + "|" + message, "on_engine_phase error",
          R"(event engine://state {"phase":"error","kind":")" + kind + R"(","message":")" + message + R"("})",
          "status_hud_hide"};
}

inline Lines joined(std::initializer_list<Lines> parts) {
  Lines out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

inline const std::string kAxMessage = "accessibility permission not granted";

}  // namespace kestro::engine
