// The real application types a transcript with characters the keymap lacks into a GTK entry on a private
// desktop, then ends: what it borrowed from the keyboard goes back on every way out that runs code (Quit
// and SIGTERM here, which a restart shares; the headless host's end after its dictation), and what a
// killed one left is taken back by the next process, whose text arrives byte for byte as well. A restart in
// place gives it back before the new program image starts. While it
// lives and sits idle, what it borrowed goes back too, so that the headless host's dictation beside it
// can type what the keymap lacks.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "engine_headless/headless_fixture.hpp"
#include "fixtures/signals.hpp"
#include "settings_sync/owner_lock.hpp"
#include "support/desktop_session.hpp"
#include "support/eventually.hpp"
#include "support/host_process.hpp"
#include "support/installed_model.hpp"
#include "support/process_tree.hpp"
#include "support/pulse_pipe_source.hpp"
#include "support/text_app.hpp"
#include "support/typing_texts.hpp"
#include "support/typist.hpp"
#include "support/voice.hpp"
#include "support/web_process_killer.hpp"
#include "support/x_probe.hpp"

namespace kestro::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kLimit = 120s;
// What the generated recogniser hears in the tone here: Cyrillic, a symbol, Latin and Greek off the keymap.
constexpr const char* kFirstWord = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82,";
constexpr const char* kSecondWord = "\xD0\xBC\xD0\xB8\xD1\x80\xE2\x98\x83\xC4\x87\xCE\xA9";
const std::string kTranscript = std::string(kFirstWord) + " " + kSecondWord;

std::vector<float> speech() { return joined({silence(16000), tone(1.5, 0.1), silence(32000)}); }

// Every character, and more different ones than the keyboard's spare keys hold at once: the next process
// needs the keys a killed one left.
std::string next_text() { return " " + many_distinct_characters(120, 60); }

bool alive(pid_t pid) { return ::kill(pid, 0) == 0 && std::filesystem::exists("/proc/" + std::to_string(pid)); }

class ProcessEnds : public ::testing::Test {
 protected:
  explicit ProcessEnds(std::string program = fixture_app_executable())
      : session_(DesktopOptions{.program = std::move(program), .env = rigs_audio_env()}) {}

  void SetUp() override {
    ASSERT_TRUE(session_.failure().empty()) << session_.failure();
    empty_keycodes_ = XProbe(session_.display()).empty_keycodes();
  }

  // What the keymap looks like after the application's end: as at the start and without a record, or
  // (killed) with keys still borrowed.
  void expect_keys_given_back(bool given_back) {
    XProbe probe(session_.display());
    if (given_back) {
      EXPECT_EQ(probe.empty_keycodes(), empty_keycodes_);
      EXPECT_TRUE(probe.recorded_borrowed_keycodes().empty());
    } else {
      EXPECT_LT(probe.empty_keycodes(), empty_keycodes_);
      EXPECT_FALSE(probe.recorded_borrowed_keycodes().empty());
    }
  }

  // A second process types into the entry, byte for byte, and gives everything back at its end.
  void next_process_types(TextApp& entry) {
    const std::string before = entry.text();
    Typist next(session_.env());
    const std::string text = next_text();
    ASSERT_TRUE(next.type(text)) << next.error_output();
    EXPECT_EQ(entry.wait_for_text(before.size() + text.size(), kLimit), before + text);
    EXPECT_EQ(next.finish(), 0) << next.error_output();
    expect_keys_given_back(true);
  }

