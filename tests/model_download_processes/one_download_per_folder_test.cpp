// Two real headless hosts download one model into one models folder from the loopback model hub. The
// first one's file stalls half-way with its connection open; the second one, started then, must neither
// touch the first one's partial file nor put anything in place while the first one can still write:
// it waits, and then installs what is pinned, whether the first one failed (its last byte was wrong) or
// was killed (the kernel lets go of its lock, and the second resumes its partial file).
#include <gtest/gtest.h>

#include <signal.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/json.hpp"
#include "model_download/folder_lock.hpp"
#include "support/child_process.hpp"
#include "support/eventually.hpp"
#include "support/hub_model_sources.hpp"
#include "support/temp_dir.hpp"

namespace kestro::testing {
namespace {

namespace fs = std::filesystem;
namespace md = model_download;

constexpr auto kWatchdog = std::chrono::minutes(2);
const std::string kWaiting = "is being downloaded by another process; waiting for it";

std::string hub_program() { return std::string(KESTRO_BINARY_DIR) + "/tests/kestro_desktop_with_model_hub"; }

// One model of the hub: the command that downloads it, its folder, its first file and that file's blob.
struct Download {
  const char* name;
  std::string request;
  fs::path folder;
  HubFile file;
  std::string blob;
  std::string sha256_failure;
  std::string removal;  // the command that removes the model
  std::string cancel;   // the command that cancels its downloads
};

class OneDownloadPerFolder : public ::testing::Test {
 protected:
  OneDownloadPerFolder() { write_file(ca_file, ca.ca_pem()); }

  std::vector<Download> downloads() const {
    const fs::path models = home / "data" / "models";
    return {
        {"speech model", R"({"command":"download_model","args":{"modelId":"parakeet-tdt-0.6b-v3-int8"}})",
         models / kHubSpeechModelId, hub_speech_files().front(), "/blobs/1", "sha256: sha256 mismatch for encoder",
         R"({"command":"remove_model","args":{"modelId":"parakeet-tdt-0.6b-v3-int8"}})",
         R"({"command":"cancel_model_download"})"},
        {"Smart Turn", R"({"command":"download_smart_turn_model"})", md::smart_turn_dir(models),
         hub_smart_turn_file(), "/blobs/5", "sha256: sha256 mismatch for onnx", R"({"command":"remove_smart_turn_model"})",
         R"({"command":"cancel_smart_turn_model_download"})"},
    };
  }

  std::unique_ptr<ChildProcess> start_host(const ModelHub& hub, const std::string& request) {
    auto host = std::make_unique<ChildProcess>(
        std::vector<std::string>{hub_program(), "--kestro-headless-native-host"},
        std::map<std::string, std::string>{{"HOME", home.path().string()},
                                           {"KESTRO_CONFIG_DIR", (home / "config").string()},
                                           {"KESTRO_APP_DATA_DIR", (home / "data").string()},
                                           {"KESTRO_TEST_HUB_ORIGIN", hub.origin()},
                                           {"KESTRO_TEST_HUB_CA_FILE", ca_file.string()}});
    EXPECT_TRUE(host->started());
    EXPECT_TRUE(host->write_input(request));
    host->close_input();
    return host;
  }

  // The first host's file stalls after half its bytes, with the connection kept open, until released;
  // whatever comes after it is served whole and right.
  static std::size_t stall_first_request(ModelHub& hub, const Download& d, bool wrong_last_byte) {
    const std::size_t half = d.file.bytes.size() / 2;
    std::string served = d.file.bytes;
    if (wrong_last_byte) served.back() = static_cast<char>(served.back() ^ 1);
    Reply first = Reply::ranged(served);
    first.stall_after = half;
    first.resume_after_release = true;
    hub.content().script(d.blob, {first, Reply::ranged(d.file.bytes)});
    return half;
  }

  // Whether the host said that it waits for the other download of the folder.
  static bool waits(const ChildProcess& host) { return host.error_output().find(kWaiting) != std::string::npos; }

