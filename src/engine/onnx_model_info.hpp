#pragma once
// What the recogniser reads of an ONNX model file before it runs anything: the custom metadata and the
// declared shapes of the graph's outputs. Read by walking the file's protobuf fields and seeking past
// everything else (nodes, weights), so a model of gigabytes costs a few reads.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/result.hpp"

namespace kestro::engine {

struct OnnxModelInfo {
  // `metadata_props` as the runtime sees them: a key given twice keeps its last value.
  std::map<std::string, std::string> metadata;
  // The declared shape of each graph output, in order; a dimension without a fixed value is -1.
  std::vector<std::vector<std::int64_t>> output_shapes;
};

// Fails with "<path>: <reason>" when the file cannot be read or is not a well-formed model protobuf.
Result<OnnxModelInfo> read_onnx_model_info(const std::filesystem::path& path);

}  // namespace kestro::engine
