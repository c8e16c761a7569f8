// Upload of a media file to the cloud transcript service, which answers with
// the transcription job it created.
//
// Files of at most kChunkSize bytes go up in one multipart request; larger
// ones in chunks (open, one request per chunk with retries, complete), every
// chunked request through the token renewal handshake of send_authed: on 401
// the windows get "media-upload-token-expired" and the upload waits a while for
// a new token in the process-wide slot (set_upload_token).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/linux/http/download.h"
#include "platform/linux/http/post.h"

namespace parlevo::core {
class EventSink;
}

namespace parlevo::cloud_media_transcription {

// The largest file sent in one request, and the size of every chunk but the last.
inline constexpr std::uint64_t kChunkSize = 10'485'760;

// The job the service created: {"jobId", "status"} in that order.
struct UploadResult {
  std::string job_id;
  std::string status;
  nlohmann::ordered_json to_json() const;
};

// Why an upload failed: {"code", "message", "status"} (sorted keys, every key
// present, null where absent). `status` is the HTTP status of the answer the
// failure came from.
struct UploadError {
  std::string message;
  std::optional<std::string> code;
  std::optional<std::uint16_t> status;
  nlohmann::json to_json() const;
};

template <typename T>
using Outcome = core::Result<T, UploadError>;

// PARLEVO_MEDIA_TRANSCRIPT_UPLOAD_URL exactly as set (an empty value too), read
// on every call; the service's own address when unset or not valid UTF-8.
std::string media_transcript_upload_url();
// The upload address without a trailing "/upload": the root of the chunked requests.
std::string media_transcript_base_url();

// The token the chunked requests carry, shared by every upload of the process.
void set_upload_token(std::string_view token);  // stored trimmed
std::string current_upload_token();

// The MIME type by the path's ending, case-insensitively; "application/octet-stream" otherwise.
std::string guess_mime_type(std::string_view path);

UploadError upload_error(std::string message, std::string code);
// From an error answer: its `error` and `code` strings (else "Upload failed"
// and null) and the status.
UploadError upload_error_from_body(std::uint16_t status, const nlohmann::json& body);

// The size of the file at the trimmed path (links followed), or the system's error text.
core::Result<std::uint64_t> media_file_size(std::string_view path);

// What an upload needs besides its arguments.
struct Services {
  core::EventSink* events = nullptr;  // progress and token-expiry events
  // The backoff waits and the token polls.
  platform::http::RetryWait* wait = nullptr;
  // The HTTP exchanges' trace (tests); unset in the program.
  std::function<void(std::string_view)> trace;
  // Whether the page may have the file at this trimmed path sent (the command
  // admits what the user picked or dropped and the program's recordings);
  // unset, any path is read.
  std::function<bool(const std::string& path)> may_read;
};
// Events to `events`, waits on the runtime's timers.
Services app_services(core::EventSink& events);

struct UploadRequest {
  std::string path;
  std::string access_token;
  std::string source_language;
  std::optional<std::string> organization_id;
  std::optional<std::string> processing_mode;
  std::optional<std::string> target_language;
};

// The whole command: checks, then one request or the chunked upload.
Outcome<UploadResult> upload_media_transcript(const UploadRequest& request, const Services& services);

// The chunked upload of a file of `size` bytes. `path` is trimmed; it names
// the upload in every progress event.
struct PartsUpload {
  std::string path;
  std::string file_name;
  std::string mime_type;
  std::string access_token;
  std::string source_language;
  std::optional<std::string> organization_id;
  std::optional<std::string> processing_mode;
  std::optional<std::string> target_language;
  std::uint64_t size = 0;
};
Outcome<UploadResult> upload_in_parts(const PartsUpload& upload, const Services& services);

// The file opened for reading a chunk of `length` bytes from `offset` (opened
// anew for every chunk; the caller closes it); a file that ends before fails
// with the end-of-file error, others with the system's error text.
core::Result<int> open_part(const std::string& path, std::uint64_t offset, std::uint64_t length);

}  // namespace parlevo::cloud_media_transcription
