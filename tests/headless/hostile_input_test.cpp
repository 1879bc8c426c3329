// Hostile and unlucky input against the real executable in a child process: FIFOs and devices where
// files belong, endless and huge files, damaged install records, NUL in paths, repeated members. Every
// case must end with exactly one answer line and its exit status, by itself and without a signal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <map>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine_headless/headless_fixture.hpp"
#include "support/host_process.hpp"
#include "support/temp_dir.hpp"

namespace kestro::testing {
namespace {

namespace fs = std::filesystem;

// The child runs under this address-space limit: it stands in for a machine with less memory, so that an
// unbounded read fails at once instead of filling this one.
constexpr std::uint64_t kChildAddressSpace = std::uint64_t{4} << 30;
// Long enough for a slow machine; a case that blocks on a FIFO or reads forever is stopped here
// and fails as timed out.
constexpr std::chrono::seconds kTimeLimit{30};
// Twice the child's address space, so no file this large can be read into memory whole.
constexpr std::uint64_t k8GiB = std::uint64_t{8} << 30;

// Mirrors the directories the fixture hands the child: config is KESTRO_CONFIG_DIR and data is
// KESTRO_APP_DATA_DIR, with models below data.
struct Layout {
  fs::path dir;
  fs::path config() const { return dir / "config"; }
  fs::path models() const { return dir / "data" / "models"; }
  fs::path speech_model() const { return models() / kGeneratedTransducerId; }
  fs::path smart_turn() const { return models() / "smart-turn" / "smart-turn-v3.2-cpu"; }
};

// A FIFO with no writer: opening it for reading blocks, so any code that opens it without care
// hangs until the time limit.
void fifo_at(const fs::path& path) {
  fs::create_directories(path.parent_path());
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

// The link target need not exist; cases point it at devices such as /dev/zero.
void link_at(const fs::path& path, const fs::path& target) {
  fs::create_directories(path.parent_path());
  fs::create_symlink(target, path);
}

// A file of `size` bytes that occupies no disk space beyond `head`.
void sparse_at(const fs::path& path, std::uint64_t size, std::string_view head = {}) {
  fs::create_directories(path.parent_path());
  write_file(path, head);
  // Growing the file with truncate leaves a hole after head, so the file reports size bytes
  // without writing them.
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0) << path;
}

// A 16 kHz mono 16-bit WAV header whose data chunk claims the rest of a 4 GiB file.
std::string huge_wav_header() {
  // 0xFFFFFF00 data bytes plus the 44-byte header just fit in the 4 GiB sparse file. The RIFF size
  // of data plus 36 still fits in 32 bits.
  constexpr std::uint32_t kDataBytes = 0xFFFFFF00u;
  std::string header = "RIFF";
  put_le(header, kDataBytes + 36, 4);
  header += "WAVEfmt ";
  put_le(header, 16, 4);
  // fmt chunk: PCM format 1, then one channel.
  put_le(header, 1, 2);
  put_le(header, 1, 2);
  put_le(header, 16000, 4);
  // Byte rate 16000 samples × 2 bytes = 32000, block align 2, 16 bits per sample.
  put_le(header, 32000, 4);
  put_le(header, 2, 2);
  put_le(header, 16, 2);
  header += "data";
  put_le(header, kDataBytes, 4);
  return header;
}

// What a file damaged after a value reads as: a NUL byte, then bytes of anything.
void append_nul_and_garbage(const fs::path& path) {
  // The original value stays intact ahead of the NUL, so a reader that stops at the first complete
  // value would accept the file.
  write_file(path, read_file(path) + std::string(1, '\0') + "\x01garbage}");
}

void speech_wav_at(const fs::path& path) {
  const auto samples = joined({silence(8000), tone(1.0, 0.5), silence(16000)});
  write_wav(path, WavEncoding::S16, 1, 16000, samples);
}

// Installs a generated speech model whose record carries rate, plus the speech.wav that the
// RecordRate cases dictate.
void model_with_rate(const Layout& at, std::int32_t rate) {
  install_generated_speech_model(at.models(), GeneratedFamily::Transducer, kGeneratedTransducerId, rate);
  speech_wav_at(at.dir / "speech.wav");
}

std::string dictate(std::string_view request) {
  return R"({"command":"headless_dictate","args":{"request":)" + std::string(request) + "}}";
}

// extra is spliced inside the request object after source, so it must begin with a comma.
std::string dictate_wav(std::string_view path, std::string_view extra = "") {
  return dictate(R"({"source":{"kind":"wav","path":")" + std::string(path) + R"("})" + std::string(extra) + "}");
}

struct HostileCase {
  std::string name;
  std::function<void(const Layout&)> prepare;
  // Replaced by with_dir only when the case runs, since each case gets its own temporary folder.
  std::string input;        // "{dir}" stands for the case's folder
  bool stdin_from_dev_zero = false;
  // The exit status the child must end with; the test checks it after ruling out a timeout or a
  // signal.
  int status;
  std::string answer;       // the whole line without its newline, or (with `partial`) a piece of it
  bool partial = false;
};

// gtest prints a failing parameter through this; only the name is printed, since the struct holds
// a std::function.
void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

std::string with_dir(std::string text, const fs::path& dir) {
  // Searches again from the start after each replacement, so every occurrence is replaced; 5 is
  // the length of "{dir}".
  for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir.string());
  return text;
}

const std::string kVersionLine = R"({"ok":true,"result":"0.1.96"})";
// Only the start of the default settings line, matched as a piece with partial.
const std::string kDefaultSettings = R"({"ok":true,"result":{"dictation":{"activeModelId":null,)";
// Holds "{dir}" too, so it is expanded against the case folder before matching.
const std::string kNotInstalled = R"("modelsRoot":"{dir}/data/models","state":"absent")";

// A settings file that cannot be read yields default settings with status 0. Damaged speech
// records read as absent, damaged smart-turn records still read as available, and bad WAV inputs
// or repeated members give status 1 with a fixed error.
std::vector<HostileCase> hostile_cases() {
  return {
      {"SettingsFifoVersion", [](const Layout& at) { fifo_at(at.config() / "settings.json"); },
       R"({"command":"app_version"})", false, 0, kVersionLine},
      {"SettingsFifoGet", [](const Layout& at) { fifo_at(at.config() / "settings.json"); },
       R"({"command":"get_settings"})", false, 0, kDefaultSettings, true},
      {"SettingsFifoUpdate", [](const Layout& at) { fifo_at(at.config() / "settings.json"); },
       R"({"command":"update_settings","args":{"patch":{"dictation":{"language":"fr"}}}})", false, 0,
       R"("language":"fr")", true},
      {"SettingsDevZero", [](const Layout& at) { link_at(at.config() / "settings.json", "/dev/zero"); },
       R"({"command":"get_settings"})", false, 0, kDefaultSettings, true},
      {"SettingsDevUrandom", [](const Layout& at) { link_at(at.config() / "settings.json", "/dev/urandom"); },
       R"({"command":"get_settings"})", false, 0, kDefaultSettings, true},
      {"SettingsSparse8GiB", [](const Layout& at) { sparse_at(at.config() / "settings.json", k8GiB, "{"); },
       R"({"command":"get_settings"})", false, 0, kDefaultSettings, true},
      {"StdinDevZero", nullptr, "", true, 2,
       R"({"error":"read request: standard input is larger than the 64 MiB limit","ok":false})"},
      {"SpeechRecordEndsInNul",
       [](const Layout& at) {
         // A working install first, so only the damage to its record can make the model read as
         // absent.
         install_fake_speech_model(at.models(), kGeneratedTransducerId);
         append_nul_and_garbage(at.speech_model() / ".manifest.json");
       },
       R"({"command":"model_status"})", false, 0, kNotInstalled, true},
      {"SpeechRecordFifo", [](const Layout& at) { fifo_at(at.speech_model() / ".manifest.json"); },
       R"({"command":"model_status"})", false, 0, kNotInstalled, true},
      {"SpeechRecordDevZero", [](const Layout& at) { link_at(at.speech_model() / ".manifest.json", "/dev/zero"); },
       R"({"command":"model_status"})", false, 0, kNotInstalled, true},
      {"SpeechRecordSparse", [](const Layout& at) { sparse_at(at.speech_model() / ".manifest.json", k8GiB, "{"); },
       R"({"command":"model_status"})", false, 0, kNotInstalled, true},
      {"SmartTurnRecordFifo", [](const Layout& at) { fifo_at(at.smart_turn() / ".manifest.json"); },
       R"({"command":"smart_turn_model_status"})", false, 0, R"("state":"available")", true},
      {"SmartTurnRecordDevZero", [](const Layout& at) { link_at(at.smart_turn() / ".manifest.json", "/dev/zero"); },
       R"({"command":"smart_turn_model_status"})", false, 0, R"("state":"available")", true},
      {"SmartTurnRecordSparse", [](const Layout& at) { sparse_at(at.smart_turn() / ".manifest.json", k8GiB, "{"); },
       R"({"command":"smart_turn_model_status"})", false, 0, R"("state":"available")", true},
      {"WavFifo", [](const Layout& at) { fifo_at(at.dir / "in.wav"); }, dictate_wav("{dir}/in.wav"), false, 1,
       R"({"error":"open WAV {dir}/in.wav: not a WAV file","ok":false})"},
      {"WavDevZero", [](const Layout& at) { link_at(at.dir / "in.wav", "/dev/zero"); }, dictate_wav("{dir}/in.wav"),
       false, 1, R"({"error":"open WAV {dir}/in.wav: not a WAV file","ok":false})"},
      {"WavDirectory", [](const Layout& at) { fs::create_directories(at.dir / "in.wav"); },
       dictate_wav("{dir}/in.wav"), false, 1, R"({"error":"open WAV {dir}/in.wav: not a WAV file","ok":false})"},
      {"WavPathWithNul", [](const Layout& at) { speech_wav_at(at.dir / "real.wav"); },
       dictate_wav(R"({dir}/real.wav\u0000/../../etc/passwd.wav)"), false, 1,
       R"({"error":"open WAV {dir}/real.wav\u0000/../../etc/passwd.wav: path contains a NUL byte","ok":false})"},
      // One chunk as long as the whole file: whatever reads it must hold it in memory, which fails here.
      {"WavSparse4GiB", [](const Layout& at) { sparse_at(at.dir / "huge.wav", k8GiB / 2, huge_wav_header()); },
       dictate_wav("{dir}/huge.wav", R"(,"chunkMs":4294967295)"), false, 1, R"(","ok":false})", true},
      {"RecordRateNegative", [](const Layout& at) { model_with_rate(at, -16000); },
       dictate_wav("{dir}/speech.wav", R"(,"mode":"full")"), false, 0,
       R"("errors":[{"kind":"model","message":"model contract mismatch: sample_rate -16000 != 16000"})", true},
      {"RecordRateHuge", [](const Layout& at) { model_with_rate(at, 2147483647); },
       dictate_wav("{dir}/speech.wav", R"(,"mode":"full")"), false, 0,
       R"("errors":[{"kind":"model","message":"model contract mismatch: sample_rate 2147483647 != 16000"})", true},
      {"RepeatedWavPath", [](const Layout& at) { speech_wav_at(at.dir / "real.wav"); },
       dictate(R"({"source":{"kind":"wav","path":"{dir}/real.wav","path":"{dir}/other.wav"}})"), false, 1,
       R"({"error":"decode dictation request: field `source`: duplicate field `path`","ok":false})"},
      {"RepeatedMode", [](const Layout& at) { speech_wav_at(at.dir / "real.wav"); },
       dictate(R"({"mode":"full","source":{"kind":"wav","path":"{dir}/real.wav"},"mode":"endpoint-only"})"), false, 1,
       R"({"error":"decode dictation request: duplicate field `mode`","ok":false})"},
      {"RepeatedDuration", nullptr,
       dictate(R"({"source":{"kind":"microphone","durationMs":1,"durationMs":2}})"), false, 1,
       R"({"error":"decode dictation request: field `source`: duplicate field `durationMs`","ok":false})"},
      {"RepeatedRequest", nullptr,
       R"({"command":"headless_dictate","args":{"request":{"source":{"kind":"microphone","durationMs":1}},)"
       R"("request":{}}})",
       false, 1, R"({"error":"decode dictation request: duplicate field `request`","ok":false})"},
  };
}

