#include "ai/sherpa_api.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <string>
#include <type_traits>

#include "core/fs.h"
#include "platform/linux/process/process.h"

namespace parlevo::ai {
namespace {

std::atomic<const SherpaApi*> g_installed{nullptr};

// The library's own functions. The program loads one library; the table handed out
// calls these through Guarded.
SherpaApi g_library{};
std::mutex g_library_mutex;

// The C API lets C++ exceptions out of its functions (a damaged model file makes the
// creation functions throw where they should answer NULL). Each call ends here: an
// exception becomes the function's failure value (NULL, 0, or nothing).
template <auto Member>
struct Guarded;
template <typename R, typename... A, R (*SherpaApi::*Member)(A...)>
struct Guarded<Member> {
  static R call(A... args) noexcept {
    try {
      return (g_library.*Member)(args...);
    } catch (...) {  // the sherpa-onnx C API lets the C++ exceptions of its engine out
      if constexpr (!std::is_void_v<R>) return R{};
    }
  }
};

const SherpaApi kGuarded{
    &Guarded<&SherpaApi::get_version_str>::call,
    &Guarded<&SherpaApi::create_offline_recognizer>::call,
    &Guarded<&SherpaApi::create_offline_stream>::call,
    &Guarded<&SherpaApi::accept_waveform_offline>::call,
    &Guarded<&SherpaApi::decode_offline_stream>::call,
    &Guarded<&SherpaApi::get_offline_stream_result>::call,
    &Guarded<&SherpaApi::destroy_offline_recognizer_result>::call,
    &Guarded<&SherpaApi::destroy_offline_stream>::call,
    &Guarded<&SherpaApi::destroy_offline_recognizer>::call,
    &Guarded<&SherpaApi::create_online_recognizer>::call,
    &Guarded<&SherpaApi::create_online_stream>::call,
    &Guarded<&SherpaApi::online_stream_accept_waveform>::call,
    &Guarded<&SherpaApi::is_online_stream_ready>::call,
    &Guarded<&SherpaApi::decode_online_stream>::call,
    &Guarded<&SherpaApi::online_stream_is_endpoint>::call,
    &Guarded<&SherpaApi::get_online_stream_result>::call,
    &Guarded<&SherpaApi::destroy_online_recognizer_result>::call,
    &Guarded<&SherpaApi::online_stream_reset>::call,
    &Guarded<&SherpaApi::online_stream_input_finished>::call,
    &Guarded<&SherpaApi::destroy_online_stream>::call,
    &Guarded<&SherpaApi::destroy_online_recognizer>::call,
};

template <typename F>
bool resolve(void* lib, const char* name, F& slot, std::string& missing) {
  void* symbol = dlsym(lib, name);
  if (symbol == nullptr) {
    if (missing.empty()) missing = name;
    return false;
  }
  slot = reinterpret_cast<F>(symbol);
  return true;
}

}  // namespace

core::Result<const SherpaApi*> load_sherpa_api(const std::filesystem::path& library) {
  const std::string& file = library.native();
  if (core::fs::has_nul(file)) return core::err("Local AI engine library path is invalid");
  // RTLD_LOCAL keeps its symbols out of the global namespace; ONNX Runtime is found
  // beside it through the library's own $ORIGIN search path.
  void* lib = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = dlerror();
    return core::err("Local AI engine library could not be loaded: " + std::string(why ? why : file));
  }
  // The library is never unloaded: handles and the table stay valid for the process.
  SherpaApi raw{};
  SherpaApi* api = &raw;
  std::string missing;
  bool ok = resolve(lib, "SherpaOnnxGetVersionStr", api->get_version_str, missing);
  ok &= resolve(lib, "SherpaOnnxCreateOfflineRecognizer", api->create_offline_recognizer, missing);
  ok &= resolve(lib, "SherpaOnnxCreateOfflineStream", api->create_offline_stream, missing);
  ok &= resolve(lib, "SherpaOnnxAcceptWaveformOffline", api->accept_waveform_offline, missing);
  ok &= resolve(lib, "SherpaOnnxDecodeOfflineStream", api->decode_offline_stream, missing);
  ok &= resolve(lib, "SherpaOnnxGetOfflineStreamResult", api->get_offline_stream_result, missing);
  ok &= resolve(lib, "SherpaOnnxDestroyOfflineRecognizerResult", api->destroy_offline_recognizer_result, missing);
  ok &= resolve(lib, "SherpaOnnxDestroyOfflineStream", api->destroy_offline_stream, missing);
  ok &= resolve(lib, "SherpaOnnxDestroyOfflineRecognizer", api->destroy_offline_recognizer, missing);
  ok &= resolve(lib, "SherpaOnnxCreateOnlineRecognizer", api->create_online_recognizer, missing);
  ok &= resolve(lib, "SherpaOnnxCreateOnlineStream", api->create_online_stream, missing);
  ok &= resolve(lib, "SherpaOnnxOnlineStreamAcceptWaveform", api->online_stream_accept_waveform, missing);
  ok &= resolve(lib, "SherpaOnnxIsOnlineStreamReady", api->is_online_stream_ready, missing);
  ok &= resolve(lib, "SherpaOnnxDecodeOnlineStream", api->decode_online_stream, missing);
  ok &= resolve(lib, "SherpaOnnxOnlineStreamIsEndpoint", api->online_stream_is_endpoint, missing);
  ok &= resolve(lib, "SherpaOnnxGetOnlineStreamResult", api->get_online_stream_result, missing);
  ok &= resolve(lib, "SherpaOnnxDestroyOnlineRecognizerResult", api->destroy_online_recognizer_result, missing);
  ok &= resolve(lib, "SherpaOnnxOnlineStreamReset", api->online_stream_reset, missing);
  ok &= resolve(lib, "SherpaOnnxOnlineStreamInputFinished", api->online_stream_input_finished, missing);
  ok &= resolve(lib, "SherpaOnnxDestroyOnlineStream", api->destroy_online_stream, missing);
  ok &= resolve(lib, "SherpaOnnxDestroyOnlineRecognizer", api->destroy_online_recognizer, missing);
  if (!ok) {
    return core::err("Local AI engine library lacks " + missing);
  }
  const char* version = nullptr;
  try {
    version = raw.get_version_str();
  } catch (...) {  // SherpaOnnxGetVersionStr is of the same C API, which lets C++ exceptions out
    version = nullptr;
  }
  const std::string found = version ? version : "";
  if (found != kSherpaOnnxVersion) {
    return core::err("Local AI engine library version " + found + " is not the expected " +
                     std::string(kSherpaOnnxVersion));
  }
  std::lock_guard lock(g_library_mutex);
  g_library = raw;
  return &kGuarded;
}

core::Result<const SherpaApi*> sherpa_api() {
  if (const SherpaApi* installed = g_installed.load()) return installed;
  static const core::Result<const SherpaApi*> loaded = []() -> core::Result<const SherpaApi*> {
    // The build and the installer put the library beside the running program.
    auto dir = platform::linux::process::program_dir();
    if (!dir) return core::err("Local AI engine library could not be located");
    return load_sherpa_api(*dir / kSherpaOnnxLibraryName);
  }();
  return loaded;
}

ScopedSherpaApi::ScopedSherpaApi(const SherpaApi* api) : previous_(g_installed.exchange(api)) {}

ScopedSherpaApi::~ScopedSherpaApi() { g_installed.store(previous_); }

}  // namespace parlevo::ai
