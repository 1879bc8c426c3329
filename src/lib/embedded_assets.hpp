#pragma once
// The web front end's files compiled into the program (generated at build time by the asset-table tool
// from the front end's build output): absolute paths within the application's origin, with their
// Brotli-compressed contents.

#include <span>

#include "platform/shell.hpp"

namespace kestro::lib {

std::span<const platform::AssetEntry> embedded_assets();

}  // namespace kestro::lib
