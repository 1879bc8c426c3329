# The web front end: `npm run build` in frontend/ writes frontend/dist/, which is embedded into `kestro`.
# It runs again when a source of the front end changes. The front end's own test suites are ctest tests.
find_program(KESTRO_NPM npm REQUIRED)

set(KESTRO_FRONTEND_DIR ${CMAKE_SOURCE_DIR}/frontend)
set(KESTRO_FRONTEND_DIST ${KESTRO_FRONTEND_DIR}/dist)
file(GLOB_RECURSE KESTRO_FRONTEND_SOURCES CONFIGURE_DEPENDS
  ${KESTRO_FRONTEND_DIR}/src/*
  ${KESTRO_FRONTEND_DIR}/public/*
  ${KESTRO_FRONTEND_DIR}/scripts/*)
list(FILTER KESTRO_FRONTEND_SOURCES EXCLUDE REGEX "/src/(i18n|core/styles)/generated/")
list(APPEND KESTRO_FRONTEND_SOURCES
  ${KESTRO_FRONTEND_DIR}/index.html
  ${KESTRO_FRONTEND_DIR}/vite.config.ts
  ${KESTRO_FRONTEND_DIR}/package.json
  ${KESTRO_FRONTEND_DIR}/package-lock.json)

# The product's public web origin (release notes, acknowledgements); the front-end build refuses anything
# but a bare https origin. A changed value rebuilds the front end.
set(KESTRO_WEB_ORIGIN "https://kestro.app" CACHE STRING "The product's public web origin, a bare https origin")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/frontend/web-origin.txt CONTENT "${KESTRO_WEB_ORIGIN}\n")
list(APPEND KESTRO_FRONTEND_SOURCES ${CMAKE_BINARY_DIR}/frontend/web-origin.txt)

# cmake/DesktopAssets.cmake embeds the build when this stamp changes.
set(KESTRO_FRONTEND_STAMP ${CMAKE_BINARY_DIR}/frontend/dist.stamp)
add_custom_command(
  OUTPUT ${KESTRO_FRONTEND_STAMP}
  COMMAND ${CMAKE_COMMAND} -E env KESTRO_WEB_ORIGIN=${KESTRO_WEB_ORIGIN} ${KESTRO_NPM} run --silent build
  COMMAND ${CMAKE_COMMAND} -E touch ${KESTRO_FRONTEND_STAMP}
  WORKING_DIRECTORY ${KESTRO_FRONTEND_DIR}
  DEPENDS ${KESTRO_FRONTEND_SOURCES}
  COMMENT "Building the web front end into frontend/dist"
  VERBATIM)
add_custom_target(kestro_frontend ALL DEPENDS ${KESTRO_FRONTEND_STAMP})

if(KESTRO_BUILD_TESTS)
  set(KESTRO_FRONTEND_ARTIFACTS ${CMAKE_BINARY_DIR}/frontend/artifacts)
  # The unit tests' Vitest workers: ctest counts them as that many of its parallel jobs (PROCESSORS), so a
  # run of `ctest -j N` starts no more work than N in all; Vitest is told the same number.
  cmake_host_system_information(RESULT KESTRO_HOST_CORES QUERY NUMBER_OF_LOGICAL_CORES)
  math(EXPR KESTRO_FRONTEND_UNIT_WORKERS "(${KESTRO_HOST_CORES} + 1) / 2")
  if(KESTRO_FRONTEND_UNIT_WORKERS GREATER 4)
    set(KESTRO_FRONTEND_UNIT_WORKERS 4)
  endif()
  add_test(NAME frontend.typecheck COMMAND ${KESTRO_NPM} run --silent typecheck WORKING_DIRECTORY ${KESTRO_FRONTEND_DIR})
  add_test(NAME frontend.unit COMMAND ${KESTRO_NPM} test --silent -- --reporter=dot WORKING_DIRECTORY ${KESTRO_FRONTEND_DIR})
  set_tests_properties(frontend.unit PROPERTIES PROCESSORS ${KESTRO_FRONTEND_UNIT_WORKERS}
    ENVIRONMENT KESTRO_TEST_WORKERS=${KESTRO_FRONTEND_UNIT_WORKERS})
  add_test(NAME frontend.i18n_check COMMAND ${KESTRO_NPM} run --silent i18n:check WORKING_DIRECTORY ${KESTRO_FRONTEND_DIR})
  # Debian's chromium against the built front end and a fake shell; screenshots land in the artifacts folder.
  # One test file at a time, in one browser (its renderer and GPU processes count as a second job).
  add_test(NAME frontend.browser COMMAND ${KESTRO_NPM} run --silent e2e WORKING_DIRECTORY ${KESTRO_FRONTEND_DIR})
  set_tests_properties(frontend.browser PROPERTIES ENVIRONMENT KESTRO_E2E_ARTIFACTS=${KESTRO_FRONTEND_ARTIFACTS}
    PROCESSORS 2)
  # The time limits are watchdogs against a hang: beside other work these suites take several times as
  # long as on an idle machine.
  set_tests_properties(frontend.typecheck frontend.unit frontend.i18n_check PROPERTIES LABELS frontend TIMEOUT 900)
  set_tests_properties(frontend.browser PROPERTIES LABELS frontend TIMEOUT 1500)
  # The built application on the test display, its pages driven through WebKit's remote inspector and
  # XTest; it sends keys to the shared display, so it takes turns with the other programs that do.
  add_test(NAME frontend.app COMMAND ${KESTRO_NPM} run --silent app-e2e WORKING_DIRECTORY ${KESTRO_FRONTEND_DIR})
  set_tests_properties(frontend.app PROPERTIES LABELS "frontend;gui" TIMEOUT 1200 RESOURCE_LOCK kestro_test_display
    ENVIRONMENT "KESTRO_BINARY=$<TARGET_FILE:kestro>;KESTRO_FRONTEND_DIST=${KESTRO_FRONTEND_DIST_DIR};KESTRO_INSTALL_MODEL=$<TARGET_FILE:kestro_test_install_model>;KESTRO_WITH_MODEL_HUB=$<TARGET_FILE:kestro_desktop_with_model_hub>;KESTRO_FIXTURE_DIR=${CMAKE_BINARY_DIR}/fixtures;NODE_OPTIONS=--experimental-websocket")
endif()