// Each case gets a fresh TempDir, so prepared files never leak between cases.
class HostileInput : public ::testing::TestWithParam<HostileCase> {
 protected:
  // HOME and both overrides point into the case folder, so the child touches nothing outside it.
  // The address-space limit makes unbounded reads fail instead of exhausting this machine.
  HostRun run(const HostileCase& c) const {
    const Layout at{dir_.path()};
    HostLimits limits;
    limits.time_limit = kTimeLimit;
    limits.address_space_bytes = kChildAddressSpace;
    // Standard input becomes an endless stream of zero bytes, which the host must cut off at its
    // size limit.
    if (c.stdin_from_dev_zero) limits.stdin_file = "/dev/zero";
    return run_host(with_dir(c.input, at.dir),
                    {{"HOME", at.dir.string()},
                     {"KESTRO_CONFIG_DIR", at.config().string()},
                     {"KESTRO_APP_DATA_DIR", (at.dir / "data").string()}},
                    limits);
  }

  TempDir dir_;
};

TEST_P(HostileInput, AnswersOneLineAndEndsByItself) {
  const HostileCase& c = GetParam();
  // Runs before the child starts; cases without a prepare step use the empty folder.
  if (c.prepare) c.prepare(Layout{dir_.path()});
  const HostRun answer = run(c);
  // Checked first: a child killed for its time limit would also show a signal and no status.
  ASSERT_FALSE(answer.timed_out) << "no answer within the time limit";
  ASSERT_EQ(answer.signal, 0) << answer.err;
  EXPECT_EQ(answer.status, c.status) << answer.out;
  // The single answer line must end with its newline; anything after it would show up as a second
  // line below.
  ASSERT_TRUE(answer.out.ends_with("\n")) << answer.out;
  const std::string line = answer.out.substr(0, answer.out.size() - 1);
  EXPECT_EQ(line.find('\n'), std::string::npos) << "more than one line: " << answer.out;
  const std::string expected = with_dir(c.answer, dir_.path());
  // Partial cases match a substring, because the whole line carries paths, report details or
  // default members the case does not pin down.
  if (c.partial) {
    EXPECT_NE(line.find(expected), std::string::npos) << line;
  } else {
    EXPECT_EQ(line, expected);
  }
}

