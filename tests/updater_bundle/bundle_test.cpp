#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <set>

#include "app/json.hpp"
#include "settings_sync/owner_lock.hpp"
#include "settings_sync/socket.hpp"
#include "support/child_process.hpp"
#include "support/host_process.hpp"
#include "support/https_server.hpp"
#include "support/process_control.hpp"
#include "support/test_ca.hpp"
#include "support/update_fixtures.hpp"
#include "support/updater_rig.hpp"

namespace kestro::testing {
namespace {

const std::string kBuild = KESTRO_BINARY_DIR;
const std::string kBundleScript = std::string(KESTRO_SOURCE_DIR) + "/scripts/bundle";

struct MadeBundle {
  std::filesystem::path folder;
  std::filesystem::path archive;
};

MadeBundle make_bundle(const std::filesystem::path& out, const std::string& version, const std::string& executable,
                       const std::string& sign_with = "") {
  std::string command = "'" + kBundleScript + "' --build '" + kBuild + "' --out '" + out.string() + "' --version " +
                        version;
  if (!executable.empty()) command += " --executable '" + executable + "'";
  if (!sign_with.empty()) command += " --sign '" + sign_with + "'";
  auto [status, output] = run_shell(command + " 2>&1");
  EXPECT_EQ(status, 0) << output;
  return {out / "Kestro", out / ("kestro-" + version + "-linux-x86_64.tar.gz")};
}

std::string runpath_of(const std::filesystem::path& program) {
  auto [status, output] = run_shell("readelf -d '" + program.string() + "' | sed -n 's/.*(RUNPATH).*\\[\\(.*\\)\\]/\\1/p'");
  return output;
}

TEST(BundleScript, MakesTheBundleFolderAndItsArchiveFromTheBuild) {
  TempDir out;
  SigningKey key;
  auto made = make_bundle(out.path(), "0.1.96", "", key.secret_key_file().string());
  EXPECT_EQ(read_file(made.folder / "kestro-bundle.json"), bundle_manifest("0.1.96"));
  EXPECT_EQ(runpath_of(made.folder / "kestro"), "$ORIGIN/lib\n");
  for (const char* lib : {"libkestro_updater.so", "libsherpa-onnx-c-api.so", "libonnxruntime.so"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(made.folder / "lib" / lib)) << lib;
  }
  EXPECT_FALSE(std::filesystem::exists(made.folder / "lib" / "libkestro_test_sample.so"));

  auto [status, output] = run_shell("echo '{\"command\":\"app_version\"}' | env -i HOME='" + out.path().string() +
                                    "' '" + (made.folder / "kestro").string() + "' --kestro-headless-native-host 2>&1");
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output, "{\"ok\":true,\"result\":\"0.1.96\"}\n");

  // The archive holds the bundle's files, folders before their contents, and its signature verifies with
  // minisign itself.
  std::string files = "kestro-bundle.json\nkestro\nlib/\n";
  std::vector<std::string> libraries;
  for (const auto& entry : std::filesystem::directory_iterator(made.folder / "lib")) {
    libraries.push_back(entry.path().filename().string());
  }
  std::sort(libraries.begin(), libraries.end());
  for (const auto& library : libraries) files += "lib/" + library + "\n";
  auto [listed, names] = run_shell("tar -tzf '" + made.archive.string() + "'");
  EXPECT_EQ(names, files);
  const auto public_key_file = out / "key.pub";
  write_file(public_key_file, unbase64(key.pubkey()));
  auto [verified, said] = run_shell("minisign -V -p '" + public_key_file.string() + "' -m '" + made.archive.string() + "'");
  EXPECT_EQ(verified, 0) << said;
  EXPECT_EQ(read_file(made.archive.string() + ".minisig.base64"), base64(read_file(made.archive.string() + ".minisig")));
}

std::optional<std::string> test_display() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return std::nullopt;
  return std::string(display);
}

std::map<std::string, std::string> desktop_env(const TempDir& root, const std::string& display) {
  std::filesystem::create_directories(root / "runtime");
  ::chmod((root / "runtime").c_str(), 0700);
  return {{"HOME", root.path().string()},
          {"DISPLAY", display},
          {"KESTRO_CONFIG_DIR", (root / "config").string()},
          {"XDG_RUNTIME_DIR", (root / "runtime").string()},
          {"XDG_DATA_HOME", (root / "data").string()},
          {"NO_AT_BRIDGE", "1"},
          {"GDK_BACKEND", "x11"}};
}

