#pragma once
// Installing an update archive over the installed bundle D, and the exec into it at restart.
//
// The archive is read from its file and unpacked by our own writer into a fresh staging folder next to D (regular files and
// folders only, safe relative names no deeper or longer than the system allows, created under the
// staging folder's descriptor, modes 0755/0644, bounded entries and size), checked (the manifest names exactly the offered version, this target and
// architecture; `kestro` is an executable ELF file), flushed, and swapped with D in one atomic exchange:
// after a crash at any point D is wholly the old or wholly the new bundle. The old bundle is kept as
// ".kestro-previous-<version>" beside D until the next install, since the running process still loads
// from it.

#include <cstdint>
#include <string_view>

#include "app/result.hpp"
#include "platform/update_component.hpp"

namespace kestro::platform::update {

Status install_bundle(const SelfUpdateOptions& options, std::string_view offered_version,
                      const UpdateArchive& archive);

// Marks every descriptor above 2 close-on-exec and executes D/kestro with the original arguments; after a
// failure, swaps back the bundle this process replaced (when it did) and executes that. Returns only when
// both failed, with the failure's text.
std::string exec_installed_bundle(const SelfUpdateOptions& options);

}  // namespace kestro::platform::update