  // The desktop application, its shortcut Control+Alt+K, dictating from `microphone` with the generated
  // recogniser, which hears the tone as `first` and `second`; it owns the settings once this returns.
  ChildProcess& start_desktop(const PipeSource& microphone, const std::string& first, const std::string& second) {
    install_generated_transducer_saying(session().data_dir() / "models", kGeneratedTransducerId, first, second);
    session().write_settings(json{{"dictation",
                                   {{"shortcut", {{"enabled", true}, {"accelerator", "Control+Alt+K"}}},
                                    {"inputDeviceId", microphone.description()},
                                    {"activeModelId", kGeneratedTransducerId}}}}
                                 .dump());
    ChildProcess& app = session().start_kestro();
    const auto socket = session().config_dir() / settings_sync::kOwnerSocketFileName;
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(socket); }, kLimit)) << app.error_output();
    return app;
  }

  bool recording() {
    const HostRun status = run_host(R"({"command":"engine_status"})", session().env());
    return status.status == 0 &&
           json::parse(status.out, nullptr, false).value("result", json::object()).value("recording", false);
  }

  // Starts a dictation with the shortcut and speaks the tone: the transcript is typed into the entry.
  void dictate(ChildProcess& app, const PipeSource& microphone, TextApp& entry, const std::string& transcript) {
    const std::string before = entry.text();
    XProbe(session().display()).press_keys({"Control_L", "Alt_L", "k"});
    ASSERT_TRUE(eventually([&] { return recording(); }, kLimit)) << app.error_output();
    Voice voice(microphone);
    ASSERT_TRUE(voice.open());
    ASSERT_NO_FATAL_FAILURE(voice.silence(1.0));
    ASSERT_NO_FATAL_FAILURE(voice.tone(1.5));
    ASSERT_NO_FATAL_FAILURE(voice.silence(2.0));
    EXPECT_EQ(entry.wait_for_text(before.size() + transcript.size(), kLimit), before + transcript)
        << app.error_output();
  }

  // The headless host's diagnostic dictation of `wav` into the focused window.
  HostRun headless_dictation(const std::filesystem::path& wav) {
    auto env = session().env();
    env["KESTRO_APP_DATA_DIR"] = session().data_dir().string();
    const json request{{"command", "headless_dictate"},
                       {"args",
                        {{"request",
                          {{"source", {{"kind", "wav"}, {"path", wav.string()}}},
                           {"mode", "full"},
                           {"modelId", kGeneratedTransducerId},
                           {"systemOutput", true}}}}}};
    return run_host(request.dump(), env, {.time_limit = std::chrono::seconds(120)});
  }

  DesktopSession& session() { return session_; }
  int empty_keycodes_at_start() const { return empty_keycodes_; }

 private:
  DesktopSession session_;
  int empty_keycodes_ = 0;

  // The desktop application listens to a pipe source of the rigs' audio server.
  static std::map<std::string, std::string> rigs_audio_env() {
    std::map<std::string, std::string> env;
    for (const char* name : {"PULSE_SERVER", "PULSE_COOKIE"}) {
      if (const char* value = std::getenv(name)) env[name] = value;
    }
    return env;
  }
};

TEST_F(ProcessEnds, TheHeadlessHostGivesBackWhatItsDictationBorrowed) {
  const std::filesystem::path data = session().data_dir();
  install_generated_transducer_saying(data / "models", kGeneratedTransducerId, kFirstWord, kSecondWord);
  const std::filesystem::path wav = data / "speech.wav";
  write_wav(wav, WavEncoding::S16, 1, 16000, speech());
  TextApp entry(TextAppKind::Gtk3Entry, session());
  ASSERT_TRUE(entry.failure().empty()) << entry.failure();

  const HostRun run = headless_dictation(wav);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(entry.wait_for_text(kTranscript.size(), kLimit), kTranscript) << run.out << run.err;
  expect_keys_given_back(true);
  next_process_types(entry);
}

enum class End { Quit, Terminated, Killed, RestartedInPlace };

class DesktopEnds : public ProcessEnds, public ::testing::WithParamInterface<End> {};

// Quit: Ctrl+Q in its main window, as the menu's Quit; Terminated: SIGTERM; Killed: SIGKILL; restarted in
// place: its web processes killed as soon as they show until it starts again, in the same process.
TEST_P(DesktopEnds, TheNextProcessTypesByteForByte) {
  const End end = GetParam();
  if (!pulse_rig_available()) GTEST_SKIP() << "needs the audio server of the rigs";
  PipeSource microphone("s16le", 16000, 1, "Typing Mic");
  ASSERT_TRUE(microphone.loaded());
  ChildProcess& app = start_desktop(microphone, kFirstWord, kSecondWord);
  ASSERT_FALSE(HasFailure());
  // Opened after the application's own window, so that it has the focus.
  TextApp entry(TextAppKind::Gtk3Entry, session());
  ASSERT_TRUE(entry.failure().empty()) << entry.failure();
  ASSERT_NO_FATAL_FAILURE(dictate(app, microphone, entry, kTranscript));

  if (end == End::Killed) {
    const std::vector<pid_t> family = process_tree(app.pid());
    ::kill(app.pid(), SIGKILL);
    app.wait();
    // Its web engine's processes end once they find it gone.
    for (const pid_t pid : family) {
      if (!eventually([&] { return !alive(pid); }, kLimit)) ::kill(pid, SIGKILL);
    }
  } else if (end == End::Quit) {
    XProbe x(session().display());
    ASSERT_TRUE(eventually([&] {
      const auto window = x.find_window("Kestro");
      if (!window || x.active_window() == *window) return window.has_value();
      x.activate(*window);
      return false;
    }, kLimit)) << app.error_output();
    x.press_keys({"Control_L", "q"});
    ASSERT_TRUE(eventually([&] { return app.exit_status().has_value(); }, kLimit)) << app.error_output();
    EXPECT_EQ(app.exit_status(), 0) << app.error_output();
    ASSERT_TRUE(entry.take_focus());
  } else if (end == End::RestartedInPlace) {
    const std::string restarted = "desktop shell: started again after a web process ended before it had started";
    {
      WebProcessKiller killer(app.pid(), WebProcessKiller::Kill::AsSoonAsSeen);
      ASSERT_TRUE(eventually([&] { return app.error_output().find(restarted) != std::string::npos; }, kLimit))
          << app.error_output();
    }
    ASSERT_FALSE(app.exit_status().has_value()) << app.error_output();
    ASSERT_TRUE(entry.take_focus());
  } else {
    EXPECT_EQ(app.stop(kLimit), 0) << app.error_output();
  }
  expect_keys_given_back(end != End::Killed);
  next_process_types(entry);
}

