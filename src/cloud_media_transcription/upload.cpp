/*
 * Sends a media file to the transcript service and answers the job that was started.
 * upload_media_transcript checks path, token and permission, then chooses by size: up to
 * kChunkSize the file goes out here as one form, above that upload_in_parts takes over. Both
 * routes end in job_of, which turns the reply into a job or an UploadError. The token slot lets a
 * new token reach a chunked upload already under way; the single request uses the token it was
 * given and does not read the slot.
 */
#include "cloud_media_transcription/upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <future>
#include <mutex>
#include <system_error>

#include "cloud_media_transcription/ids.h"
#include "cloud_media_transcription/upload_detail.h"
#include "core/asio_runtime.h"
#include "core/events.h"
#include "core/fs.h"
#include "core/json.h"
#include "core/json_read.h"
#include "core/runtime.h"
#include "core/text.h"
#include "core/unicode.h"

namespace parlevo::cloud_media_transcription {

namespace http = platform::http;
using nlohmann::json;

namespace {

constexpr const char* kDefaultUploadUrl = "https://account.parlevo.app/api/media-transcripts/upload";
// Covers the whole single request, file included.
constexpr std::chrono::seconds kSingleRequestTimeout{300};

// Guards g_token. A chunked upload blocks its own thread while it polls for a renewed token, so
// the renewal has to come from another one.
std::mutex g_token_mu;
std::string g_token;

// Waits on a timer of the runtime's I/O pool; the caller blocks until it fires.
class TimerWait : public http::RetryWait {
 public:
  // Do not call this from the I/O pool itself: the blocked thread could not run handlers, and with
  // all pool threads waiting here no timer would fire.
  void wait(std::chrono::milliseconds duration) override {
    auto timer = std::make_shared<boost::asio::steady_timer>(core::runtime::io_context(), duration);
    auto done = std::make_shared<std::promise<void>>();
    auto fired = done->get_future();
    // The handler holds the timer and the promise, so both live until it has run. The error code
    // is ignored, so a cancelled timer also releases the caller.
    timer->async_wait([timer, done](const boost::system::error_code&) { done->set_value(); });
    fired.wait();
  }
};

// The last component of the path when it is valid UTF-8, else "upload".
std::string file_name_of(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  // Trailing slashes are gone by now: "/a/b.mp3/" gives "b.mp3", a path without a slash is its own
  // name, and "/" leaves an empty name, which becomes "upload".
  const auto slash = path.find_last_of('/');
  std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  if (name.empty() || name == "." || name == ".." || !core::text::is_valid_utf8(name)) return "upload";
  return name;
}

}  // namespace

namespace detail {

std::string trimmed(std::string_view s) { return std::string(core::text::trim(s)); }

// Uses the error category instead of strerror, whose result buffer threads may share.
std::string error_text(int errno_value) { return std::generic_category().message(errno_value); }

// Answers both fields or none. The mode must match exactly, while the target is trimmed:
// "translate" with " de " gives "de", and a blank target turns translation off.
std::optional<std::pair<std::string, std::string>> translate_fields(const std::optional<std::string>& mode,
                                                                    const std::optional<std::string>& target) {
  if (!mode || *mode != "translate" || !target) return std::nullopt;
  std::string t = trimmed(*target);
  if (t.empty()) return std::nullopt;
  return std::make_pair(std::string("translate"), std::move(t));
}

// A blank id counts as no organization, so that no empty X-Org-Id header is sent.
std::optional<std::string> organization_of(const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  std::string t = trimmed(*id);
  if (t.empty()) return std::nullopt;
  return t;
}

http::Header bearer(const std::string& token) { return http::Header{"Authorization", "Bearer " + token, true}; }

// Leaves the connection pool unset; the chunked upload adds its own.
http::PostOptions post_options(std::chrono::milliseconds total, const Services& services) {
  http::PostOptions o;
  o.client.total_timeout = total;
  o.trace = services.trace;
  return o;
}

bool success(long status) { return status >= 200 && status <= 299; }

// Judges only whether the body is JSON, so a parsed refusal comes back as a value and callers must
// still check the status. Of duplicate keys the last one counts. An HTML page sent with 413 gives
// an error with status 413; unreadable text sent with 200 gives one without a status.
Outcome<json> read_answer(const http::PostResponse& answer) {
  auto parsed = core::json::parse_strict(answer.body, core::json::Duplicates::LastWins);
  if (parsed) return std::move(parsed).value();
  UploadError err = upload_error("Unreadable server response: " + parsed.error(), "upload_failed");
  // An error page of a proxy (413, 429, ...) still tells what went wrong.
  if (!success(answer.status)) err.status = static_cast<std::uint16_t>(answer.status);
  return core::err(std::move(err));
}

// Works in a fixed order: parse the body, turn a refusal into its error, then check the shape. A
// result therefore has both fields as strings and a valid job id.
Outcome<UploadResult> job_of(const http::PostResponse& answer) {
  auto body = PARLEVO_TRY(read_answer(answer));
  if (!success(answer.status))
    return core::err(upload_error_from_body(static_cast<std::uint16_t>(answer.status), body));
  auto invalid = [](std::string why) {
    return core::err(upload_error("Invalid server response: " + why, "upload_failed"));
  };
  const json& v = body;
  if (!v.is_object()) return invalid(core::json::invalid_type_text(v, "struct UploadJobResponse"));
  const auto job = v.find("job");
  if (job == v.end()) return invalid(core::json::missing_field_text("job"));
  if (!job->is_object()) return invalid(core::json::invalid_type_text(*job, "struct UploadJob"));
  UploadResult out;
  // Fills both fields through pointers into out. The id is looked at first, so an answer lacking
  // both names the id.
  for (auto [key, into] : {std::pair<const char*, std::string*>{"id", &out.job_id}, {"status", &out.status}}) {
    const auto it = job->find(key);
    if (it == job->end()) return invalid(core::json::missing_field_text(key));
    if (!it->is_string()) return invalid(core::json::invalid_type_text(*it, "a string"));
    *into = it->get<std::string>();
  }
  // Only the id is held to the strict form; any string is accepted as status.
  if (!is_valid_server_id(out.job_id)) return invalid("the job id is not a valid id");
  return out;
}

// The caller owns the returned descriptor and must close it. On failure nothing stays open.
core::Result<int> open_media(const std::string& path) {
  // c_str() would end at the NUL and open a different, shorter path.
  if (core::fs::has_nul(path)) return core::err(std::string("the path holds a NUL byte"));
  // Non-blocking, so that a FIFO cannot hold the open; only a regular file is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return core::err(error_text(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // A directory can be opened for reading, so it is caught only here and gets its own text. If
    // fstat failed, st is still zeroed, the directory test is false and the text is that of
    // EINVAL.
    const int e = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    return core::err(error_text(e));
  }
  return fd;
}

// Whoever hands a descriptor to a FileCloser must not close it as well: the number may already
// belong to another file.
FileCloser::~FileCloser() { ::close(fd); }

}  // namespace detail

