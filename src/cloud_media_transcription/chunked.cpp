// The chunked upload: open, every chunk with retries, complete; every request
// through send_authed, which waits for a renewed token on 401.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "cloud_media_transcription/ids.h"
#include "cloud_media_transcription/upload.h"
#include "cloud_media_transcription/upload_detail.h"
#include "core/events.h"
#include "core/json.h"
#include "core/runtime.h"

namespace parlevo::cloud_media_transcription {

namespace http = platform::http;
using nlohmann::json;

namespace {

// Applies to the open request and to each chunk attempt separately; the completion has its own,
// longer limit.
constexpr std::chrono::seconds kRequestTimeout{120};
constexpr std::chrono::seconds kCompleteTimeout{600};
// Counts the first try as well. A resend inside send_authed after a token renewal is not counted.
constexpr std::uint32_t kMaxAttempts = 12;
// 80 polls of 250 ms give about 20 seconds for a new token to reach the slot.
constexpr int kTokenPolls = 80;
constexpr std::chrono::milliseconds kTokenPoll{250};

using Sent = core::Result<http::PostResponse, http::TransferError>;
// Builds and sends one request carrying the given token.
using Recipe = std::function<Sent(const std::string& token)>;

// Picks the statuses a later try may clear: timeouts, throttling and server trouble. 401 is left
// out because send_authed has already waited for a new token by then; other statuses, such as 413,
// end the chunk at once.
bool retryable(long status) {
  switch (status) {
    case 408:
    case 425:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
      return true;
    default:
      return false;
  }
}

// Grows by 2 seconds per failed attempt up to 15: attempt 1 waits 2 s, attempt 7 waits 14 s,
// attempt 8 and later 15 s. With 12 attempts there are 11 waits, 116 seconds in all.
std::chrono::seconds backoff(std::uint32_t attempt) {
  return std::chrono::seconds(std::min<std::uint32_t>(2 * attempt, 15));
}

// Sends with the slot's token; on 401 announces the expiry once and polls the
// slot for a different, non-empty token, then resends once with it.
Sent send_authed(const Recipe& recipe, const Services& services) {
  // Kept for the comparison below: the slot still holds this value until someone renews it, so
  // only a different one is worth a resend.
  const std::string token = current_upload_token();
  Sent first = recipe(token);
  if (!first || first->status != 401) return first;
  if (services.events) services.events->emit("media-upload-token-expired", nullptr);
  for (int i = 0; i < kTokenPolls; ++i) {
    services.wait->wait(kTokenPoll);
    const std::string fresh = current_upload_token();
    // The recipe runs again because the bearer header is built from the token. Whatever this
    // second send answers goes back to the caller, even another 401.
    if (!fresh.empty() && fresh != token) return recipe(fresh);
  }
  // No renewal came in time, so the caller gets the original 401 and reports it like any other
  // refused request.
  return first;
}

// Here part counts from 1, while the index sent with a chunk counts from 0. loaded is a byte
// position in the whole file, so a retry reports the same value with a higher attempt.
void progress(const Services& services, const PartsUpload& u, std::uint64_t loaded, std::uint32_t part,
              std::uint32_t parts, std::uint32_t attempt) {
  if (!services.events) return;
  nlohmann::ordered_json p;
  p["path"] = u.path;
  p["loaded"] = loaded;
  p["total"] = u.size;
  p["part"] = part;
  p["parts"] = parts;
  p["attempt"] = attempt;
  services.events->emit_ordered("media-upload-progress", p);
}

http::PostRequest json_request(std::string url, const std::string& token, const json& body) {
  http::PostRequest req;
  req.url = std::move(url);
  req.headers.push_back(detail::bearer(token));
  req.json = core::json::write(body);
  return req;
}

UploadError transport(const http::TransferError& e) {
  return upload_error("Upload failed: " + e.text, "upload_failed");
}

// Has its own code so that a local read failure can be told from a failed transfer.
UploadError unreadable(const std::string& why) {
  return upload_error("Cannot read the media file: " + why, "file_unreadable");
}

}  // namespace

// Checks that the file still reaches the end of the chunk, since it may have shrunk after its size
// was taken. On success the caller owns the descriptor and must close it; on failure nothing stays
// open.
core::Result<int> open_part(const std::string& path, std::uint64_t offset, std::uint64_t length) {
  auto opened = detail::open_media(path);
  if (!opened) return opened;
  struct stat st {};
  std::optional<std::string> why;
  if (::fstat(*opened, &st) != 0) {
    // Turned into text here, before the close below can change errno.
    why = detail::error_text(errno);
  } else if (static_cast<std::uint64_t>(st.st_size) < offset + length) {
    why = "unexpected end of file";
  }
  if (!why) return opened;
  ::close(*opened);
  return core::err(std::move(*why));
}

namespace {

// Opens the upload; answers the address its chunks and its completion go to.
Outcome<std::string> open_upload(const PartsUpload& u, const Services& services, const http::PostOptions& options,
                                 const std::string& base, std::uint32_t parts) {
  // This request is sent without the retry loop of send_chunk: a failed open ends the upload.
  json open_body = json::object();
  open_body["chunkSizeBytes"] = kChunkSize;
  open_body["mimeType"] = u.mime_type;
  open_body["originalFilename"] = u.file_name;
  open_body["totalChunks"] = parts;
  open_body["totalSize"] = u.size;
  auto opened = send_authed(
      [&](const std::string& token) {
        return http::post(options, json_request(base + "/uploads/chunked", token, open_body));
      },
      services);
  if (!opened) return core::err(transport(opened.error()));
  // The body is parsed before the status is judged, because a refusal carries its message and code
  // there.
  auto open_answer = PARLEVO_TRY(detail::read_answer(*opened));
  if (!detail::success(opened->status)) {
    return core::err(upload_error_from_body(static_cast<std::uint16_t>(opened->status), open_answer));
  }
  // A body that is no object must not be searched by key, so it gets the end iterator and is
  // refused below.
  const auto id = open_answer.is_object() ? open_answer.find("uploadId") : open_answer.end();
  // An empty id would name no upload: ".../chunked//chunks".
  if (!open_answer.is_object() || id == open_answer.end() || !id->is_string() ||
      id->get_ref<const std::string&>().empty()) {
    return core::err(upload_error("The server did not return an upload id", "upload_failed"));
  }
  // The id becomes part of the address of every later request, so it has to pass the check before
  // it is used.
  if (!is_valid_server_id(id->get_ref<const std::string&>())) {
    return core::err(upload_error("Invalid server response: the upload id is not a valid id", "upload_failed"));
  }
  return base + "/uploads/chunked/" + http::path_segment(id->get<std::string>());
}

// Sends chunk `i`, retrying what the service may answer better next time. The
// chunk goes out straight from the file, read as the request sends it (each
// attempt anew), so no copy of it is held.
Outcome<core::Unit> send_chunk(const PartsUpload& u, const Services& services, const http::PostOptions& options,
                               const std::string& upload_root, std::uint32_t i, std::uint32_t parts) {
  // Widened to 64 bits before multiplying, so that offsets past 4 GiB do not wrap.
  const std::uint64_t offset = std::uint64_t{i} * kChunkSize;
  // The last chunk takes the remainder: a file of 2.5 chunks gives lengths of 1, 1 and 0.5 chunks.
  // The subtraction cannot wrap, as i below parts keeps offset below the size.
  const std::uint64_t length = std::min(kChunkSize, u.size - offset);
  // Opening may block on the disk, so it runs as a blocking task. Capturing by reference works
  // because block_on waits for the task to end.
  auto opened =
      core::runtime::block_on(core::runtime::spawn_blocking([&] { return open_part(u.path, offset, length); }));
  if (!opened) return core::err(unreadable(opened.error()));
  // One descriptor serves all attempts of this chunk and is closed on every return.
  const detail::FileCloser closer{*opened};
  const std::string part_name = u.file_name + ".part" + std::to_string(i);
  const std::string index = std::to_string(i);
  std::optional<UploadError> last;
  bool done = false;
  for (std::uint32_t attempt = 1; attempt <= kMaxAttempts && !done; ++attempt) {
    // Announced before sending, so loaded is still the start of the chunk.
    progress(services, u, offset, i + 1, parts, attempt);
    auto sent = send_authed(
        [&](const std::string& token) {
          http::PostRequest req;
          req.url = upload_root + "/chunks";
          req.headers.push_back(detail::bearer(token));
          req.form.push_back(
              http::FormField::file("chunk", part_name, "application/octet-stream", closer.fd, length, offset));
          req.form.push_back(http::FormField::text_field("index", index));
          return http::post(options, req);
        },
        services);
    bool again = true;
    if (!sent) {
      // The file, not the service, failed: reading is not retried.
      if (sent.error().kind == http::TransferError::Kind::Unreadable) {
        return core::err(unreadable(sent.error().text));
      }
      // A transport failure leaves again set, so the same index and bytes are sent once more after
      // the pause.
      last = transport(sent.error());
    } else if (detail::success(sent->status)) {
      done = true;
      break;
    } else {
      auto body = detail::read_answer(*sent);
      // An answer that is not JSON still yields an error with its status, since a null body keeps
      // the default message.
      last = upload_error_from_body(static_cast<std::uint16_t>(sent->status), body ? *body : json(nullptr));
      again = retryable(sent->status);
    }
    if (!again) break;
    // No pause after the last attempt, as nothing follows it.
    if (attempt < kMaxAttempts) services.wait->wait(backoff(attempt));
  }
  // Reports the most recent failure, not the first one.
  if (!done) return core::err(last ? std::move(*last) : upload_error("Upload chunk failed", "upload_failed"));
  // The chunk has arrived, so loaded now includes it; for the last chunk it equals total.
  progress(services, u, offset + length, i + 1, parts, 1);
  return core::Unit{};
}

// Completes the upload; answers the job the server started.
Outcome<UploadResult> complete_upload(const PartsUpload& u, const Services& services, http::ConnectionPool& connections,
                                      const std::string& upload_root) {
  json complete_body = json::object();
  // Both translation fields go in together or not at all.
  if (auto tr = detail::translate_fields(u.processing_mode, u.target_language)) {
    complete_body["processingMode"] = tr->first;
    complete_body["targetLanguage"] = tr->second;
  }
  complete_body["sourceLanguage"] = u.source_language;
  complete_body["speakerDiarization"] = "true";
  const auto org = detail::organization_of(u.organization_id);
  // Built afresh for the longer limit, but on the same connection pool as the chunks.
  http::PostOptions complete_options = detail::post_options(kCompleteTimeout, services);
  complete_options.connections = &connections;
  auto completed = send_authed(
      [&](const std::string& token) {
        http::PostRequest req = json_request(upload_root + "/complete", token, complete_body);
        // The organization goes along with this request only; the open and chunk requests do not
        // carry it.
        if (org) req.headers.push_back({"X-Org-Id", *org, false});
        return http::post(complete_options, req);
      },
      services);
  if (!completed) return core::err(transport(completed.error()));
  return detail::job_of(*completed);
}

}  // namespace

Outcome<UploadResult> upload_in_parts(const PartsUpload& u, const Services& services) {
  const std::string base = media_transcript_base_url();
  // Every request of the upload goes over one connection (and one TLS session).
  http::ConnectionPool connections;
  http::PostOptions options = detail::post_options(kRequestTimeout, services);
  // The options keep only a pointer, so the pool has to outlive every request made with them.
  options.connections = &connections;
  // Rounds up: one byte more than two full chunks makes 3 parts.
  const auto parts = static_cast<std::uint32_t>((u.size + kChunkSize - 1) / kChunkSize);
  // Must come before the first request: send_authed takes its token from the slot, not from u. It
  // replaces whatever the slot held.
  set_upload_token(u.access_token);
  const std::string upload_root = PARLEVO_TRY(open_upload(u, services, options, base, parts));
  // Chunks, one after another.
  for (std::uint32_t i = 0; i < parts; ++i) PARLEVO_TRY(send_chunk(u, services, options, upload_root, i, parts));
  return complete_upload(u, services, connections, upload_root);
}

}  // namespace parlevo::cloud_media_transcription
