# Every library the core links, gathered in one interface target.
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
find_package(Eigen3 REQUIRED NO_MODULE)
find_package(PkgConfig REQUIRED)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET soxr)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11 xtst)

find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)

# The inference libraries come from the pinned npm package (scripts/setup.sh runs `npm ci`). They are not
# linked: the core loads them on first use (src/ffi/) from this folder, which the run path below lists.
set(KESTRO_NATIVE_LIB_DIR "${CMAKE_SOURCE_DIR}/node_modules/sherpa-onnx-linux-x64" CACHE PATH
    "Folder with libsherpa-onnx-c-api.so and libonnxruntime.so")
foreach(lib sherpa-onnx-c-api onnxruntime)
  if(NOT EXISTS "${KESTRO_NATIVE_LIB_DIR}/lib${lib}.so")
    message(FATAL_ERROR "lib${lib}.so not found in ${KESTRO_NATIVE_LIB_DIR}: run scripts/setup.sh")
  endif()
endforeach()

add_library(kestro_deps INTERFACE)
# ICU's headers only: the core decodes UTF-8 with its inline macros; everything else of ICU is in a module.
target_include_directories(kestro_deps SYSTEM INTERFACE ${ASIO_INCLUDE_DIR} ${ICU_INCLUDE_DIRS})
target_compile_definitions(kestro_deps INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
# libcurl, libpulse, X11, ICU, libsndfile, libsoxr and libcrypto are linked by their backend modules only
# (cmake/Backends.cmake): a program maps each of them only when it first uses it.
target_link_libraries(kestro_deps INTERFACE Threads::Threads nlohmann_json::nlohmann_json Eigen3::Eigen)
# The build's test programs find the project's backend modules (cmake/BackendModules.cmake) and the two
# inference libraries through their run path; the build's `kestro` loads them from <build>/lib beside it.
set(CMAKE_BUILD_RPATH "${CMAKE_BINARY_DIR}/lib;${KESTRO_NATIVE_LIB_DIR}")
set(CMAKE_INSTALL_RPATH "${KESTRO_NATIVE_LIB_DIR}")
