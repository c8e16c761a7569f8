#include "platform/linux/media/ffmpeg.h"

#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "core/diag.h"

extern "C" {
#include <libavutil/macros.h>
}

namespace parlevo::platform::media {
namespace {

// The libraries by the major versions of the headers the program was built
// with: another major version is another interface.
struct Libraries {
  void* avutil = nullptr;
  void* avcodec = nullptr;
  void* avformat = nullptr;
  void* swresample = nullptr;
};

core::Result<void*> open_library(const char* name) {
  // Kept local: FFmpeg's symbols stay out of the process's global namespace.
  void* lib = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = dlerror();
    return core::err(std::string("The media library ") + name + " could not be loaded: " + (why ? why : name));
  }
  return lib;
}

core::Result<Ffmpeg> load() {
  Libraries libs;
  const std::pair<void**, const char*> files[] = {
      {&libs.avutil, "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR)},
      {&libs.swresample, "libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR)},
      {&libs.avcodec, "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR)},
      {&libs.avformat, "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR)},
  };
  // The libraries are never unloaded: the table stays valid for the process.
  for (const auto& [slot, file] : files) {
    auto opened = PARLEVO_TRY(open_library(file));
    *slot = opened;
  }
  Ffmpeg table;
#define PARLEVO_FFMPEG_RESOLVE(library, name)                                      \
  table.name = reinterpret_cast<decltype(table.name)>(dlsym(libs.library, #name)); \
  if (table.name == nullptr) return core::err("The media library lib" #library " lacks " #name);
  PARLEVO_FFMPEG_FUNCTIONS(PARLEVO_FFMPEG_RESOLVE)
#undef PARLEVO_FFMPEG_RESOLVE
  return table;
}

}  // namespace

core::Result<const Ffmpeg*> load_ffmpeg() {
  static const core::Result<Ffmpeg> loaded = load();
  if (!loaded) return core::err(loaded.error());
  return &loaded.value();
}

const Ffmpeg& av() {
  auto loaded = load_ffmpeg();
  if (!loaded) {
    core::diag::eprintln("FFmpeg used before it was loaded: " + loaded.error());
    std::abort();
  }
  return **loaded;
}

}  // namespace parlevo::platform::media