INSTANTIATE_TEST_SUITE_P(Ends, DesktopEnds,
                         ::testing::Values(End::Quit, End::Terminated, End::Killed, End::RestartedInPlace),
                         [](const ::testing::TestParamInfo<End>& info) {
                           switch (info.param) {
                             case End::Quit: return "Quit";
                             case End::Terminated: return "Terminated";
                             case End::Killed: return "Killed";
                             case End::RestartedInPlace: return "RestartedInPlace";
                           }
                           return "";
                         });

class LivingDesktop : public ProcessEnds {
 protected:
  LivingDesktop() : ProcessEnds(kestro_executable()) {}
};

// The desktop application types a transcript with more different characters than the keyboard's spare
// keys hold, so that it holds every one, and then sits idle. The headless host's dictation, 12 s later,
// types its accented transcript all the same; afterwards the application types again beside it.
TEST_F(LivingDesktop, TheHeadlessHostsDictationTypesBesideTheIdleApplication) {
  if (!pulse_rig_available()) GTEST_SKIP() << "needs the audio server of the rigs";
  PipeSource microphone("s16le", 16000, 1, "Living Mic");
  ASSERT_TRUE(microphone.loaded());
  const auto spare_places = 2 * static_cast<std::size_t>(empty_keycodes_at_start());
  const std::string first = consecutive_characters(U'\u0410', spare_places + 2);
  const std::string second = "\xC4\x87\xC3\xA9\xC5\xB5\xC3\xBC\xC4\x8D";  // ćéŵüč
  const std::string transcript = first + " " + second;
  ChildProcess& app = start_desktop(microphone, first, second);
  ASSERT_FALSE(HasFailure());
  TextApp entry(TextAppKind::Gtk3Entry, session());
  ASSERT_TRUE(entry.failure().empty()) << entry.failure();
  ASSERT_NO_FATAL_FAILURE(dictate(app, microphone, entry, transcript));
  XProbe(session().display()).press_keys({"Control_L", "Alt_L", "k"});
  ASSERT_TRUE(eventually([&] { return !recording(); }, kLimit)) << app.error_output();
  ASSERT_EQ(XProbe(session().display()).empty_keycodes(), 0) << "the application holds every spare key";

  std::this_thread::sleep_for(12s);
  const std::filesystem::path wav = session().data_dir() / "speech.wav";
  write_wav(wav, WavEncoding::S16, 1, 16000, speech());
  const HostRun run = headless_dictation(wav);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const json report = json::parse(run.out, nullptr, false).value("result", json::object());
  EXPECT_EQ(report.value("errors", json::array()), json::array()) << run.out;
  EXPECT_EQ(entry.wait_for_text(2 * transcript.size(), kLimit), transcript + transcript) << run.out << run.err;
  expect_keys_given_back(true);  // the application's by itself, the host's at its end
  ASSERT_FALSE(app.exit_status().has_value()) << app.error_output();

  ASSERT_NO_FATAL_FAILURE(dictate(app, microphone, entry, transcript));
  EXPECT_EQ(app.stop(kLimit), 0) << app.error_output();
  expect_keys_given_back(true);
}

}  // namespace
}  // namespace kestro::testing
