// The real executable in a child process, with its own directories and no settings owner running.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "app/json.hpp"
#include "settings_sync/owner_lock.hpp"
#include "support/host_process.hpp"
#include "support/stray_listener.hpp"
#include "support/temp_dir.hpp"

namespace kestro::testing {
namespace {

// Each test gets its own folder for HOME, config and data, so runs share state only through files
// written there.
class LocalHost : public ::testing::Test {
 protected:
  std::map<std::string, std::string> env() const {
    return {{"HOME", dir_.path().string()},
            {"KESTRO_CONFIG_DIR", (dir_ / "config").string()},
            {"KESTRO_APP_DATA_DIR", (dir_ / "data").string()}};
  }
  // Each call starts a new child process.
  HostRun run(const std::string& request) const { return run_host(request, env()); }

  TempDir dir_;
};

// status is the exit status the child must end with, and line is its answer line without the
// newline.
struct CommandCase {
  std::string request;
  int status;
  std::string line;
};

// Unknown args are ignored and command names are matched case-sensitively. A non-string
// accelerator counts as missing, and a one-element array naming the command is accepted despite
// trailing blank lines. A request the host cannot decode (no command member) gives status 2
// instead of 1.
TEST_F(LocalHost, AnswersEachCommandWithItsLineAndStatus) {
  const std::vector<CommandCase> cases = {
      {R"({"command":"app_version"})", 0, R"({"ok":true,"result":"0.1.96"})"},
      {R"({"command":"app_version","args":{"ignored":1}})", 0, R"({"ok":true,"result":"0.1.96"})"},
      {R"({"command":"check_for_updates"})", 0,
       R"({"ok":true,"result":{"availableVersion":null,"currentVersion":"0.1.96","notes":null,"status":"not-configured"}})"},
      {R"({"command":"install_update"})", 1,
       R"({"error":"update installation requires the signed desktop updater context","ok":false})"},
      {R"({"command":"no_such"})", 1, R"({"error":"command no_such is not available in the headless host","ok":false})"},
      {R"({"command":"App_version"})", 1,
       R"({"error":"command App_version is not available in the headless host","ok":false})"},
      {R"({"command":"update_settings","args":{}})", 1, R"({"error":"update_settings requires args.patch","ok":false})"},
      {R"({"command":"update_settings"})", 1, R"({"error":"update_settings requires args.patch","ok":false})"},
      {R"({"command":"set_shortcut","args":{"accelerator":5}})", 1, R"({"error":"missing args.accelerator","ok":false})"},
      {R"({"command":"remove_model","args":{}})", 1, R"({"error":"missing args.modelId","ok":false})"},
      {R"({"command":"headless_dictate"})", 1, R"({"error":"headless_dictate requires args.request","ok":false})"},
      {"[\"app_version\"]\n\n", 0, R"({"ok":true,"result":"0.1.96"})"},
      {"{\"args\":1}", 2, R"({"error":"decode request: missing field `command` at line 1 column 10","ok":false})"},
  };
  for (const auto& c : cases) {
    auto answer = run(c.request);
    EXPECT_EQ(answer.status, c.status) << c.request;
    // The output must be exactly one line: the expected text plus its newline.
    EXPECT_EQ(answer.out, c.line + "\n") << c.request;
  }
}

// The device, network, Unicode, audio file, resampling and digest libraries are loaded by the commands that
// use them, never at start-up.
TEST_F(LocalHost, OnlyTheCommandsThatNeedThemLoadTheDeviceAndNetworkLibraries) {
  const std::vector<std::string> devices = {"libcurl.so", "libpulse.so", "libX11.so", "libXtst.so"};
  std::vector<std::string> heavy = devices;
  for (const char* library : {"libicuuc.so", "libsndfile.so", "libsoxr.so", "libcrypto.so"}) heavy.push_back(library);
  // The same heavy list minus the Unicode library, for model_status.
  std::vector<std::string> all_but_unicode = heavy;
  std::erase(all_but_unicode, "libicuuc.so");
  struct Case {
    std::string request;
    std::vector<std::string> loaded;
    std::vector<std::string> not_loaded;
  };
  const std::vector<Case> cases = {
      {R"({"command":"get_settings"})", {}, heavy},
      // The status names the models folder, whose path text is made well-formed for the pages.
      {R"({"command":"model_status"})", {}, all_but_unicode},
      {R"({"command":"app_version"})", {}, heavy},
      // libpulse brings parts of X11 with it.
      {R"({"command":"list_input_devices"})", {"libpulse.so"}, {"libcurl.so", "libXtst.so"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    auto environment = env();
    // The glibc dynamic loader then traces each library it loads and initialises on standard
    // error.
    environment["LD_DEBUG"] = "libs";
    const std::string trace = run_host(c.request, environment).err;
    // Proves the trace is on; without it every not_loaded check would pass vacuously.
    ASSERT_NE(trace.find("calling init: /"), std::string::npos) << "no loader trace";
    // Substring search, so versioned names such as libcurl.so.4 match.
    for (const std::string& library : c.loaded) EXPECT_NE(trace.find(library), std::string::npos) << library;
    for (const std::string& library : c.not_loaded) EXPECT_EQ(trace.find(library), std::string::npos) << library;
  }
}

// The device list holds the settings lock while it asks the sound server: a server that does not answer
// must not keep it, nor the caller, waiting for long.
TEST_F(LocalHost, TheDeviceListAnswersWhenTheSoundServerDoesNot) {
  struct Case {
    StrayPeer peer;
    std::string line;
  };
  const std::vector<Case> cases = {
      {StrayPeer::Silent, R"({"error":"list input devices: connect to PulseAudio: no answer in 5 s","ok":false})"},
      {StrayPeer::HangsUp, R"({"error":"list input devices: connect to PulseAudio: Connection terminated","ok":false})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    StrayListener listener(c.peer);
    ASSERT_TRUE(listener.listening());
    auto environment = env();
    // Points the sound client at the stray listener instead of any real server.
    environment["PULSE_SERVER"] = listener.pulse_server();
    // One minute is far above the 5 s wait the Silent answer names, so a timeout here means the
    // wait is unbounded.
    auto answer = run_host(R"({"command":"list_input_devices"})", environment, {.time_limit = std::chrono::minutes(1)});
    EXPECT_FALSE(answer.timed_out);
    EXPECT_EQ(answer.status, 1);
    EXPECT_EQ(answer.out, c.line + "\n");
    // Shows the host really reached the stray listener rather than failing before connecting.
    EXPECT_GT(listener.accepted(), 0u);
    // After the child exits, this process must be able to take the settings lock. try_acquire's
    // value must hold the lock itself rather than its other alternative, which shows the child
    // released the lock.
    auto lock = settings_sync::SettingsOwnerLock::try_acquire(dir_ / "config");
    ASSERT_TRUE(lock.has_value()) << lock.error();
    EXPECT_TRUE(std::holds_alternative<settings_sync::SettingsOwnerLock>(*lock));
  }
}

TEST_F(LocalHost, GetSettingsReadsTheFileOfItsOwnDirectoryInByteOrder) {
  std::filesystem::create_directories(dir_ / "config");
  write_file(dir_ / "config" / "settings.json",
             R"({"schemaVersion":1,"general":{"launchAtLogin":true},"dictation":{"language":"de"}})");
  auto answer = run(R"({"command":"get_settings"})");
  EXPECT_EQ(answer.status, 0);
  auto line = Json::parse(answer.out);
  EXPECT_EQ(line["result"]["dictation"]["language"], "de");
  EXPECT_EQ(line["result"]["general"]["launchAtLogin"], true);
  // Byte order at every depth: "dictation" comes before "general" whatever the file says.
  EXPECT_LT(answer.out.find("\"dictation\""), answer.out.find("\"general\""));
  // Missing members are filled with defaults: activeModelId comes first, and is null.
  EXPECT_TRUE(answer.out.starts_with(R"({"ok":true,"result":{"dictation":{"activeModelId":null,)"));
}

TEST_F(LocalHost, CreatesBothDirectoriesAndAPrivateLockFile) {
  auto answer = run(R"({"command":"get_settings"})");
  EXPECT_EQ(answer.status, 0);
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "config"));
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "data"));
  struct stat info {};
  ASSERT_EQ(::stat((dir_ / "config" / "settings.owner.lock").c_str(), &info), 0);
  // Masking with 0777 drops the file-type bits so only the permission bits are compared.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(LocalHost, CommandsOutsideTheSharedSetTakeNoLock) {
  auto answer = run(R"({"command":"app_version"})");
  EXPECT_EQ(answer.status, 0);
  // app_version runs without creating the lock file at all.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "config" / "settings.owner.lock"));
}

TEST_F(LocalHost, WithoutHomeEveryCommandFailsWithStatusOne) {
  auto without_home = env();
  // Even app_version, which reads no settings, fails, since directory discovery needs HOME.
  without_home.erase("HOME");
  for (const char* request : {R"({"command":"app_version"})", R"({"command":"get_settings"})"}) {
    auto answer = run_host(request, without_home);
    EXPECT_EQ(answer.status, 1);
    EXPECT_EQ(answer.out, "{\"error\":\"HOME is not set\",\"ok\":false}\n");
  }
}

TEST_F(LocalHost, UncreatableConfigDirectoryIsReported) {
  write_file(dir_ / "file", "x");
  auto blocked = env();
  // The config path runs through a regular file, so creating the directory must fail, and even
  // app_version reports it.
  blocked["KESTRO_CONFIG_DIR"] = (dir_ / "file" / "config").string();
  auto answer = run_host(R"({"command":"app_version"})", blocked);
  EXPECT_EQ(answer.status, 1);
  EXPECT_TRUE(answer.out.starts_with("{\"error\":\"create config directory: ")) << answer.out;
}

}  // namespace
}  // namespace kestro::testing

