#pragma once
// Reading a whole file into memory.

#include <expected>
#include <filesystem>
#include <string>

namespace kestro::app {

// The file's bytes, or the errno of the failing call.
std::expected<std::string, int> read_whole_file(const std::filesystem::path& path);

}  // namespace kestro::app
