#pragma once
// Our own declarations of the ONNX Runtime 1.24 C interface (API version 24). The library exports only
// `OrtGetApiBase`; every other function is a slot of the `OrtApi` table, read here by its index.
//
// The library is not linked: `ort_functions` loads it the first time it is called.

#include <cstddef>
#include <cstdint>

#include "ffi/layout.hpp"

extern "C" {

struct OrtApi;
struct OrtEnv;
struct OrtStatus;
struct OrtSession;
struct OrtSessionOptions;
struct OrtRunOptions;
struct OrtValue;
struct OrtMemoryInfo;
struct OrtTypeInfo;
struct OrtTensorTypeAndShapeInfo;
struct OrtAllocator;

enum ONNXTensorElementDataType : int { ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED = 0, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT = 1,
                                       ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64 = 7 };
enum ONNXType : int { ONNX_TYPE_UNKNOWN = 0, ONNX_TYPE_TENSOR = 1 };
enum OrtLoggingLevel : int { ORT_LOGGING_LEVEL_VERBOSE = 0, ORT_LOGGING_LEVEL_INFO = 1, ORT_LOGGING_LEVEL_WARNING = 2,
                             ORT_LOGGING_LEVEL_ERROR = 3, ORT_LOGGING_LEVEL_FATAL = 4 };
enum OrtErrorCode : int { ORT_OK = 0, ORT_FAIL = 1, ORT_INVALID_ARGUMENT = 2, ORT_NO_SUCHFILE = 3, ORT_NO_MODEL = 4,
                          ORT_ENGINE_ERROR = 5, ORT_RUNTIME_EXCEPTION = 6, ORT_INVALID_PROTOBUF = 7,
                          ORT_MODEL_LOADED = 8, ORT_NOT_IMPLEMENTED = 9, ORT_INVALID_GRAPH = 10, ORT_EP_FAIL = 11 };
enum OrtAllocatorType : int { OrtInvalidAllocator = -1, OrtDeviceAllocator = 0, OrtArenaAllocator = 1,
                              OrtReadOnlyAllocator = 2 };
enum OrtMemType : int { OrtMemTypeCPUInput = -2, OrtMemTypeCPUOutput = -1, OrtMemTypeCPU = -1, OrtMemTypeDefault = 0 };
enum GraphOptimizationLevel : int { ORT_DISABLE_ALL = 0, ORT_ENABLE_BASIC = 1, ORT_ENABLE_EXTENDED = 2,
                                    ORT_ENABLE_LAYOUT = 3, ORT_ENABLE_ALL = 99 };

struct OrtApiBase {
  const OrtApi* (*GetApi)(uint32_t version);
  const char* (*GetVersionString)();
};

}  // extern "C"

KESTRO_FFI_LAYOUT(OrtApiBase, 16);
KESTRO_FFI_AT(OrtApiBase, GetVersionString, 8);
static_assert(sizeof(ONNXTensorElementDataType) == 4 && sizeof(OrtLoggingLevel) == 4 && sizeof(OrtMemType) == 4);

namespace kestro::ffi {

inline constexpr uint32_t kOrtApiVersion = 24;
inline constexpr const char* kOnnxRuntimeLibrary = "libonnxruntime.so";

// The typed slots of the table that we call; `ort_functions` fills it from the table of version 24.
struct OrtFunctions {
  const char* (*GetErrorMessage)(const OrtStatus*);
  OrtErrorCode (*GetErrorCode)(const OrtStatus*);
  OrtStatus* (*CreateEnv)(OrtLoggingLevel, const char* logid, OrtEnv** out);
  OrtStatus* (*CreateSession)(const OrtEnv*, const char* path, const OrtSessionOptions*, OrtSession** out);
  OrtStatus* (*Run)(OrtSession*, const OrtRunOptions*, const char* const* input_names, const OrtValue* const* inputs,
                    size_t input_count, const char* const* output_names, size_t output_count, OrtValue** outputs);
  OrtStatus* (*CreateSessionOptions)(OrtSessionOptions** out);
  OrtStatus* (*SessionGetInputCount)(const OrtSession*, size_t* out);
  OrtStatus* (*SessionGetOutputCount)(const OrtSession*, size_t* out);
  OrtStatus* (*SessionGetOutputName)(const OrtSession*, size_t index, OrtAllocator*, char** out);
  OrtStatus* (*CreateTensorWithDataAsOrtValue)(const OrtMemoryInfo*, void* data, size_t bytes, const int64_t* shape,
                                               size_t shape_len, ONNXTensorElementDataType, OrtValue** out);
  OrtStatus* (*IsTensor)(const OrtValue*, int* out);
  OrtStatus* (*GetTensorMutableData)(OrtValue*, void** out);
  OrtStatus* (*GetTensorElementType)(const OrtTensorTypeAndShapeInfo*, ONNXTensorElementDataType* out);
  OrtStatus* (*GetTensorShapeElementCount)(const OrtTensorTypeAndShapeInfo*, size_t* out);
  OrtStatus* (*GetTensorTypeAndShape)(const OrtValue*, OrtTensorTypeAndShapeInfo** out);
  OrtStatus* (*CreateMemoryInfo)(const char* name, OrtAllocatorType, int id, OrtMemType, OrtMemoryInfo** out);
  OrtStatus* (*AllocatorFree)(OrtAllocator*, void* p);
  OrtStatus* (*GetAllocatorWithDefaultOptions)(OrtAllocator** out);
  void (*ReleaseEnv)(OrtEnv*);
  void (*ReleaseStatus)(OrtStatus*);
  void (*ReleaseMemoryInfo)(OrtMemoryInfo*);
  void (*ReleaseSession)(OrtSession*);
  void (*ReleaseValue)(OrtValue*);
  void (*ReleaseTensorTypeAndShapeInfo)(OrtTensorTypeAndShapeInfo*);
  void (*ReleaseSessionOptions)(OrtSessionOptions*);
};

// Slot indices of the table (each slot is one pointer, at byte 8 * index).
namespace ort_slot {
inline constexpr size_t GetErrorCode = 1, GetErrorMessage = 2, CreateEnv = 3, CreateSession = 7, Run = 9,
                        CreateSessionOptions = 10, SessionGetInputCount = 30, SessionGetOutputCount = 31,
                        SessionGetOutputName = 37, CreateTensorWithDataAsOrtValue = 49, IsTensor = 50,
                        GetTensorMutableData = 51, GetTensorElementType = 60, GetTensorShapeElementCount = 64,
                        GetTensorTypeAndShape = 65, CreateMemoryInfo = 68, AllocatorFree = 76,
                        GetAllocatorWithDefaultOptions = 78, ReleaseEnv = 92, ReleaseStatus = 93,
                        ReleaseMemoryInfo = 94, ReleaseSession = 95, ReleaseValue = 96,
                        ReleaseTensorTypeAndShapeInfo = 99, ReleaseSessionOptions = 100;
}  // namespace ort_slot

// The functions of API version 24, or nothing when the library cannot be loaded or does not offer that
// version.
const OrtFunctions* ort_functions();

// Fills the typed slots from a raw table (exposed for tests of the slot mapping).
OrtFunctions ort_functions_from_table(const OrtApi* table);

}  // namespace kestro::ffi
