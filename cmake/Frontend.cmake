# The web front end: `npm run build` in frontend/ writes frontend/dist/, which is embedded into `kestro`.
# It runs again when a source of the front end changes. The front end's own test suites are ctest tests.
find_program(KESTRO_NPM npm REQUIRED)

set(KESTRO_FRONTEND_DIR ${CMAKE_SOURCE_DIR}/frontend)
set(KESTRO_FRONTEND_DIST ${KESTRO_FRONTEND_DIR}/dist)
file(GLOB_RECURSE KESTRO_FRONTEND_SOURCES CONFIGURE_DEPENDS
  ${KESTRO_FRONTEND_DIR}/src/*
  ${KESTRO_FRONTEND_DIR}/public/*
  ${KESTRO_FRONTEND_DIR}/scripts/*)
list(FILTER KESTRO_FRONTEND_SOURCES EXCLUDE REGEX "/src/i18n/generated/")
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
  add_test(NAME frontend.typecheck COMMAND ${KESTRO_NPM} run --silent typecheck WORKING_DIRECTORY ${KESTRO_FRONTEND_DIR})
  add_test(NAME frontend.unit COMMAND ${KESTRO_NPM} test --silent -- --reporter=dot WORKING_DIRECTORY ${KESTRO_FRONTEND_DIR})
  add_test(NAME frontend.i18n_check COMMAND ${KESTRO_NPM} run --silent i18n:check WORKING_DIRECTORY ${KESTRO_FRONTEND_DIR})
  # Debian's chromium against the built front end and a fake shell; screenshots land in the artifacts folder.
  add_test(NAME frontend.browser COMMAND ${KESTRO_NPM} run --silent e2e WORKING_DIRECTORY ${KESTRO_FRONTEND_DIR})
  set_tests_properties(frontend.browser PROPERTIES ENVIRONMENT KESTRO_E2E_ARTIFACTS=${KESTRO_FRONTEND_ARTIFACTS})
  set_tests_properties(frontend.typecheck frontend.unit frontend.i18n_check frontend.browser PROPERTIES
    LABELS frontend TIMEOUT 300)
endif()
