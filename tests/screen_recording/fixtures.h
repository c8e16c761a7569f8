// Shared helpers for the screen-recording tests: private configuration and
// cache folders for the life of a test.
#pragma once

#include <filesystem>
#include <system_error>

#include "recording/fixtures.h"

namespace parlevo::test_support {

// Points XDG_CONFIG_HOME and XDG_CACHE_HOME at a fresh folder each.
class RecordingHomes {
 public:
  RecordingHomes() : cache_(make_temp_dir("cache")) { env_.set("XDG_CACHE_HOME", cache_.string()); }
  ~RecordingHomes() {
    std::error_code ec;
    stdfs::remove_all(cache_, ec);
  }
  stdfs::path recordings() const { return config_.recordings(); }
  stdfs::path index() const { return recordings() / "screen-recordings.json"; }
  const stdfs::path& cache() const { return cache_; }
  stdfs::path parts_root() const { return cache_ / "parlevo" / "screen-recording-parts"; }

 private:
  ConfigHome config_;
  stdfs::path cache_;
  ScopedEnv env_;
};

}  // namespace parlevo::test_support