// The files under `folder` that the process `pid` has mapped, as the system names them now (a folder
// renamed after a file was mapped shows under its new name).
std::set<std::string> mapped_files_under(pid_t pid, const std::filesystem::path& folder) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::set<std::string> files;
  const std::string prefix = folder.string() + "/";
  for (std::string line; std::getline(maps, line);) {
    const auto at = line.find(prefix);
    if (at != std::string::npos) files.insert(line.substr(at));
  }
  return files;
}

std::set<std::string> names_of(const std::set<std::string>& files) {
  std::set<std::string> names;
  for (const auto& file : files) names.insert(std::filesystem::path(file).filename().string());
  return names;
}

// Listening, not only bound: the socket's file is there a moment before it takes connections.
bool serves_owner_socket(const std::filesystem::path& config) {
  return settings_sync::connect_unix(config / settings_sync::kOwnerSocketFileName).has_value();
}

TEST(BundleScript, TheBundledDesktopApplicationLoadsItsModulesFromTheBundle) {
  auto display = test_display();
  if (!display) GTEST_SKIP() << "no display";
  TempDir root;
  auto made = make_bundle(root / "out", "0.1.96", "");
  ChildProcess desktop({(made.folder / "kestro").string()}, desktop_env(root, *display));
  ASSERT_TRUE(eventually([&] { return serves_owner_socket(root / "config"); })) << desktop.error_output();
  const auto mapped = mapped_files_under(desktop.pid(), made.folder);
  EXPECT_TRUE(mapped.contains((made.folder / "lib" / "libkestro_gtk.so").string())) << desktop.error_output();
  EXPECT_TRUE(mapped.contains((made.folder / "lib" / "libkestro_x11.so").string())) << desktop.error_output();
}

// The road of one update: an installed bundle root/apps/Kestro of version 0.1.96 whose `kestro` is
// `old_program`, and a signed archive of version 0.2.0 whose `kestro` records how it was started, offered
// by a loopback HTTPS feed; the test CA and the public key in files for the old program's arguments.
struct UpdateRoad {
  TempDir root;
  std::filesystem::path apps = root / "apps";
  std::filesystem::path bundle = apps / "Kestro";
  SigningKey key;
  TestCa ca;
  HttpsTestServer server{ca};
  std::map<std::string, std::string> new_bundle;
  std::filesystem::path archive;  // the signed archive of the new bundle

  UpdateRoad(const std::string& old_program, std::optional<std::string> notes) {
    std::filesystem::create_directories(apps);
    std::filesystem::rename(make_bundle(root / "old", "0.1.96", old_program).folder, bundle);
    auto made = make_bundle(root / "new", "0.2.0", kBuild + "/tests/kestro_restart_recorder",
                            key.secret_key_file().string());
    new_bundle = tree_snapshot(made.folder);
    archive = made.archive;
    Json release = {{"version", "0.2.0"},
                    {"notes", notes ? Json(*notes) : Json(nullptr)},
                    {"url", server.url("/download/kestro-0.2.0.tar.gz")},
                    {"signature", read_file(made.archive.string() + ".minisig.base64")}};
    server.script("/update/v1/stable/linux/x86_64/0.1.96", {Reply::with_status(200, release.dump())});
    server.script("/download/kestro-0.2.0.tar.gz", {Reply::with_status(200, read_file(made.archive))});
    write_file(root / "ca.pem", ca.ca_pem());
    write_file(root / "pubkey", key.pubkey());
  }

  // What the new version records when it was started with `arguments` and nothing leaked into it.
  static std::string clean_start(const std::vector<std::string>& arguments) {
    std::string record = "fd 0\nfd 1\nfd 2\n";
    for (const auto& argument : arguments) record += "arg " + argument + "\n";
    return record + "lock taken\n";
  }
};

