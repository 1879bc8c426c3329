# Compiled settings of the product, read through one configuration object in the code.
# Where models come from. Empty (the default): every file from its repository on the model hub, at the
# revision the compiled catalogue pins, and no catalogue request. An https origin of a model server or
# mirror: files from "<base>/models/<id>/<revision>/<path>" and the catalogue from
# "<base>/models/v1/models.json", unless KESTRO_CATALOGUE_URL names another.
set(KESTRO_MODEL_BASE_URL "" CACHE STRING "Origin of a model server or mirror (empty: the files' hub addresses)")
set(KESTRO_CATALOGUE_URL "" CACHE STRING "Address of the model catalogue (empty: the model server's own)")
# Build folders configured before carry the former defaults, which named a server that does not exist.
if(KESTRO_MODEL_BASE_URL STREQUAL "https://models.kestro.app")
  set_property(CACHE KESTRO_MODEL_BASE_URL PROPERTY VALUE "")
endif()
if(KESTRO_CATALOGUE_URL STREQUAL "https://models.kestro.app/models/v1/models.json")
  set_property(CACHE KESTRO_CATALOGUE_URL PROPERTY VALUE "")
endif()
set(kestro_catalogue_url "${KESTRO_CATALOGUE_URL}")
string(STRIP "${KESTRO_MODEL_BASE_URL}" kestro_model_base)
if(kestro_catalogue_url STREQUAL "" AND NOT kestro_model_base STREQUAL "")
  string(REGEX REPLACE "/+$" "" kestro_model_base "${kestro_model_base}")
  set(kestro_catalogue_url "${kestro_model_base}/models/v1/models.json")
endif()
# The web roots that model and catalogue requests trust, embedded at build time (the system's store is
# not consulted at run time).
set(KESTRO_TRUSTED_ROOTS_FILE "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH "PEM bundle of trusted web roots")
file(READ "${KESTRO_TRUSTED_ROOTS_FILE}" KESTRO_TRUSTED_ROOTS_TEXT)
file(WRITE "${CMAKE_BINARY_DIR}/generated/kestro/trusted_roots.inc.new"
     "R\"kestro_roots(${KESTRO_TRUSTED_ROOTS_TEXT})kestro_roots\"\n")
configure_file("${CMAKE_BINARY_DIR}/generated/kestro/trusted_roots.inc.new"
               "${CMAKE_BINARY_DIR}/generated/kestro/trusted_roots.inc" COPYONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${KESTRO_TRUSTED_ROOTS_FILE}")
# The update feed: its address template (empty: no feed, and the updater reports "not-configured") and
# the only host it may name. The public key is KESTRO_UPDATER_PUBKEY, with the application configuration.
set(KESTRO_UPDATE_ENDPOINT "" CACHE STRING "Update feed address template")
set(KESTRO_UPDATE_HOST "updates.kestro.app" CACHE STRING "Host of the update server")
add_compile_definitions(KESTRO_MODEL_BASE_URL="${KESTRO_MODEL_BASE_URL}"
                        KESTRO_CATALOGUE_URL="${kestro_catalogue_url}"
                        KESTRO_UPDATE_ENDPOINT="${KESTRO_UPDATE_ENDPOINT}"
                        KESTRO_UPDATE_HOST="${KESTRO_UPDATE_HOST}")
