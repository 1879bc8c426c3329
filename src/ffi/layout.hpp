#pragma once
// Layout checks for the structs we declare for the inference libraries: the libraries read them by offset.

#include <cstddef>

#define KESTRO_FFI_LAYOUT(type, size) static_assert(sizeof(type) == (size), #type " size")
#define KESTRO_FFI_AT(type, member, offset) static_assert(offsetof(type, member) == (offset), #type "." #member)