// Each case name becomes the test name, so names must be unique and made only of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, HostileInput, ::testing::ValuesIn(hostile_cases()),
                         [](const auto& info) { return info.param.name; });

// Every file below `root` with its content, links listed as links.
std::map<std::string, std::string> tree_of(const fs::path& root) {
  // The map is keyed by relative path and sorted, so two snapshots compare equal only when names,
  // kinds and contents all match.
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    // A link is recorded by its target and not followed, so a removed or retargeted link changes
    // the snapshot.
    if (entry.is_symlink()) out[name] = "-> " + fs::read_symlink(entry.path()).string();
    else if (entry.is_regular_file()) out[name] = read_file(entry.path());
    else out[name] = "(folder)";
  }
  return out;
}

struct LinkedFolderCase {
  std::string name;
  fs::path link;  // below the models root, pointing at the outside folder
  std::string request;
};

// The outside folder is dressed as a model install (a smart-turn-v3.2-cpu folder, a model file, a
// record). A removal that followed the link would find files to delete there.
TEST(ModelRemoval, NeverFollowsALinkOutOfTheModelsRoot) {
  const std::vector<LinkedFolderCase> cases = {
      {"smart-turn parent", "smart-turn", R"({"command":"remove_smart_turn_model"})"},
      {"smart-turn folder", "smart-turn/smart-turn-v3.2-cpu", R"({"command":"remove_smart_turn_model"})"},
      {"speech folder", kGeneratedTransducerId,
       R"({"command":"remove_model","args":{"modelId":"parakeet-tdt-0.6b-v3-int8"}})"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path outside = dir / "outside";
    fs::create_directories(outside / "smart-turn-v3.2-cpu");
    write_file(outside / "keep.txt", "mine");
    write_file(outside / "smart-turn-v3.2-cpu" / "model.onnx", "weights");
    write_file(outside / ".manifest.json", "{}");
    const auto before = tree_of(outside);
    const fs::path models = dir / "data" / "models";
    // The link sits where the host expects a model folder or its parent, pointing at the outside
    // folder.
    link_at(models / c.link, outside);

    const HostRun answer = run_host(c.request, {{"HOME", dir.path().string()},
                                                {"KESTRO_CONFIG_DIR", (dir / "config").string()},
                                                {"KESTRO_APP_DATA_DIR", (dir / "data").string()}},
                                    HostLimits{.time_limit = kTimeLimit});
    EXPECT_EQ(answer.status, 0) << c.name << ": " << answer.out;
    // Nothing outside may change, but the link itself must go. symlink_status checks the link
    // without following it, so a link left behind is still seen.
    EXPECT_EQ(tree_of(outside), before) << c.name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(models / c.link))) << c.name << ": the link was not removed";
  }
}

