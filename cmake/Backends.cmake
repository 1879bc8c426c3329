# The backend modules of this build (see cmake/BackendModules.cmake). Each names its sources first, so
# that the core's glob leaves them out, then its target with the libraries only it links.

# The updater component: feed and archive requests (libcurl), Minisign signatures (libsodium) and the
# update archive read from memory (libarchive).
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
kestro_backend_module_sources(updater src/platform/linux/update/*.cpp)
kestro_backend_module(updater LIBRARIES CURL::libcurl PkgConfig::SODIUM PkgConfig::LIBARCHIVE nlohmann_json::nlohmann_json)