nlohmann::ordered_json UploadResult::to_json() const {
  nlohmann::ordered_json j;
  j["jobId"] = job_id;
  j["status"] = status;
  return j;
}

// All three keys are present in the result; a missing code or status is written as null.
json UploadError::to_json() const {
  json j = json::object();
  j["message"] = message;
  j["code"] = code ? json(*code) : json(nullptr);
  j["status"] = status ? json(*status) : json(nullptr);
  return j;
}

// The environment is looked up at each call, and a value set there wins over the built-in address.
std::string media_transcript_upload_url() {
  if (auto set = core::text::env_text("PARLEVO_MEDIA_TRANSCRIPT_UPLOAD_URL")) return *set;
  return kDefaultUploadUrl;
}

// Cuts the ending off so that the chunked paths can be appended: ".../media-transcripts/upload"
// becomes ".../media-transcripts". An address with another ending, even "/upload/", is kept whole.
std::string media_transcript_base_url() {
  std::string url = media_transcript_upload_url();
  constexpr std::string_view kSuffix = "/upload";
  if (url.ends_with(kSuffix)) url.resize(url.size() - kSuffix.size());
  return url;
}

// Trimmed before the lock is taken, to hold it briefly. An empty token may be stored, but
// send_authed does not take it for a renewed one.
void set_upload_token(std::string_view token) {
  std::string t = detail::trimmed(token);
  std::lock_guard lock(g_token_mu);
  g_token = std::move(t);
}

// Returns a copy, so the lock is not held while a request runs.
std::string current_upload_token() {
  std::lock_guard lock(g_token_mu);
  return g_token;
}

std::string guess_mime_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kTable{{
      {".mp3", "audio/mpeg"},
      {".wav", "audio/wav"},
      {".m4a", "audio/mp4"},
      {".aac", "audio/mp4"},
      {".ogg", "audio/ogg"},
      {".opus", "audio/ogg"},
      {".flac", "audio/flac"},
      {".mp4", "video/mp4"},
      {".m4v", "video/mp4"},
      {".mov", "video/quicktime"},
      {".webm", "video/webm"},
      {".mkv", "video/x-matroska"},
      {"", "application/octet-stream"},
  }};
  // The shortest real ending, such as ".mp3", has four characters.
  if (path.size() < 4) return "application/octet-stream";
  std::string lower(path);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // The first match wins, and the empty ending matches any name, so that row has to stay last.
  // "Talk.MP3" was lowered above and gives "audio/mpeg".
  for (const auto& [ending, type] : kTable) {
    if (lower.ends_with(ending)) return std::string(type);
  }
  return "application/octet-stream";
}