// The whole road without the desktop shell: a driver running as an installed bundle's `kestro` serves the
// owner socket; the real headless host forwards check_for_updates and install_update to it; the driver
// checks the loopback feed, downloads and verifies the archive, installs it and restarts into the new
// bundle's `kestro`, which records how it was started.
TEST(BundleUpdate, ForwardedInstallReplacesTheBundleAndRestartsIntoTheNewVersion) {
  UpdateRoad road(kBuild + "/tests/kestro_update_driver", "Faster start.");
  const TempDir& root = road.root;
  const auto config = root / "config";
  const auto& apps = road.apps;
  const auto& bundle = road.bundle;
  auto& server = road.server;
  const std::vector<std::string> arguments = {(bundle / "kestro").string(), config.string(), server.origin(),
                                              (root / "ca.pem").string(), (root / "pubkey").string()};
  ChildProcess owner(arguments, {{"HOME", root.path().string()},
                                 {"KESTRO_TEST_RECORD", (root / "record").string()},
                                 {"KESTRO_TEST_LOCK", (config / "settings.owner.lock").string()}});
  ASSERT_TRUE(owner.started());
  ASSERT_EQ(owner.read_line(), "ready") << owner.error_output();

  const std::map<std::string, std::string> host_env = {{"HOME", root.path().string()},
                                                       {"KESTRO_CONFIG_DIR", config.string()}};
  auto checked = run_host(R"({"command":"check_for_updates"})", host_env);
  EXPECT_EQ(checked.out,
            R"({"ok":true,"result":{"availableVersion":"0.2.0","currentVersion":"0.1.96","notes":"Faster start.","status":"available"}})"
            "\n");
  auto installed = run_host(R"({"command":"install_update"})", host_env);
  EXPECT_EQ(installed.out, "{\"ok\":true,\"result\":null}\n") << installed.err;
  EXPECT_EQ(installed.status, 0);

  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(root / "record"); })) << owner.error_output();
  EXPECT_EQ(read_file(root / "record"), UpdateRoad::clean_start(arguments));
  EXPECT_EQ(owner.wait(), 0);

  EXPECT_EQ(tree_snapshot(bundle), road.new_bundle);
  EXPECT_EQ(read_file(apps / ".kestro-previous-0.1.96" / "kestro-bundle.json"), bundle_manifest("0.1.96"));
  EXPECT_EQ(server.requests_for("/download/kestro-0.2.0.tar.gz").size(), 1u);
}

// The largest resident set the process `pid` has had, in KiB (VmHWM).
long peak_resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

// The files under `folder` that the process `pid` holds open, as the system names them (a file without
// a name shows as the folder's "#<inode> (deleted)").
std::vector<std::string> open_files_under(pid_t pid, const std::filesystem::path& folder) {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const auto target = std::filesystem::read_symlink(fd.path(), ec);
    if (!ec && target.string().starts_with(folder.string() + "/")) files.push_back(target.string());
  }
  return files;
}

// The owner downloads an archive into a file of its own on disk: a second install meanwhile is told that
// an update is in progress, a failed download leaves nothing behind, and an archive served without a
// length is refused at the 512 MiB cap while the owner's memory stays far below it.
TEST(BundleUpdate, AForwardedInstallDownloadsToDiskAndASecondOneMeanwhileIsToldItIsInProgress) {
  UpdateRoad road(kBuild + "/tests/kestro_update_driver", std::nullopt);
  const TempDir& root = road.root;
  const auto config = root / "config";
  const auto downloads = root / ".cache" / "com.lanternforge.kestro";
  auto& server = road.server;
  const std::string archive_path = "/download/kestro-0.2.0.tar.gz";
  const std::string archive = read_file(road.archive);
  Reply stalled = Reply::with_status(200, archive);
  stalled.stall_after = archive.size() / 2;
  server.script(archive_path, {stalled});
  std::promise<void> requested;
  server.on_request([&, once = std::make_shared<std::once_flag>()](const SeenRequest& seen) {
    if (seen.path == archive_path) std::call_once(*once, [&] { requested.set_value(); });
  });
  ChildProcess owner({(road.bundle / "kestro").string(), config.string(), server.origin(), (root / "ca.pem").string(),
                      (root / "pubkey").string()},
                     {{"HOME", root.path().string()}});
  ASSERT_TRUE(owner.started());
  ASSERT_EQ(owner.read_line(), "ready") << owner.error_output();
  const std::map<std::string, std::string> host_env = {{"HOME", root.path().string()},
                                                       {"KESTRO_CONFIG_DIR", config.string()}};

  auto first = std::async(std::launch::async, [&] { return run_host(R"({"command":"install_update"})", host_env); });
  requested.get_future().wait();
  const auto second = run_host(R"({"command":"install_update"})", host_env);
  EXPECT_EQ(second.out, "{\"error\":\"An update is already in progress\",\"ok\":false}\n") << second.err;
  EXPECT_EQ(second.status, 1);
  // The half that came so far is in a file of the cache folder, which has no name there.
  EXPECT_TRUE(eventually([&] { return !open_files_under(owner.pid(), downloads).empty(); })) << owner.error_output();
  server.release_stalls();
  const auto failed = first.get();
  EXPECT_TRUE(failed.out.starts_with(R"({"error":"update download failed: )")) << failed.out << failed.err;
  EXPECT_TRUE(eventually([&] { return open_files_under(owner.pid(), downloads).empty(); }));
  EXPECT_TRUE(std::filesystem::is_empty(downloads)) << "a download left a file behind";

  // 600 MB without a length.
  constexpr std::size_t kServed = 600'000'000;
  server.script(archive_path, {Reply::endless_body(std::string(std::size_t{1} << 20, 'z'), kServed)});
  const auto refused = run_host(R"({"command":"install_update"})", host_env, {.time_limit = std::chrono::seconds(600)});
  EXPECT_EQ(refused.out,
            "{\"error\":\"update download failed: the update archive is larger than 536870912 bytes\",\"ok\":false}\n")
      << refused.err;
  const long peak = peak_resident_kib(owner.pid());
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 128 * 1024) << "the owner held the archive in memory";
  EXPECT_TRUE(std::filesystem::is_empty(downloads)) << "a download left a file behind";
  EXPECT_FALSE(owner.exit_status()) << owner.error_output();
}

