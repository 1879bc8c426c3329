# Backend modules: shared objects that the core loads at run time (dlopen) instead of linking, so that a
# process pays for a heavy library (GTK and WebKit, libcurl, libpulse, X11, ...) only when it uses it. The
# headless host answers most commands without any of them.
#
# A module is self-contained: it is built from its own sources and libraries and does not link the core,
# so no process-wide state exists twice. It talks to the core only through the abstract interfaces of
# src/platform/ (virtual calls) and plain data, and exports one or more `extern "C"` factory functions.
# The core looks them up with `platform::module_symbol` (src/platform/backend_module.hpp).
#
# Modules are written to <build>/lib/libkestro_<name>.so; every program of the build finds them there
# through its run path, and an installed bundle keeps them in its lib/ folder.

set(KESTRO_MODULE_DIR "${CMAKE_BINARY_DIR}/lib")
# The build's `kestro` has this folder beside it and so loads every module from it alone
# (src/platform/backend_module.cpp): the two inference libraries are linked into it as well.
file(MAKE_DIRECTORY "${KESTRO_MODULE_DIR}")
foreach(lib sherpa-onnx-c-api onnxruntime)
  file(CREATE_LINK "${KESTRO_NATIVE_LIB_DIR}/lib${lib}.so" "${KESTRO_MODULE_DIR}/lib${lib}.so" SYMBOLIC)
endforeach()
set(KESTRO_MODULE_SOURCES "" CACHE INTERNAL "Sources that belong to backend modules, not to the core")
set(KESTRO_MODULE_TARGETS "" CACHE INTERNAL "Backend module targets")

# Module sources are left out of the core's glob, so they are named before the core is defined.
# kestro_backend_module_sources(<name> <source files or globs relative to the project root>...)
function(kestro_backend_module_sources name)
  set(files "")
  foreach(pattern ${ARGN})
    file(GLOB matched CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${pattern}")
    list(APPEND files ${matched})
  endforeach()
  set(KESTRO_MODULE_${name}_SOURCES "${files}" CACHE INTERNAL "")
  set(all ${KESTRO_MODULE_SOURCES} ${files})
  set(KESTRO_MODULE_SOURCES "${all}" CACHE INTERNAL "")
endfunction()

# Defines the module target kestro_<name> from the sources named above.
# kestro_backend_module(<name> [LIBRARIES <targets>...])
function(kestro_backend_module name)
  cmake_parse_arguments(arg "" "" "LIBRARIES" ${ARGN})
  set(target kestro_${name})
  add_library(${target} MODULE ${KESTRO_MODULE_${name}_SOURCES})
  set_target_properties(${target} PROPERTIES
    PREFIX "lib"
    LIBRARY_OUTPUT_DIRECTORY "${KESTRO_MODULE_DIR}"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  # Everything a module calls comes from its own sources and libraries, never from the core.
  target_link_options(${target} PRIVATE -Wl,--no-undefined)
  target_link_libraries(${target} PRIVATE Threads::Threads ${arg_LIBRARIES})
  set(all ${KESTRO_MODULE_TARGETS} ${target})
  set(KESTRO_MODULE_TARGETS "${all}" CACHE INTERNAL "")
endfunction()