namespace kestro::testing {
namespace {

// Parses the whole answer line and takes its result member.
Json result_of(const HostRun& run) { return Json::parse(run.out)["result"]; }

// Each run is a separate process, so the final get_settings sees the language and cleared shortcut
// only through the stored file. set_shortcut also enables the shortcut, and clear_shortcut nulls
// the accelerator and disables it.
TEST_F(LocalHost, SettingsChangesAreStoredWithoutAnOwner) {
  auto patched = run(R"({"command":"update_settings","args":{"patch":{"dictation":{"language":"fr"}}}})");
  EXPECT_EQ(patched.status, 0) << patched.out;
  EXPECT_EQ(result_of(patched)["dictation"]["language"], "fr");
  auto set = run(R"({"command":"set_shortcut","args":{"accelerator":"Alt+Space"}})");
  EXPECT_EQ(result_of(set)["dictation"]["shortcut"], Json::parse(R"({"accelerator":"Alt+Space","enabled":true})"));
  auto cleared = run(R"({"command":"clear_shortcut"})");
  EXPECT_EQ(result_of(cleared)["dictation"]["shortcut"], Json::parse(R"({"accelerator":null,"enabled":false})"));
  auto stored = run(R"({"command":"get_settings"})");
  EXPECT_EQ(result_of(stored)["dictation"]["language"], "fr");
  EXPECT_EQ(result_of(stored)["dictation"]["shortcut"]["enabled"], false);
}

TEST_F(LocalHost, StatusCommandsAnswerTheirRecords) {
  auto engine = run(R"({"command":"engine_status"})");
  EXPECT_EQ(engine.status, 0) << engine.out;
  // In an empty data folder no model is ready or loaded, and nothing is recording.
  EXPECT_EQ(result_of(engine), Json::parse(R"({"modelId":"parakeet-tdt-0.6b-v3-int8","modelReady":false,
                                               "recognizerLoaded":false,"recording":false})"));
  auto models = run(R"({"command":"model_status"})");
  EXPECT_EQ(models.status, 0) << models.out;
  EXPECT_TRUE(result_of(models)["models"].is_array());
  auto smart_turn = run(R"({"command":"smart_turn_model_status"})");
  EXPECT_EQ(result_of(smart_turn)["kind"], "smartTurn");
  EXPECT_EQ(result_of(run(R"({"command":"microphone_status"})")), "granted");
  // With no download running, cancelling still succeeds with a null result.
  EXPECT_EQ(run(R"({"command":"cancel_model_download"})").out, "{\"ok\":true,\"result\":null}\n");
}

TEST_F(LocalHost, ModelRemovalChecksTheIdBeforeRemovingAnything) {
  std::filesystem::create_directories(dir_ / "data" / "models" / "a");
  write_file(dir_ / "data" / "models" / "a" / "keep", "x");
  // A NUL byte, a bare parent reference and a path ending in one are each rejected with the same
  // error.
  for (const char* id : {R"("a\u0000b")", R"("..")", R"("a/..")"}) {
    auto answer = run(std::string(R"({"command":"remove_model","args":{"modelId":)") + id + "}}");
    EXPECT_EQ(answer.status, 1);
    EXPECT_EQ(answer.out, "{\"error\":\"remove model: invalid model id\",\"ok\":false}\n") << id;
  }
  // Folder a survives, so ids are checked before anything is removed.
  EXPECT_TRUE(std::filesystem::exists(dir_ / "data" / "models" / "a" / "keep"));
  auto absent = run(R"({"command":"remove_model","args":{"modelId":"not-installed"}})");
  // Removing a model that is not installed is not an error.
  EXPECT_EQ(absent.status, 0) << absent.out;
}

}  // namespace
}  // namespace kestro::testing

