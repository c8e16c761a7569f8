// The chunked upload: open, every chunk with retries, complete; every request
// through send_authed, which waits for a renewed token on 401.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "cloud_media_transcription/upload.h"
#include "cloud_media_transcription/upload_detail.h"
#include "core/events.h"
#include "core/json.h"
#include "core/runtime.h"

namespace parlevo::cloud_media_transcription {

namespace http = platform::http;
using nlohmann::json;

namespace {

constexpr std::chrono::seconds kRequestTimeout{120};
constexpr std::chrono::seconds kCompleteTimeout{600};
constexpr std::uint32_t kMaxAttempts = 12;
constexpr int kTokenPolls = 80;
constexpr std::chrono::milliseconds kTokenPoll{250};

using Sent = core::Result<http::PostResponse, http::TransferError>;
// Builds and sends one request carrying the given token.
using Recipe = std::function<Sent(const std::string& token)>;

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

std::chrono::seconds backoff(std::uint32_t attempt) {
  return std::chrono::seconds(std::min<std::uint32_t>(2 * attempt, 15));
}

// Sends with the slot's token; on 401 announces the expiry once and polls the
// slot for a different, non-empty token, then resends once with it.
Sent send_authed(const Recipe& recipe, const Services& services) {
  const std::string token = current_upload_token();
  Sent first = recipe(token);
  if (!first || first->status != 401) return first;
  if (services.events) services.events->emit("media-upload-token-expired", nullptr);
  for (int i = 0; i < kTokenPolls; ++i) {
    services.wait->wait(kTokenPoll);
    const std::string fresh = current_upload_token();
    if (!fresh.empty() && fresh != token) return recipe(fresh);
  }
  return first;
}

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

}  // namespace

core::Status read_part(const std::string& path, std::uint64_t offset, std::size_t length, std::string& into) {
  auto opened = detail::open_media(path);
  if (!opened) return core::err(std::move(opened).error());
  const int fd = *opened;
  into.assign(length, '\0');
  std::size_t filled = 0;
  while (filled < length) {
    const ssize_t got = ::pread(fd, into.data() + filled, length - filled, static_cast<off_t>(offset + filled));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      const int e = errno;
      ::close(fd);
      return core::err(got == 0 ? std::string("unexpected end of file") : detail::error_text(e));
    }
    filled += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return core::ok_status();
}

Outcome<UploadResult> upload_in_parts(const PartsUpload& u, const Services& services) {
  const std::string base = media_transcript_base_url();
  const http::PostOptions options = detail::post_options(kRequestTimeout, services);
  const auto parts = static_cast<std::uint32_t>((u.size + kChunkSize - 1) / kChunkSize);
  set_upload_token(u.access_token);

  // Open.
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
  auto open_answer = detail::read_answer(*opened);
  if (!open_answer) return core::err(std::move(open_answer).error());
  if (!detail::success(opened->status)) {
    return core::err(upload_error_from_body(static_cast<std::uint16_t>(opened->status), *open_answer));
  }
  const auto id = open_answer->is_object() ? open_answer->find("uploadId") : open_answer->end();
  // An empty id would name no upload: ".../chunked//chunks".
  if (!open_answer->is_object() || id == open_answer->end() || !id->is_string() ||
      id->get_ref<const std::string&>().empty()) {
    return core::err(upload_error("The server did not return an upload id", "upload_failed"));
  }
  const std::string upload_root = base + "/uploads/chunked/" + http::path_segment(id->get<std::string>());

  // Chunks, one after another, through one buffer that this thread owns: a
  // buffer per chunk made on the pool's threads would be kept by their arenas.
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(std::min(kChunkSize, u.size)));
  for (std::uint32_t i = 0; i < parts; ++i) {
    const std::uint64_t offset = std::uint64_t{i} * kChunkSize;
    const auto length = static_cast<std::size_t>(std::min(kChunkSize, u.size - offset));
    auto read = core::runtime::block_on(
        core::runtime::spawn_blocking([&] { return read_part(u.path, offset, length, bytes); }));
    if (!read) return core::err(upload_error("Cannot read the media file: " + read.error(), "file_unreadable"));
    const std::string part_name = u.file_name + ".part" + std::to_string(i);
    const std::string index = std::to_string(i);
    std::optional<UploadError> last;
    bool done = false;
    for (std::uint32_t attempt = 1; attempt <= kMaxAttempts && !done; ++attempt) {
      progress(services, u, offset, i + 1, parts, attempt);
      auto sent = send_authed(
          [&](const std::string& token) {
            http::PostRequest req;
            req.url = upload_root + "/chunks";
            req.headers.push_back(detail::bearer(token));
            req.form.push_back(http::FormField::memory("chunk", part_name, "application/octet-stream", bytes));
            req.form.push_back(http::FormField::text_field("index", index));
            return http::post(options, req);
          },
          services);
      bool again = true;
      if (!sent) {
        last = transport(sent.error());
      } else if (detail::success(sent->status)) {
        done = true;
        break;
      } else {
        auto body = detail::read_answer(*sent);
        last = upload_error_from_body(static_cast<std::uint16_t>(sent->status), body ? *body : json(nullptr));
        again = retryable(sent->status);
      }
      if (!again) break;
      if (attempt < kMaxAttempts) services.wait->wait(backoff(attempt));
    }
    if (!done) return core::err(last ? std::move(*last) : upload_error("Upload chunk failed", "upload_failed"));
    progress(services, u, offset + length, i + 1, parts, 1);
  }

  // Complete.
  json complete_body = json::object();
  if (auto tr = detail::translate_fields(u.processing_mode, u.target_language)) {
    complete_body["processingMode"] = tr->first;
    complete_body["targetLanguage"] = tr->second;
  }
  complete_body["sourceLanguage"] = u.source_language;
  complete_body["speakerDiarization"] = "true";
  const auto org = detail::organization_of(u.organization_id);
  const http::PostOptions complete_options = detail::post_options(kCompleteTimeout, services);
  auto completed = send_authed(
      [&](const std::string& token) {
        http::PostRequest req = json_request(upload_root + "/complete", token, complete_body);
        if (org) req.headers.push_back({"X-Org-Id", *org, false});
        return http::post(complete_options, req);
      },
      services);
  if (!completed) return core::err(transport(completed.error()));
  return detail::job_of(*completed);
}

}  // namespace parlevo::cloud_media_transcription
