/*
 * Gives each error code its fixed name and builds the display text from it, with the message after
 * a colon when there is one.
 */
#include "screen_recording/error.h"

namespace parlevo::screen_recording {

std::string_view code_name(RecordingErrorCode code) {
  switch (code) {
    case RecordingErrorCode::UnsupportedPlatform:
      return "UNSUPPORTED_PLATFORM";
    case RecordingErrorCode::PermissionDenied:
      return "PERMISSION_DENIED";
    case RecordingErrorCode::HelperUnavailable:
      return "HELPER_UNAVAILABLE";
    case RecordingErrorCode::AlreadyRunning:
      return "ALREADY_RUNNING";
    case RecordingErrorCode::NotRunning:
      return "NOT_RUNNING";
    case RecordingErrorCode::SourceNotFound:
      return "SOURCE_NOT_FOUND";
    case RecordingErrorCode::InvalidConfig:
      return "INVALID_CONFIG";
    case RecordingErrorCode::StartFailed:
      return "START_FAILED";
    case RecordingErrorCode::WriteFailed:
      return "WRITE_FAILED";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new code lacks its case.
  return "START_FAILED";
}

std::string RecordingError::display() const {
  std::string out = "SCREEN_RECORDING_";
  out += code_name(code);
  if (!message.empty()) out += ": " + message;
  return out;
}

}  // namespace parlevo::screen_recording
