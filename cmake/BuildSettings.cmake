# Compiled settings of the product, read through one configuration object in the code.
set(KESTRO_MODEL_BASE_URL "https://models.kestro.app" CACHE STRING "Base address of the model server")
set(KESTRO_CATALOGUE_URL "https://models.kestro.app/models/v1/models.json" CACHE STRING "Address of the model catalogue")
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
                        KESTRO_CATALOGUE_URL="${KESTRO_CATALOGUE_URL}"
                        KESTRO_UPDATE_ENDPOINT="${KESTRO_UPDATE_ENDPOINT}"
                        KESTRO_UPDATE_HOST="${KESTRO_UPDATE_HOST}")