// The same road in the running desktop application (its compiled update feed replaced by the loopback
// one): the forwarded install ends in the shell's restart, whose exec goes through the self-update
// facility into the new bundle.
TEST(BundleUpdate, TheRunningDesktopApplicationInstallsAndRestartsIntoTheNewVersion) {
  auto display = test_display();
  if (!display) GTEST_SKIP() << "no display";
  UpdateRoad road(kBuild + "/tests/kestro_desktop_with_feed", std::nullopt);
  const TempDir& root = road.root;
  const auto& bundle = road.bundle;
  auto& server = road.server;
  const std::vector<std::string> arguments = {(bundle / "kestro").string(), server.origin(),
                                              (root / "ca.pem").string(), (root / "pubkey").string()};
  auto env = desktop_env(root, *display);
  env["KESTRO_TEST_RECORD"] = (root / "record").string();
  env["KESTRO_TEST_LOCK"] = (root / "config" / "settings.owner.lock").string();
  ChildProcess desktop(arguments, env);
  ASSERT_TRUE(desktop.started());

  const std::map<std::string, std::string> host_env = {{"HOME", root.path().string()},
                                                       {"KESTRO_CONFIG_DIR", (root / "config").string()}};
  // Forwarded once the desktop application serves its socket.
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(root / "config" / "settings.owner.sock"); }))
      << desktop.error_output();
  auto checked = run_host(R"({"command":"check_for_updates"})", host_env);
  EXPECT_EQ(checked.out,
            R"({"ok":true,"result":{"availableVersion":"0.2.0","currentVersion":"0.1.96","notes":null,"status":"available"}})"
            "\n");
  auto installed = run_host(R"({"command":"install_update"})", host_env);
  EXPECT_EQ(installed.out, "{\"ok\":true,\"result\":null}\n") << installed.err;

  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(root / "record"); })) << desktop.error_output();
  EXPECT_EQ(read_file(root / "record"), UpdateRoad::clean_start(arguments));
  EXPECT_EQ(desktop.wait(), 0);
  EXPECT_EQ(tree_snapshot(bundle), road.new_bundle);
  EXPECT_NE(desktop.error_output().find("kestro 0.1.96 starting\nupdate available: 0.2.0\n"), std::string::npos)
      << desktop.error_output();
}

// Asks the program that owns the settings in `config` to install the offered update, and goes away before
// its answer: the install's restart then does not happen.
void ask_for_the_install_and_leave(const std::filesystem::path& config) {
  auto connection = settings_sync::connect_unix(config / settings_sync::kOwnerSocketFileName);
  ASSERT_TRUE(connection) << connection.error().text;
  ASSERT_TRUE(settings_sync::send_all(connection->get(), R"({"command":"install_update"})"));
  ::shutdown(connection->get(), SHUT_WR);
}

