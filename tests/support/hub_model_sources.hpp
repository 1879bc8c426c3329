#pragma once
// What the programs and tests that run the application against a loopback model hub download: the
// compiled entries of "parakeet-tdt-0.6b-v3-int8" (its files the generated transducer) and of Smart Turn
// (a generated stand-in), with the sizes and digests of those files, as download sources for a hub at a
// given origin whose certificates come from a given CA.

#include <string>
#include <vector>

#include "model_download/download_environment.hpp"
#include "support/model_hub.hpp"

namespace kestro::testing {

inline constexpr const char* kHubSpeechModelId = "parakeet-tdt-0.6b-v3-int8";

// The files of the speech model, in catalogue order, then the Smart Turn file; each with its bytes.
std::vector<HubFile> hub_speech_files();
HubFile hub_smart_turn_file();

// The catalogue entries of those files. On `publish_on`, when given, the files are published in that
// order, so the content host serves the speech model's files as "/blobs/1" to "/blobs/4" and Smart Turn's
// as "/blobs/5".
std::vector<model_download::CatalogueEntry> hub_model_entries(ModelHub* publish_on = nullptr);

model_download::DownloadSources hub_model_sources(const std::string& hub_origin, const std::string& ca_pem,
                                                  ModelHub* publish_on = nullptr);

}  // namespace kestro::testing
