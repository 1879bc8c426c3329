# The desktop application's compiled-in data: the web front end's files as the embedded asset table
# (compressed at build time by tools/asset_table.cpp, placed with `.incbin`), the page-side bridge
# script, and the update public key.

enable_language(ASM)

# The front end's own build (cmake/Frontend.cmake writes frontend/dist and its stamp); another folder,
# such as tests/fixtures/frontend_dist, can be embedded instead.
set(KESTRO_FRONTEND_BUILD_DIST "${CMAKE_SOURCE_DIR}/frontend/dist")
set(KESTRO_FRONTEND_DIST_DIR "${KESTRO_FRONTEND_BUILD_DIST}" CACHE PATH
    "The web front end's build output embedded into the application")
set(KESTRO_UPDATER_PUBKEY "" CACHE STRING
    "The updater's public key: base64 of the Minisign public key file (no secret key is ever kept here)")

pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
add_executable(kestro_asset_table ${CMAKE_SOURCE_DIR}/tools/asset_table.cpp)
target_link_libraries(kestro_asset_table PRIVATE PkgConfig::BROTLIENC)

# kestro_asset_library(<target> <front-end folder> <files the table depends on>...): a static library with
# the asset table of that folder (`lib::embedded_assets()`). The program links the front end's one; the
# desktop tests of the bridge also build one of the fixture front end.
function(kestro_asset_library target dist_dir)
  set(out "${CMAKE_BINARY_DIR}/generated/${target}")
  add_custom_command(
    OUTPUT "${out}/assets.S" "${out}/assets_table.cpp"
    COMMAND kestro_asset_table "${dist_dir}" "${out}"
    DEPENDS kestro_asset_table ${ARGN}
    COMMENT "Embedding the web front end from ${dist_dir}")
  add_library(${target} STATIC "${out}/assets.S" "${out}/assets_table.cpp")
  target_link_libraries(${target} PRIVATE kestro_deps)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
endfunction()

if(KESTRO_FRONTEND_DIST_DIR STREQUAL KESTRO_FRONTEND_BUILD_DIST)
  set(KESTRO_FRONTEND_FILES "${CMAKE_BINARY_DIR}/frontend/dist.stamp")
else()
  file(GLOB_RECURSE KESTRO_FRONTEND_FILES CONFIGURE_DEPENDS "${KESTRO_FRONTEND_DIST_DIR}/*")
endif()
# What a program that runs the desktop application links after kestro_core.
kestro_asset_library(kestro_assets "${KESTRO_FRONTEND_DIST_DIR}" ${KESTRO_FRONTEND_FILES})

# The bridge's page side, exactly as the front end keeps it.
set(KESTRO_BRIDGE_SCRIPT "${CMAKE_SOURCE_DIR}/frontend/src/core/native-ipc.js")
file(READ "${KESTRO_BRIDGE_SCRIPT}" KESTRO_BRIDGE_SCRIPT_TEXT)
file(WRITE "${CMAKE_BINARY_DIR}/generated/kestro/bridge_script.inc.new"
     "R\"kestro_bridge(${KESTRO_BRIDGE_SCRIPT_TEXT})kestro_bridge\"\n")
configure_file("${CMAKE_BINARY_DIR}/generated/kestro/bridge_script.inc.new"
               "${CMAKE_BINARY_DIR}/generated/kestro/bridge_script.inc" COPYONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${KESTRO_BRIDGE_SCRIPT}")

# Only the configuration reads the key, so a new key rebuilds one file.
set_source_files_properties("${CMAKE_SOURCE_DIR}/src/lib/app_config.cpp" PROPERTIES
  COMPILE_DEFINITIONS "KESTRO_UPDATER_PUBKEY=\"${KESTRO_UPDATER_PUBKEY}\"")