  static Json answer_of(ChildProcess& host) {
    const std::string line = host.read_line();
    return line.empty() ? Json() : Json::parse(line, nullptr, false);
  }

  // A hub of its own for each case, serving the files the hosts' catalogue pins.
  std::unique_ptr<ModelHub> fresh_hub() {
    auto hub = std::make_unique<ModelHub>(ca);
    hub_model_entries(hub.get());
    return hub;
  }

  // Two hosts downloading `d` from a fresh hub: the first with its file stalled half-way (and its last
  // byte wrong when asked), the second waiting for it.
  struct Pair {
    std::unique_ptr<ModelHub> hub;
    std::size_t half = 0;
    fs::path partial;
    std::unique_ptr<ChildProcess> first;
    std::unique_ptr<ChildProcess> second;
  };
  ::testing::AssertionResult start_pair(const Download& d, bool wrong_last_byte, Pair& pair,
                                        const std::function<void(ChildProcess& first)>& before_second = {}) {
    fs::remove_all(home / "data");
    pair.hub = fresh_hub();
    pair.half = stall_first_request(*pair.hub, d, wrong_last_byte);
    pair.partial = d.folder / (d.file.path + ".part");
    pair.first = start_host(*pair.hub, d.request);
    if (!eventually([&] { return fs::exists(pair.partial) && fs::file_size(pair.partial) == pair.half; }, kWatchdog)) {
      return ::testing::AssertionFailure() << "the first did not write half its file: " << pair.first->error_output();
    }
    if (before_second) before_second(*pair.first);
    pair.second = start_host(*pair.hub, d.request);
    if (!eventually([&] { return waits(*pair.second) || pair.second->exit_status(); }, kWatchdog) || !waits(*pair.second)) {
      return ::testing::AssertionFailure() << "the second ended while the first held the folder: "
                                           << answer_of(*pair.second).dump();
    }
    return ::testing::AssertionSuccess();
  }

  TestCa ca;
  TempDir home;
  fs::path ca_file = home / "ca.pem";
};

TEST_F(OneDownloadPerFolder, TheSecondWaitsForTheFirstAndInstallsOnlyWhatIsPinned) {
  for (const auto& d : downloads()) {
    SCOPED_TRACE(d.name);
    Pair pair;
    ASSERT_TRUE(start_pair(d, true, pair));
    auto& [hub, half, partial, first, second] = pair;
    const fs::path installed = d.folder / d.file.path;
    EXPECT_FALSE(fs::exists(installed)) << "installed while the first still could write";

    hub->content().release_stalls();
    const Json failed = answer_of(*first);
    EXPECT_EQ(failed.value("error", ""), d.sha256_failure) << failed.dump();
    EXPECT_EQ(first->wait(), 1);
    const Json done = answer_of(*second);
    ASSERT_TRUE(done.value("ok", false)) << done.dump() << second->error_output();
    EXPECT_EQ(done["result"]["events"].back()["payload"]["phase"], "done");
    EXPECT_EQ(second->wait(), 0);

    EXPECT_EQ(sha256_of(read_file(installed)), sha256_of(d.file.bytes));
    EXPECT_FALSE(fs::exists(partial));
    // The second asked for the file only once the first had given up on it, from its first byte.
    const auto requests = hub->content().requests_for(d.blob);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].range, std::nullopt);
  }
}

TEST_F(OneDownloadPerFolder, AKilledDownloadLetsTheWaitingOneResumeItsPartialFile) {
  for (const auto& d : downloads()) {
    SCOPED_TRACE(d.name);
    Pair pair;
    ASSERT_TRUE(start_pair(d, false, pair));
    auto& [hub, half, partial, first, second] = pair;
    ::kill(first->pid(), SIGKILL);
    EXPECT_EQ(first->wait(), 128 + SIGKILL);

    const Json done = answer_of(*second);
    ASSERT_TRUE(done.value("ok", false)) << done.dump() << second->error_output();
    EXPECT_EQ(second->wait(), 0);
    EXPECT_EQ(sha256_of(read_file(d.folder / d.file.path)), sha256_of(d.file.bytes));
    const auto requests = hub->content().requests_for(d.blob);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].range, "bytes=" + std::to_string(half) + "-");
  }
}

