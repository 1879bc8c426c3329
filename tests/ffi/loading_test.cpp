// The inference libraries are loaded on first use, never linked: a process that does not recognise
// speech or detect turns (most headless commands) never maps them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "ffi/onnxruntime.hpp"
#include "ffi/sherpa_onnx.hpp"

namespace {

std::string command_output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

bool mapped(const std::string& library) {
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str().find("/" + library) != std::string::npos;
}

TEST(InferenceLibraries, TheProgramDoesNotLinkThem) {
  const std::string listed = command_output("ldd '" KESTRO_BINARY_DIR "/kestro' 2>&1");
  ASSERT_NE(listed.find("libc.so"), std::string::npos) << listed;
  EXPECT_EQ(listed.find("libonnxruntime"), std::string::npos) << listed;
  EXPECT_EQ(listed.find("libsherpa-onnx"), std::string::npos) << listed;
}

// In a fresh process: nothing is mapped until the first call asks for it.
[[noreturn]] void load_each_on_first_use() {
  bool as_expected = !mapped(kestro::ffi::kOnnxRuntimeLibrary) && !mapped(kestro::ffi::kSherpaOnnxLibrary);
  as_expected = as_expected && kestro::ffi::ort_functions() != nullptr && mapped(kestro::ffi::kOnnxRuntimeLibrary) &&
                !mapped(kestro::ffi::kSherpaOnnxLibrary);
  as_expected = as_expected && kestro::ffi::sherpa_onnx() && mapped(kestro::ffi::kSherpaOnnxLibrary);
  std::fprintf(stderr, "loaded as expected: %s\n", as_expected ? "yes" : "no");
  std::_Exit(as_expected ? 0 : 1);
}

TEST(InferenceLibraries, EachIsLoadedOnFirstUse) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(load_each_on_first_use(), testing::ExitedWithCode(0), "loaded as expected: yes");
}

}  // namespace