namespace kestro::testing {
namespace {

TEST_F(LocalHost, DictationRequestsAreDecodedBeforeAnythingRuns) {
  // An unknown source kind fails at decoding, with status 1 instead of the status 2 of an
  // unreadable request.
  auto refused = run(R"({"command":"headless_dictate","args":{"request":{"source":{"kind":"tape"}}}})");
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(refused.out.starts_with("{\"error\":\"decode dictation request: ")) << refused.out;
  auto not_object = run(R"({"command":"headless_dictate","args":{"request":5}})");
  EXPECT_TRUE(not_object.out.starts_with("{\"error\":\"decode dictation request: ")) << not_object.out;
}

}  // namespace
}  // namespace kestro::testing

namespace kestro::testing {
namespace {

// 100 ms of silence, 16 kHz mono 16-bit.
void write_silent_wav(const std::filesystem::path& path) {
  // Little-endian bytes of value, least significant first, cut to bytes bytes.
  auto le = [](std::uint32_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return out;
  };
  // 100 ms at 16000 samples per second is 1600 samples of 2 bytes, so 3200 bytes, and the RIFF
  // size is 36 + 3200 = 3236.
  const std::uint32_t data_bytes = 3200;
  std::string wav = "RIFF" + le(36 + data_bytes, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(16000, 4) +
                    le(32000, 4) + le(2, 2) + le(16, 2) + "data" + le(data_bytes, 4) + std::string(data_bytes, '\0');
  write_file(path, wav);
}

TEST_F(LocalHost, DictationOfAWavFileAnswersItsReport) {
  write_silent_wav(dir_ / "silence.wav");
  auto report = run(R"({"command":"headless_dictate","args":{"request":{"source":{"kind":"wav","path":")" +
                    (dir_ / "silence.wav").string() + R"("}}}})");
  EXPECT_EQ(report.status, 0) << report.out;
  // Even pure silence yields a report whose first event is dictationStarted.
  EXPECT_EQ(result_of(report)["events"].front()["type"], "dictationStarted");
  auto missing = run(R"({"command":"headless_dictate","args":{"request":{"source":{"kind":"wav","path":")" +
                     (dir_ / "none.wav").string() + R"("}}}})");
  // A WAV path that does not exist gives status 1.
  EXPECT_EQ(missing.status, 1) << missing.out;
}

}  // namespace
}  // namespace kestro::testing
