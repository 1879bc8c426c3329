#pragma once
// Skips a test that needs the X display when there is none; a failure when the rigs were started without
// one.

#include <cstdlib>

#include <gtest/gtest.h>

#define REQUIRE_DISPLAY()                                                                 \
  do {                                                                                    \
    if (std::getenv("DISPLAY") == nullptr) {                                              \
      if (std::getenv("KESTRO_RIGS")) FAIL() << "KESTRO_RIGS is set but DISPLAY is not"; \
      GTEST_SKIP() << "no display";                                                       \
    }                                                                                     \
  } while (false)