UploadError upload_error(std::string message, std::string code) {
  return UploadError{std::move(message), std::move(code), std::nullopt};
}

// The status is kept in every case. The message and the code are taken from the body only where
// they are strings, so {"error": 5} leaves "Upload failed".
UploadError upload_error_from_body(std::uint16_t status, const json& body) {
  UploadError e{"Upload failed", std::nullopt, status};
  if (!body.is_object()) return e;
  if (auto it = body.find("error"); it != body.end() && it->is_string()) e.message = it->get<std::string>();
  if (auto it = body.find("code"); it != body.end() && it->is_string()) e.code = it->get<std::string>();
  return e;
}

// Looks only at the size, not at the kind of file; open_media is what refuses a directory.
core::Result<std::uint64_t> media_file_size(std::string_view path) {
  const std::string p = detail::trimmed(path);
  if (core::fs::has_nul(p)) return core::err(std::string("the path holds a NUL byte"));
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return core::err(detail::error_text(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

// One static timer object serves all callers, as it keeps no state. The result points to events,
// which must outlive it.
Services app_services(core::EventSink& events) {
  static TimerWait timers;
  Services s;
  s.events = &events;
  s.wait = &timers;
  return s;
}

Outcome<UploadResult> upload_media_transcript(const UploadRequest& request, const Services& services) {
  const std::string path = detail::trimmed(request.path);
  if (path.empty()) return core::err(upload_error("No media file selected", "upload_failed"));
  const std::string token = detail::trimmed(request.access_token);
  if (token.empty()) return core::err(upload_error("Not signed in", "not_signed_in"));
  // Asked about the trimmed path, the same one that is opened later.
  if (services.may_read && !services.may_read(path)) {
    return core::err(upload_error("Cannot read the media file: not a file the user picked or dropped, nor a recording",
                                  "file_unreadable"));
  }
  const std::string file_name = file_name_of(path);
  const std::string mime = guess_mime_type(path);

  auto size = core::runtime::block_on(core::runtime::spawn_blocking([&] { return media_file_size(path); }));
  if (!size) return core::err(upload_error("Cannot read the media file: " + size.error(), "file_unreadable"));
  // A file of exactly kChunkSize still goes as a single request.
  if (*size > kChunkSize) {
    return upload_in_parts(PartsUpload{path, file_name, mime, token, request.source_language, request.organization_id,
                                       request.processing_mode, request.target_language, *size},
                           services);
  }

  auto opened = core::runtime::block_on(core::runtime::spawn_blocking([&] { return detail::open_media(path); }));
  if (!opened) return core::err(upload_error("Cannot read the media file: " + opened.error(), "file_unreadable"));
  const int fd = *opened;
  // Has to outlive the post below, which reads the file through this descriptor.
  const detail::FileCloser closer{fd};
  std::optional<std::uint64_t> declared;
  // Taken from the open descriptor, because the file at that path may have changed since the first
  // look. It stays empty if fstat fails.
  if (struct stat st{}; ::fstat(fd, &st) == 0) declared = static_cast<std::uint64_t>(st.st_size);

  http::PostRequest req;
  req.url = media_transcript_upload_url();
  req.headers.push_back(detail::bearer(token));
  if (auto org = detail::organization_of(request.organization_id)) req.headers.push_back({"X-Org-Id", *org, false});
  req.form.push_back(http::FormField::file("file", file_name, mime, fd, declared));
  req.form.push_back(http::FormField::text_field("sourceLanguage", request.source_language));
  req.form.push_back(http::FormField::text_field("speakerDiarization", "true"));
  if (auto tr = detail::translate_fields(request.processing_mode, request.target_language)) {
    req.form.push_back(http::FormField::text_field("processingMode", tr->first));
    req.form.push_back(http::FormField::text_field("targetLanguage", tr->second));
  }
  // Sent once, with neither retries nor a wait for a new token: a 401 comes back through job_of as
  // an error.
  auto answer = http::post(detail::post_options(kSingleRequestTimeout, services), req);
  if (!answer) {
    // A file that fails during sending is reported like one that could not be opened, apart from
    // network failures.
    if (answer.error().kind == http::TransferError::Kind::Unreadable) {
      return core::err(upload_error("Cannot read the media file: " + answer.error().text, "file_unreadable"));
    }
    return core::err(upload_error("Upload failed: " + answer.error().text, "upload_failed"));
  }
  return detail::job_of(*answer);
}

}  // namespace parlevo::cloud_media_transcription
