# The backend modules of this build (see cmake/BackendModules.cmake). Each names its sources first, so
# that the core's glob leaves them out, then its target with the libraries only it links.

# The desktop shell: GTK 3, WebKitGTK 4.1, AppIndicator, the settings portal (GIO), the X Shape extension
# (libXext) and the Brotli decoder of the embedded assets, loaded only by the desktop application (never
# by the headless host).
pkg_check_modules(GTK_SHELL REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 libbrotlidec x11 xext ayatana-appindicator3-0.1)
kestro_backend_module_sources(gtk src/platform/linux/gtk_*.cpp src/platform/linux/xdg_settings_portal.cpp)
kestro_backend_module(gtk LIBRARIES PkgConfig::GTK_SHELL nlohmann_json::nlohmann_json)
# Menu items name their key combinations in the accelerators' one grammar, which the core reads too.
target_sources(kestro_gtk PRIVATE ${CMAKE_SOURCE_DIR}/src/platform/hotkey.cpp)

# The updater component: feed and archive requests (libcurl), Minisign signatures (libsodium) and the
# update archive read from its file (libarchive).
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
kestro_backend_module_sources(updater src/platform/linux/update/*.cpp)
kestro_backend_module(updater LIBRARIES CURL::libcurl PkgConfig::SODIUM PkgConfig::LIBARCHIVE nlohmann_json::nlohmann_json)
# The downloaded archive's file is plain code that the core uses too, so the module builds its own copy.
target_sources(kestro_updater PRIVATE ${CMAKE_SOURCE_DIR}/src/platform/update_archive.cpp)
# Typing (XTest), the accessibility answer and the global hotkeys. The accelerator's parsed form is plain
# code that the core uses too, so the module builds its own copy of it.
kestro_backend_module_sources(x11 src/platform/linux/x11_connection_watch.cpp src/platform/linux/x11_hotkey.cpp
                              src/platform/linux/x11_keyboard_state.cpp src/platform/linux/x11_shortcut_keys.cpp
                              src/platform/linux/xtest_key_sink.cpp src/platform/linux/x11_borrowed_keycodes.cpp
                              src/platform/linux/x11_key_receipt.cpp src/platform/linux/x11_key_gate.cpp
                              src/platform/linux/x11_redirectors.cpp
                              src/platform/linux/x11_module.cpp)
kestro_backend_module(x11 LIBRARIES PkgConfig::X11)
target_sources(kestro_x11 PRIVATE ${CMAKE_SOURCE_DIR}/src/platform/hotkey.cpp)
# Microphone capture.
kestro_backend_module_sources(pulse src/platform/linux/pulse_audio.cpp)
kestro_backend_module(pulse LIBRARIES PkgConfig::PULSE)
# Model and catalogue downloads.
kestro_backend_module_sources(curl src/platform/linux/curl_http.cpp)
kestro_backend_module(curl LIBRARIES CURL::libcurl)
# Unicode character properties and conversions.
kestro_backend_module_sources(icu src/platform/linux/icu_unicode.cpp)
kestro_backend_module(icu LIBRARIES PkgConfig::ICU)
# Sample-rate conversion of segments.
kestro_backend_module_sources(soxr src/platform/linux/soxr_converter.cpp)
kestro_backend_module(soxr LIBRARIES PkgConfig::SOXR)
# WAV files of diagnostic dictations (libsndfile brings its codec libraries along).
kestro_backend_module_sources(sndfile src/platform/linux/sndfile_reader.cpp)
kestro_backend_module(sndfile LIBRARIES PkgConfig::SNDFILE)
# SHA-256 of downloaded files.
kestro_backend_module_sources(crypto src/platform/linux/crypto_sha256.cpp)
kestro_backend_module(crypto LIBRARIES OpenSSL::Crypto)
