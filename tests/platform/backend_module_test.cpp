#include "platform/backend_module.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/host_process.hpp"
#include "support/temp_dir.hpp"

namespace kestro::platform {
namespace {

// The sample module must be found on the test binary's run path; its function returns 42.
TEST(BackendModule, AModuleOnTheRunPathIsLoadedAndItsFunctionCalled) {
  auto answer = module_function<int()>("libkestro_test_sample.so", "kestro_sample_answer");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)(), 42);
  // A second look-up reuses the loaded module.
  auto again = module_function<int()>("libkestro_test_sample.so", "kestro_sample_answer");
  ASSERT_TRUE(again) << again.error();
  // Equal function pointers show the second look-up finds the same loaded code.
  EXPECT_EQ(*again, *answer);
}

TEST(BackendModule, FailuresNameTheFileAndTheCause) {
  auto missing = module_symbol("libkestro_no_such_module.so", "anything");
  ASSERT_FALSE(missing);
  // Only the prefix is checked because the loader's own message follows it. A missing symbol, by
  // contrast, gives an exact text.
  EXPECT_TRUE(missing.error().starts_with("load libkestro_no_such_module.so: ")) << missing.error();

  auto no_symbol = module_symbol("libkestro_test_sample.so", "kestro_no_such_symbol");
  ASSERT_FALSE(no_symbol);
  EXPECT_EQ(no_symbol.error(), "load libkestro_test_sample.so: symbol kestro_no_such_symbol not found");
}

// A copy of the build's `kestro` with a lib/ folder of its own that holds every module of the build except
// `missing`. The build's folder stays where the copy's run path names it.
struct CopiedProgram {
  // root is declared first, so program and lib can be built from it.
  testing::TempDir root;
  std::filesystem::path program = root / "Kestro" / "kestro";
  std::filesystem::path lib = root / "Kestro" / "lib";

  explicit CopiedProgram(const std::string& missing) {
    std::filesystem::create_directories(lib);
    std::filesystem::copy_file(testing::kestro_executable(), program);
    const auto build_lib = std::filesystem::path(testing::kestro_executable()).parent_path() / "lib";
    for (const auto& entry : std::filesystem::directory_iterator(build_lib)) {
      if (entry.path().filename() != missing) {
        // Links point at canonical targets, so they resolve from the copy's folder. The missing
        // module gets no link.
        std::filesystem::create_symlink(std::filesystem::canonical(entry.path()), lib / entry.path().filename());
      }
    }
  }
};

TEST(BackendModule, AProgramWithALibFolderOfItsOwnLoadsOnlyFromIt) {
  const std::string missing = "libkestro_pulse.so";
  CopiedProgram copy(missing);
  // Home, config and data point into the temp root, and PULSE_SERVER names a socket path that does
  // not exist there.
  const std::map<std::string, std::string> env = {{"HOME", copy.root.path().string()},
                                                   {"KESTRO_CONFIG_DIR", (copy.root / "config").string()},
                                                   {"KESTRO_APP_DATA_DIR", (copy.root / "data").string()},
                                                   {"PULSE_SERVER", "unix:" + (copy.root / "no-pulse").string()}};
  // Sends one JSON command on standard input, with a 60-second limit.
  auto run = testing::run_program(copy.program.string(), {"--kestro-headless-native-host"},
                                  R"({"command":"list_input_devices"})", env, {.time_limit = std::chrono::seconds(60)});
  // The build's own module along the run path is not taken in its place.
  auto reply = nlohmann::json::parse(run.out, nullptr, false);
  ASSERT_TRUE(reply.is_object()) << run.out << run.err;
  // The default of true makes a reply without "ok" fail the check.
  EXPECT_EQ(reply.value("ok", true), false) << run.out;
  // The error names the absolute path inside the copy's lib folder, which shows the loader looked
  // there and stopped.
  EXPECT_EQ(reply.value("error", ""),
            "list input devices: load " + missing + ": " + (copy.lib / missing).string() + ": No such file or directory")
      << run.out;
}

}  // namespace
}  // namespace kestro::platform
