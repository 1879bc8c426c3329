// Peak memory of `headless_dictate` through the real headless host, for WAV files of 10 s, 60 s and
// 600 s of 48 kHz stereo (a second of silence, then two of a tone, over and over), against the same run
// on a 3 s file (one segment) measured in the same run: a file read as the loop needs it keeps the peak near that base
// whatever its length.
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/json.hpp"
#include "support/host_process.hpp"
#include "support/installed_model.hpp"

namespace {

namespace fs = std::filesystem;

// At 48 kHz stereo with 16-bit samples, a second of the file is 192,000 bytes.
constexpr int kRate = 48000;
constexpr int kChannels = 2;

// Second s is a 0.1-amplitude 440 Hz tone on both channels unless s is a multiple of 3, so a 3 s
// file is silence, tone, tone. Writing stops at the first short write, and the function returns
// false then.
bool write_wav(const fs::path& path, int seconds) {
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = kChannels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) return false;
  // One second's interleaved frames are rebuilt in this buffer for each second, so the generator's
  // memory stays fixed whatever the length.
  std::vector<float> second(static_cast<std::size_t>(kRate) * kChannels);
  bool written = true;
  for (int s = 0; s < seconds && written; ++s) {
    const bool tone = s % 3 != 0;
    for (int i = 0; i < kRate; ++i) {
      const float x = tone ? static_cast<float>(0.1 * std::sin(2 * M_PI * 440.0 * i / kRate)) : 0.0f;
      second[static_cast<std::size_t>(i) * kChannels] = second[static_cast<std::size_t>(i) * kChannels + 1] = x;
    }
    written = sf_writef_float(file, second.data(), kRate) == kRate;
  }
  // The file is closed on the failure path too.
  sf_close(file);
  return written;
}

// The outcome of one host run: its peak memory, the number of transcripts, and whether it
// succeeded.
struct Measured {
  long peak_kib = 0;
  std::size_t transcripts = 0;
  bool ok = false;
};

// Sends one `headless_dictate` request to a separate host process, whose HOME, config and data
// folders all sit inside `dir`, so it finds the model installed under `data/models`.
Measured dictate(const fs::path& dir, const fs::path& wav) {
  kestro::Json request = {{"command", "headless_dictate"},
                          {"args",
                           {{"request",
                             {{"source", {{"kind", "wav"}, {"path", wav.string()}}},
                              {"mode", "full"},
                              {"language", "en"},
                              {"afterDictationEnabled", false}}}}}};
  const std::map<std::string, std::string> env = {{"HOME", dir.string()},
                                                  {"KESTRO_CONFIG_DIR", (dir / "config").string()},
                                                  {"KESTRO_APP_DATA_DIR", (dir / "data").string()},
                                                  {"PATH", "/usr/bin:/bin"}};
  const kestro::testing::HostRun run =
      kestro::testing::run_kestro({"--kestro-headless-native-host"}, request.dump(), env);
  Measured measured;
  measured.peak_kib = run.peak_memory_kib;
  auto answer = kestro::parse_json(run.out);
  // It succeeds only when the host exits with 0 and its output parses with `ok` true; on any
  // failure, the host's output and error text go to stderr.
  measured.ok = run.status == 0 && answer && (*answer)["ok"] == true;
  if (measured.ok) measured.transcripts = (*answer)["result"]["transcripts"].size();
  if (!measured.ok) std::fprintf(stderr, "%s%s\n", run.out.c_str(), run.err.c_str());
  return measured;
}

}  // namespace

int main() {
  // The process id in the folder name keeps concurrent runs apart.
  const fs::path dir = fs::temp_directory_path() / ("kestro-bench-dictate-memory-" + std::to_string(::getpid()));
  fs::create_directories(dir / "data" / "models");
  kestro::testing::install_generated_speech_model(dir / "data" / "models", kestro::testing::GeneratedFamily::Transducer,
                                                  kestro::testing::kGeneratedTransducerId, 16000);
  int status = 0;
  long base_kib = 0;
  // The 3 s file runs first, so `base_kib` is set before any ratio is printed; a failure at any
  // length breaks out with status 1.
  for (int seconds : {3, 10, 60, 600}) {
    const fs::path wav = dir / ("audio-" + std::to_string(seconds) + ".wav");
    if (!write_wav(wav, seconds)) {
      std::fprintf(stderr, "cannot write %s\n", wav.c_str());
      status = 1;
      break;
    }
    const Measured measured = dictate(dir, wav);
    // Each WAV is deleted after its run, so at most one file is on disk at a time.
    fs::remove(wav);
    if (!measured.ok) {
      status = 1;
      break;
    }
    if (seconds == 3) {
      base_kib = measured.peak_kib;
      std::printf("headless_dictate, 3 s of 48 kHz stereo (one segment: the base): peak %.1f MiB\n", base_kib / 1024.0);
      continue;
    }
    // The file size printed is seconds × 4 bytes × kRate over 2^20; for example, 600 s gives about
    // 109.9 MiB.
    std::printf("headless_dictate, %d s of 48 kHz stereo (%zu segments, file %.1f MiB): peak %.1f MiB, %.2f x the base\n",
                seconds, measured.transcripts, seconds * 4.0 * kRate / (1 << 20), measured.peak_kib / 1024.0,
                static_cast<double>(measured.peak_kib) / static_cast<double>(base_kib));
  }
  // Every path out of the loop, including `break`, reaches this cleanup.
  fs::remove_all(dir);
  return status;
}
