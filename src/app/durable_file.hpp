#pragma once
// Making a rename durable: after a file is renamed into place, its directory is flushed to disk so that
// the new name survives a power loss. Failures are ignored; the rename itself already happened.

#include <filesystem>

namespace kestro::app {

void flush_directory(const std::filesystem::path& dir);

}  // namespace kestro::app