// A settings file whose value is followed by a NUL byte and more is set aside whole, and the defaults
// are answered.
TEST(SettingsLoad, AFileWithANulByteAfterItsValueIsSetAside) {
  TempDir dir;
  const fs::path config = dir / "config";
  fs::create_directories(config);
  write_file(config / "settings.json", R"({"dictation":{"language":"fr"}})");
  // The value read alone would set French; the NUL and garbage after it must make the whole file
  // count as damaged.
  append_nul_and_garbage(config / "settings.json");
  // Captured before the run, so the set-aside copy can be compared byte for byte.
  const std::string damaged = read_file(config / "settings.json");
  const HostRun answer = run_host(R"({"command":"get_settings"})", {{"HOME", dir.path().string()},
                                                                    {"KESTRO_CONFIG_DIR", config.string()},
                                                                    {"KESTRO_APP_DATA_DIR", (dir / "data").string()}},
                                  HostLimits{.time_limit = kTimeLimit});
  EXPECT_EQ(answer.status, 0) << answer.out << answer.err;
  // Defaults are answered instead of the French value the damaged file began with.
  EXPECT_NE(answer.out.find(R"("language":"en")"), std::string::npos) << answer.out;
  EXPECT_FALSE(fs::exists(config / "settings.json"));
  // The file is renamed aside whole, not rewritten or trimmed.
  EXPECT_EQ(read_file(config / "settings.json.corrupt"), damaged);
}

