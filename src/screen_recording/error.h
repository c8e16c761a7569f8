// The error of every screen-recording operation: a code, and for some codes a
// message. Commands answer it in its display form, "SCREEN_RECORDING_<CODE>"
// followed by ": <message>" when there is a message.
#pragma once

#include <string>
#include <string_view>

namespace parlevo::screen_recording {

enum class RecordingErrorCode {
  UnsupportedPlatform,
  PermissionDenied,
  HelperUnavailable,
  AlreadyRunning,
  NotRunning,
  SourceNotFound,
  InvalidConfig,
  StartFailed,
  WriteFailed,
};

// "UNSUPPORTED_PLATFORM", "PERMISSION_DENIED", ...
std::string_view code_name(RecordingErrorCode code);

struct RecordingError {
  RecordingErrorCode code;
  // Empty for the codes that carry none (permission denied, already running,
  // not running, unsupported platform).
  std::string message;

  std::string display() const;

  bool operator==(const RecordingError&) const = default;
};

inline RecordingError write_failed(std::string message) {
  return {RecordingErrorCode::WriteFailed, std::move(message)};
}

}  // namespace parlevo::screen_recording