// An install whose restart does not happen (the forwarded install's client is gone before the answer):
// the old program runs on after the bundle folders were exchanged under it, and every module it loads
// from then on is still one of its own version, from the folder it was started from.
TEST(BundleUpdate, AProgramLeftRunningAfterTheInstallLoadsOnlyItsOwnModules) {
  auto display = test_display();
  if (!display) GTEST_SKIP() << "no display";
  UpdateRoad road(kBuild + "/tests/kestro_desktop_with_feed", std::nullopt);
  const TempDir& root = road.root;
  const auto config = root / "config";
  const auto previous = road.apps / ".kestro-previous-0.1.96";
  auto env = desktop_env(root, *display);
  for (const char* name : {"PULSE_SERVER", "PULSE_COOKIE"}) {
    if (const char* value = std::getenv(name)) env[name] = value;
  }
  env["KESTRO_TEST_RECORD"] = (root / "record").string();
  ChildProcess desktop({(road.bundle / "kestro").string(), road.server.origin(), (root / "ca.pem").string(),
                        (root / "pubkey").string()},
                       env);
  ASSERT_TRUE(eventually([&] { return serves_owner_socket(config); })) << desktop.error_output();
  const auto before = names_of(mapped_files_under(desktop.pid(), road.bundle));
  ASSERT_FALSE(before.contains("libkestro_pulse.so")) << "the audio module must be first used after the install";

  ASSERT_NO_FATAL_FAILURE(ask_for_the_install_and_leave(config));
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(previous / "kestro-bundle.json"); }))
      << desktop.error_output();
  EXPECT_EQ(read_file(road.bundle / "kestro-bundle.json"), bundle_manifest("0.2.0"));

  // Every module the program can still need: the audio host, HTTP and the updater.
  const std::map<std::string, std::string> host_env = {{"HOME", root.path().string()},
                                                       {"KESTRO_CONFIG_DIR", config.string()}};
  const auto devices = run_host(R"({"command":"list_input_devices"})", host_env);
  EXPECT_TRUE(devices.out.starts_with(R"({"ok":)")) << devices.out << devices.err;
  const auto checked = run_host(R"({"command":"check_for_updates"})", host_env);
  EXPECT_TRUE(checked.out.starts_with(R"({"ok":)")) << checked.out << checked.err;

  EXPECT_FALSE(desktop.exit_status()) << desktop.error_output();
  EXPECT_FALSE(std::filesystem::exists(root / "record")) << "the program restarted";
  const auto own = mapped_files_under(desktop.pid(), previous);
  EXPECT_TRUE(names_of(own).contains("libkestro_pulse.so")) << desktop.error_output();
  EXPECT_TRUE(names_of(own).contains("libkestro_gtk.so"));
  EXPECT_EQ(mapped_files_under(desktop.pid(), road.bundle), std::set<std::string>{})
      << "modules of the new version in the old program";
}

// An install whose restart does not happen, and then a restart in place of the old program (gdb sends
// its main thread into the error the web engine logs for a web process that ended as it started): what
// starts is the version the install put in the bundle's folder, as the update's own restart would start
// it, with the owner lock that the restart carries; not the old version, moved aside.
TEST(BundleUpdate, ARestartInPlaceAfterTheInstallStartsTheNewVersion) {
  auto display = test_display();
  if (!display) GTEST_SKIP() << "no display";
  UpdateRoad road(kBuild + "/tests/kestro_desktop_with_feed", std::nullopt);
  const TempDir& root = road.root;
  const auto config = root / "config";
  auto env = desktop_env(root, *display);
  env["KESTRO_TEST_RECORD"] = (root / "record").string();
  env["KESTRO_TEST_LOCK"] = (config / "settings.owner.lock").string();
  const std::vector<std::string> arguments = {(road.bundle / "kestro").string(), road.server.origin(),
                                              (root / "ca.pem").string(), (root / "pubkey").string()};
  ChildProcess desktop(arguments, env);
  ASSERT_TRUE(eventually([&] { return serves_owner_socket(config); })) << desktop.error_output();
  ASSERT_NO_FATAL_FAILURE(ask_for_the_install_and_leave(config));
  const auto previous = road.apps / ".kestro-previous-0.1.96";
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(previous / "kestro-bundle.json"); })) << desktop.error_output();

  auto debugged = run_gdb(desktop.pid(), gdb_failed_web_process_start());
  ASSERT_TRUE(debugged) << debugged.error();
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(root / "record"); }))
      << desktop.error_output() << *debugged;
  const std::string record = read_file(root / "record");
  for (const auto& argument : arguments) EXPECT_NE(record.find("arg " + argument + "\n"), std::string::npos) << record;
  EXPECT_NE(record.find("lock held elsewhere\n"), std::string::npos) << record;
  EXPECT_EQ(desktop.wait(), 0);
}

}  // namespace
}  // namespace kestro::testing