// A save killed before its rename leaves its temporary file; only those of processes that are gone go.
TEST(SettingsLoad, RemovesTemporaryFilesOfEndedWriters) {
  TempDir dir;
  const fs::path config = dir / "config";
  fs::create_directories(config);
  // The child exits at once and is reaped, so its pid names a process that has ended. _exit skips
  // this process's exit handlers and stdio flushing in the child.
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ::waitpid(ended, nullptr, 0);
  const std::string ended_name = ".settings.json.tmp." + std::to_string(ended);
  const std::string running_name = ".settings.json.tmp." + std::to_string(::getpid());
  // Only a settings temp file whose numeric pid suffix names an ended process is removed. This
  // test's own pid is still running, x1 is no pid, and the other file's temp file is not a
  // settings file.
  for (const std::string& name : {ended_name, running_name, std::string(".settings.json.tmp.x1"),
                                  std::string(".other.json.tmp.") + std::to_string(ended)}) {
    write_file(config / name, "{");
  }
  // No limits passed, so run_host's defaults apply.
  const HostRun answer = run_host(R"({"command":"get_settings"})", {{"HOME", dir.path().string()},
                                                                    {"KESTRO_CONFIG_DIR", config.string()},
                                                                    {"KESTRO_APP_DATA_DIR", (dir / "data").string()}});
  EXPECT_EQ(answer.status, 0) << answer.out;
  EXPECT_FALSE(fs::exists(config / ended_name));
  EXPECT_TRUE(fs::exists(config / running_name));
  EXPECT_TRUE(fs::exists(config / ".settings.json.tmp.x1"));
  EXPECT_TRUE(fs::exists(config / (".other.json.tmp." + std::to_string(ended))));
}

}  // namespace
}  // namespace kestro::testing
