#include <cstdio>

#include "kestro/version.hpp"

int main() {
  std::printf("kestro %s\n", kestro::kVersion);
  return 0;
}
