#pragma once
// Marks a backend module's factory function: C linkage (found by name with `platform::module_symbol`) and
// visible although the module hides everything else.
#define KESTRO_MODULE_EXPORT extern "C" __attribute__((visibility("default")))
