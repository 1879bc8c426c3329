/*
 * Turns the function table of the dynamically loaded ONNX Runtime into typed pointers.
 * `ort_functions` finds the library's one export and asks it for the table of the API version the
 * header names. It then hands that table to `ort_functions_from_table`, which copies each needed
 * slot by its index through `read_slot`. The result is built at most once per process and shared
 * read-only by every caller.
 */
#include "ffi/onnxruntime.hpp"

#include <cstring>

#include "platform/backend_module.hpp"

namespace kestro::ffi {

namespace {

template <class Fn>
void read_slot(const OrtApi* table, size_t index, Fn& slot) {
  // The table is an array of function pointers; copying the bytes avoids aliasing an opaque struct.
  const auto* entries = reinterpret_cast<const unsigned char*>(table);
  // The byte offset is the slot index times the pointer width. For example, `Run` at index 9
  // starts at byte 72 on x86-64.
  std::memcpy(&slot, entries + index * sizeof(void*), sizeof(void*));
}

}  // namespace

OrtFunctions ort_functions_from_table(const OrtApi* table) {
  OrtFunctions f{};
#define KESTRO_ORT_SLOT(name) read_slot(table, ort_slot::name, f.name)
  KESTRO_ORT_SLOT(GetErrorCode);
  KESTRO_ORT_SLOT(GetErrorMessage);
  KESTRO_ORT_SLOT(CreateEnv);
  KESTRO_ORT_SLOT(CreateSession);
  KESTRO_ORT_SLOT(Run);
  KESTRO_ORT_SLOT(CreateSessionOptions);
  KESTRO_ORT_SLOT(SessionGetInputCount);
  KESTRO_ORT_SLOT(SessionGetOutputCount);
  KESTRO_ORT_SLOT(SessionGetOutputName);
  KESTRO_ORT_SLOT(CreateTensorWithDataAsOrtValue);
  KESTRO_ORT_SLOT(IsTensor);
  KESTRO_ORT_SLOT(GetTensorMutableData);
  KESTRO_ORT_SLOT(GetTensorElementType);
  KESTRO_ORT_SLOT(GetTensorShapeElementCount);
  KESTRO_ORT_SLOT(GetTensorTypeAndShape);
  KESTRO_ORT_SLOT(CreateMemoryInfo);
  KESTRO_ORT_SLOT(AllocatorFree);
  KESTRO_ORT_SLOT(GetAllocatorWithDefaultOptions);
  KESTRO_ORT_SLOT(ReleaseEnv);
  KESTRO_ORT_SLOT(ReleaseStatus);
  KESTRO_ORT_SLOT(ReleaseMemoryInfo);
  KESTRO_ORT_SLOT(ReleaseSession);
  KESTRO_ORT_SLOT(ReleaseValue);
  KESTRO_ORT_SLOT(ReleaseTensorTypeAndShapeInfo);
  KESTRO_ORT_SLOT(ReleaseSessionOptions);
#undef KESTRO_ORT_SLOT
  return f;
}

const OrtFunctions* ort_functions() {
  // Resolved once: the table of a loaded library never changes.
  static const OrtFunctions* const functions = []() -> const OrtFunctions* {
    // Each failed step returns nullptr: no library or export, no base or `GetApi`, or no table for
    // this version. That nullptr is then kept as the answer for every later call, with no retry.
    auto get_api_base = platform::module_function<const OrtApiBase*()>(kOnnxRuntimeLibrary, "OrtGetApiBase");
    if (!get_api_base) return nullptr;
    const OrtApiBase* base = (*get_api_base)();
    if (base == nullptr || base->GetApi == nullptr) return nullptr;
    const OrtApi* table = base->GetApi(kOrtApiVersion);
    if (table == nullptr) return nullptr;
    static const OrtFunctions resolved = ort_functions_from_table(table);
    return &resolved;
  }();
  return functions;
}

}  // namespace kestro::ffi
