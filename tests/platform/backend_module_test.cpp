#include "platform/backend_module.hpp"

#include <gtest/gtest.h>

namespace kestro::platform {
namespace {

TEST(BackendModule, AModuleOnTheRunPathIsLoadedAndItsFunctionCalled) {
  auto answer = module_function<int()>("libkestro_test_sample.so", "kestro_sample_answer");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)(), 42);
  // A second look-up reuses the loaded module.
  auto again = module_function<int()>("libkestro_test_sample.so", "kestro_sample_answer");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *answer);
}

TEST(BackendModule, FailuresNameTheFileAndTheCause) {
  auto missing = module_symbol("libkestro_no_such_module.so", "anything");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("load libkestro_no_such_module.so: ")) << missing.error();

  auto no_symbol = module_symbol("libkestro_test_sample.so", "kestro_no_such_symbol");
  ASSERT_FALSE(no_symbol);
  EXPECT_EQ(no_symbol.error(), "load libkestro_test_sample.so: symbol kestro_no_such_symbol not found");
}

}  // namespace
}  // namespace kestro::platform