// A third process removes the model while the first downloads it and the second waits: refused, nothing
// deleted, and the two never write one folder; both then finish with what is pinned.
TEST_F(OneDownloadPerFolder, ARemovalDuringADownloadIsRefusedAndDeletesNothing) {
  for (const auto& d : downloads()) {
    SCOPED_TRACE(d.name);
    Pair pair;
    ASSERT_TRUE(start_pair(d, false, pair));
    auto& [hub, half, partial, first, second] = pair;

    auto third = start_host(*hub, d.removal);
    const Json refused = answer_of(*third);
    EXPECT_FALSE(refused.value("ok", true)) << refused.dump();
    EXPECT_NE(refused.value("error", "").find(d.folder.string() + " is being downloaded by another process"),
              std::string::npos)
        << refused.dump();
    EXPECT_EQ(third->wait(), 1);
    EXPECT_TRUE(fs::exists(partial) && fs::file_size(partial) == half) << "the partial file was touched";
    EXPECT_TRUE(fs::is_regular_file(d.folder / md::kDownloadLockFileName)) << "the lock went under the download";

    hub->content().release_stalls();
    const Json first_done = answer_of(*first);
    ASSERT_TRUE(first_done.value("ok", false)) << first_done.dump() << first->error_output();
    EXPECT_EQ(first->wait(), 0);
    const Json second_done = answer_of(*second);
    ASSERT_TRUE(second_done.value("ok", false)) << second_done.dump() << second->error_output();
    EXPECT_EQ(second->wait(), 0);
    EXPECT_EQ(sha256_of(read_file(d.folder / d.file.path)), sha256_of(d.file.bytes));
    // The second found the model installed: it asked for nothing.
    EXPECT_EQ(hub->content().requests_for(d.blob).size(), 1u);

    // Once nobody downloads it, the removal goes through, lock file and folder included.
    auto later = start_host(*hub, d.removal);
    const Json removed = answer_of(*later);
    EXPECT_TRUE(removed.value("ok", false)) << removed.dump();
    EXPECT_EQ(later->wait(), 0);
    EXPECT_FALSE(fs::exists(d.folder));
  }
}

// Behind a holder that has stopped (SIGSTOP), the waiting download would wait without end: another
// process's cancel command ends it, cancelled, and the holder's own download goes on once it runs again.
TEST_F(OneDownloadPerFolder, ACancelFromAnotherProcessEndsTheWaitBehindAStoppedHolder) {
  for (const auto& d : downloads()) {
    SCOPED_TRACE(d.name);
    Pair pair;
    ASSERT_TRUE(start_pair(d, false, pair, [](ChildProcess& first) { ::kill(first.pid(), SIGSTOP); }));
    auto& [hub, half, partial, first, second] = pair;

    auto canceller = start_host(*hub, d.cancel);
    const Json asked = answer_of(*canceller);
    EXPECT_TRUE(asked.value("ok", false)) << asked.dump() << canceller->error_output();
    EXPECT_EQ(canceller->wait(), 0);
    const Json cancelled = answer_of(*second);
    EXPECT_EQ(cancelled.value("error", ""), "cancelled: cancelled") << cancelled.dump();
    EXPECT_EQ(second->wait(), 1);

    // The cancel was asked for before the first one ran again: it ends the stopped holder's download too.
    ::kill(first->pid(), SIGCONT);
    hub->content().release_stalls();
    const Json first_end = answer_of(*first);
    EXPECT_EQ(first_end.value("error", ""), "cancelled: cancelled") << first_end.dump();
    EXPECT_EQ(first->wait(), 1);
    EXPECT_FALSE(fs::exists(d.folder / d.file.path));
  }
}

}  // namespace
}  // namespace kestro::testing
