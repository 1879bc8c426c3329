// The reference of the headless start benchmark: a C++ program that links only the C and C++ runtimes,
// as every C++ program does, and prints one line.
#include <iostream>

int main() {
  std::cout << "{\"ok\":true,\"result\":null}\n";
  return 0;
}
