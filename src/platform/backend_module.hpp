#pragma once
// Backend modules and other shared objects loaded on first use. A module is opened once per process and
// stays loaded until the process ends; its symbols are looked up by name.
//
// A bare file name is opened from the lib/ folder beside the program when it has one (the build's
// `kestro` has <build>/lib, an installed bundle its lib/ folder), and only from there: a module missing
// there fails with the path it was looked for at. A program without such a folder (the build's test
// programs) searches its run path. A path with a "/" is opened as it is.

#include <string>

#include "app/result.hpp"

namespace kestro::platform {

// The address of `symbol` in the shared object `file`. Failures read "load <file>: <reason>" (for a module
// missing from the program's folder, "load <file>: <folder>/<file>: <cause>") or
// "load <file>: symbol <symbol> not found".
Result<void*> module_symbol(const std::string& file, const std::string& symbol);

// Typed form for a factory function: `module_function<AudioHost*()>("libkestro_pulse.so", "...")`.
template <class Signature>
Result<Signature*> module_function(const std::string& file, const std::string& symbol) {
  auto address = module_symbol(file, symbol);
  if (!address) return std::unexpected(address.error());
  return reinterpret_cast<Signature*>(*address);
}

}  // namespace kestro::platform
