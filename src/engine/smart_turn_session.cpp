/*
 * Runs the Smart Turn model through the ONNX Runtime C API reached via ffi::ort_functions. One
 * environment is created lazily for the whole process. run_smart_turn copies the features into a
 * tensor, locks the session cache, creates a session only when the cache is empty or holds another
 * path, runs it while the lock is still held, and reads the first output's first float. Owned
 * wraps each runtime handle so every early return releases what was already created, and
 * LoadedSession owns the cached session and releases it through the process-wide function table.
 */
#include "engine/smart_turn_session.hpp"

#include <cmath>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "app/paths.hpp"
#include "engine/smart_turn_features.hpp"

namespace kestro::engine::smart_turn {

namespace {

using ffi::OrtFunctions;

// The input is addressed by this fixed name, while the output name is read from the session.
constexpr const char* kInputName = "input_features";

// Releases a status and tells whether there was one (a failure).
bool failed(const OrtFunctions& f, OrtStatus* status) {
  // In the runtime's C API a null status means success.
  if (status == nullptr) return false;
  f.ReleaseStatus(status);
  return true;
}

// The runtime keeps one environment per process and the first creator's log level wins, so it is made
// once, with the level the environment asks for.
OrtEnv* shared_env(const OrtFunctions& f) {
  // If creation fails, env stays null for the rest of the process: call_once does not run again
  // after a callable that returned normally.
  static OrtEnv* env = nullptr;
  static std::once_flag once;
  std::call_once(once, [&] {
    OrtEnv* created = nullptr;
    if (!failed(f, f.CreateEnv(ort_log_level(app::process_env("ORT_LOG")), "kestro-smart-turn", &created)))
      env = created;
  });
  return env;
}

// Release is a member pointer into the function table, so each alias fixes its release function at
// compile time; out() hands the slot to a create call, and release() gives up ownership.
template <class T, void (*OrtFunctions::*Release)(T*)>
class Owned {
 public:
  explicit Owned(const OrtFunctions& f) : f_(f) {}
  ~Owned() {
    // Only a handle that was actually set is released.
    if (value_ != nullptr) (f_.*Release)(value_);
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  T** out() { return &value_; }
  T* get() const { return value_; }
  T* release() { return std::exchange(value_, nullptr); }

 private:
  // A reference to the table, which must outlive the wrapper.
  const OrtFunctions& f_;
  T* value_ = nullptr;
};

using OwnedValue = Owned<OrtValue, &OrtFunctions::ReleaseValue>;
using OwnedMemoryInfo = Owned<OrtMemoryInfo, &OrtFunctions::ReleaseMemoryInfo>;
using OwnedSession = Owned<OrtSession, &OrtFunctions::ReleaseSession>;
using OwnedOptions = Owned<OrtSessionOptions, &OrtFunctions::ReleaseSessionOptions>;
using OwnedShapeInfo = Owned<OrtTensorTypeAndShapeInfo, &OrtFunctions::ReleaseTensorTypeAndShapeInfo>;

// A missing environment or failed options is Failed, but a failed or null session creation is
// reported as ModelCorrupt.
std::expected<OrtSession*, RunError> create_session(const OrtFunctions& f, const std::filesystem::path& path) {
  OrtEnv* env = shared_env(f);
  if (env == nullptr) return std::unexpected(RunError::Failed);
  OwnedOptions options(f);
  if (failed(f, f.CreateSessionOptions(options.out()))) return std::unexpected(RunError::Failed);
  OwnedSession session(f);
  if (failed(f, f.CreateSession(env, path.c_str(), options.get(), session.out())) || session.get() == nullptr)
    return std::unexpected(RunError::ModelCorrupt);
  // The caller now owns the session and must release it; the options are released by their wrapper
  // on return either way.
  return session.release();
}

// The first output's name, freed on the default allocator.
std::expected<std::string, RunError> first_output_name(const OrtFunctions& f, OrtSession* session) {
  size_t count = 0;
  // A model with no outputs fails as well.
  if (failed(f, f.SessionGetOutputCount(session, &count)) || count == 0) return std::unexpected(RunError::Failed);
  OrtAllocator* allocator = nullptr;
  if (failed(f, f.GetAllocatorWithDefaultOptions(&allocator))) return std::unexpected(RunError::Failed);
  char* name = nullptr;
  if (failed(f, f.SessionGetOutputName(session, 0, allocator, &name)) || name == nullptr)
    return std::unexpected(RunError::Failed);
  // Copied before the runtime's string is freed; the status of that free is released and otherwise
  // ignored.
  std::string copy = name;
  failed(f, f.AllocatorFree(allocator, name));
  return copy;
}

std::expected<float, RunError> first_float(const OrtFunctions& f, OrtValue* output) {
  int is_tensor = 0;
  // Only a float tensor with at least one element is accepted; its first element is read, and a
  // NaN or infinite value also fails.
  if (output == nullptr || failed(f, f.IsTensor(output, &is_tensor)) || !is_tensor)
    return std::unexpected(RunError::Failed);
  OwnedShapeInfo info(f);
  if (failed(f, f.GetTensorTypeAndShape(output, info.out()))) return std::unexpected(RunError::Failed);
  ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  size_t count = 0;
  if (failed(f, f.GetTensorElementType(info.get(), &type)) || type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
    return std::unexpected(RunError::Failed);
  if (failed(f, f.GetTensorShapeElementCount(info.get(), &count)) || count == 0) return std::unexpected(RunError::Failed);
  void* data = nullptr;
  if (failed(f, f.GetTensorMutableData(output, &data)) || data == nullptr) return std::unexpected(RunError::Failed);
  const float value = *static_cast<const float*>(data);
  if (!std::isfinite(value)) return std::unexpected(RunError::Failed);
  return value;
}

std::expected<float, RunError> run_session(const OrtFunctions& f, OrtSession* session, const OrtValue* input) {
  // The output name is looked up again on every run.
  auto output_name = first_output_name(f, session);
  if (!output_name) return std::unexpected(output_name.error());
  const char* input_names[] = {kInputName};
  const char* output_names[] = {output_name->c_str()};
  OwnedValue output(f);
  // Null run options, one input and one output; the output value is released by its wrapper after
  // first_float has returned the number.
  if (failed(f, f.Run(session, nullptr, input_names, &input, 1, output_names, 1, output.out())))
    return std::unexpected(RunError::Failed);
  return first_float(f, output.get());
}

}  // namespace

// An empty optional compares unequal to every string, so an unset ORT_LOG falls through to the
// error level.
OrtLoggingLevel ort_log_level(std::optional<std::string_view> value) {
  if (value == "verbose") return ORT_LOGGING_LEVEL_VERBOSE;
  if (value == "info") return ORT_LOGGING_LEVEL_INFO;
  if (value == "warning") return ORT_LOGGING_LEVEL_WARNING;
  if (value == "fatal") return ORT_LOGGING_LEVEL_FATAL;
  return ORT_LOGGING_LEVEL_ERROR;
}

// Takes ownership of the session pointer.
LoadedSession::LoadedSession(std::filesystem::path path, OrtSession* session)
    : path_(std::move(path)), session_(session) {}

LoadedSession::~LoadedSession() {
  // Released through the function table, which is looked up again here.
  if (session_ != nullptr) ffi::ort_functions()->ReleaseSession(session_);
}

// The moved-from object is left with a null session, so only one destructor releases it.
LoadedSession::LoadedSession(LoadedSession&& other) noexcept
    : path_(std::move(other.path_)), session_(std::exchange(other.session_, nullptr)) {}

SmartTurnSessionCache& process_session_cache() {
  // Never destroyed: a session released during exit could outlive the runtime's own state.
  static SmartTurnSessionCache* const cache = new SmartTurnSessionCache;
  return *cache;
}

bool prepare_runtime_environment() {
  const OrtFunctions* f = ffi::ort_functions();
  // Only creates the shared environment; any later call just reports whether that first creation
  // succeeded.
  return f != nullptr && shared_env(*f) != nullptr;
}

std::expected<float, RunError> run_smart_turn(SmartTurnSessionCache& cache, const std::filesystem::path& model_path,
                                              std::span<const float> features) {
  const OrtFunctions* f = ffi::ort_functions();
  if (f == nullptr) return std::unexpected(RunError::Failed);
  // The tensor borrows its buffer, which must outlive the value.
  std::vector<float> buffer(features.begin(), features.end());
  // Any length other than 80 * 800 = 64000 fails before any runtime object is made.
  if (buffer.size() != kFeatureCount) return std::unexpected(RunError::Failed);
  OwnedMemoryInfo memory(*f);
  // Describes the borrowed buffer as ordinary CPU memory.
  if (failed(*f, f->CreateMemoryInfo("Cpu", OrtArenaAllocator, 0, OrtMemTypeDefault, memory.out())))
    return std::unexpected(RunError::Failed);
  const int64_t shape[] = {1, static_cast<int64_t>(kMelBands), static_cast<int64_t>(kFrames)};
  OwnedValue input(*f);
  if (failed(*f, f->CreateTensorWithDataAsOrtValue(memory.get(), buffer.data(), buffer.size() * sizeof(float), shape, 3,
                                                   ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, input.out())))
    return std::unexpected(RunError::Failed);

  // The lock is taken only after the tensor is built and is held until the run returns, so one run
  // at a time uses the cached session; if lock yields nothing, the run fails.
  auto slot = cache.lock();
  if (!slot) return std::unexpected(RunError::Failed);
  // A different path, such as a newly resolved model file, replaces the cached session, while the
  // same path reuses it without reloading.
  if (!(*slot)->loaded || (*slot)->loaded->path() != model_path) {
    auto created = create_session(*f, model_path);
    // When creation fails, the previously cached session stays in place.
    if (!created) return std::unexpected(created.error());
    (*slot)->loaded.reset();  // the old session is released before the new one takes its place
    (*slot)->loaded.emplace(model_path, *created);
    // Counts every session this cache has created, including replacements.
    ++(*slot)->loads;
  }
  return run_session(*f, (*slot)->loaded->session(), input.get());
}

}  // namespace kestro::engine::smart_turn
