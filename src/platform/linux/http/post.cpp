/*
 * Sends one HTTP POST through libcurl, as JSON or as a multipart form, and collects the answer's
 * body in memory. post() checks the address, builds the header list and the body, hands libcurl
 * the callbacks and then blocks in curl_easy_perform. While that call runs, libcurl pulls file
 * parts through read_part and pushes the answer through on_data into the Exchange. libcurl holds
 * raw pointers to the Exchange, the header list and the part sources, so these live as locals of
 * post() until the transfer ends. A ConnectionPool lends its share handle to requests that name
 * it.
 */
#include "platform/linux/http/post.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "platform/linux/http/curl_shared.h"

namespace parlevo::platform::http {

namespace {

// Folds ASCII letters only, whatever the locale. The four-iterator std::equal also compares
// lengths, so "Accept" does not match "Accept-Language".
bool same_name(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// The explicit length 3 keeps the NUL in the search set; built from the bare literal, the view
// would end after "\r\n".
bool breaks_header(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos; }

// The bytes a file part reads: pread from `start`, `size` bytes when declared.
// libcurl may rewind through seek, so the position is ours. `failure` says why
// a read ended the request.
struct PartSource {
  int fd = -1;
  curl_off_t start = 0;
  // -1 means undeclared: read_part then goes on until pread reports the end of the file.
  curl_off_t size = -1;
  // Counted from `start`, not from the beginning of the file.
  curl_off_t pos = 0;
  std::optional<std::string> failure;
};

// Returning 0 tells libcurl that the part is complete. With size 10 and pos 8, a 16-byte buffer is
// cut to want = 2, and the next call returns 0.
size_t read_part(char* buffer, size_t size, size_t n, void* user) {
  auto* src = static_cast<PartSource*>(user);
  std::size_t want = size * n;
  if (src->size >= 0) {
    // A seek can put pos beyond size; without >= the subtraction below would go negative and turn
    // into a huge unsigned count.
    if (src->pos >= src->size) return 0;
    want = std::min(want, static_cast<std::size_t>(src->size - src->pos));
  }
  for (;;) {
    // pread leaves the descriptor's own offset alone, so parts sharing one descriptor do not
    // disturb each other.
    const ssize_t got = ::pread(src->fd, buffer, want, static_cast<off_t>(src->start + src->pos));
    if (got < 0 && errno == EINTR) continue;
    // A read of 0 is an error only when a size was declared; otherwise it falls through and ends
    // the part normally.
    if (got < 0 || (got == 0 && src->size >= 0)) {
      // Short of the declared length the body would no longer match its headers.
      src->failure = got < 0 ? std::generic_category().message(errno) : std::string("unexpected end of file");
      return CURL_READFUNC_ABORT;
    }
    src->pos += got;
    return static_cast<size_t>(got);
  }
}

int seek_part(void* user, curl_off_t offset, int origin) {
  auto* src = static_cast<PartSource*>(user);
  // Offsets count from the part's start, as pos does. Other origins are declined, which leaves
  // libcurl to find another way or fail the request.
  if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
  src->pos = offset;
  return CURL_SEEKFUNC_OK;
}

// The header block as the trace shows it: each sensitive header's value hidden.
std::string hide_values(std::string_view block, const std::vector<Header>& headers) {
  std::string out;
  while (!block.empty()) {
    auto end = block.find('\n');
    // The line keeps its '\n', so each pass removes at least one byte and the loop ends; a last
    // line without one is taken whole.
    std::string_view line = block.substr(0, end == block.npos ? block.size() : end + 1);
    block.remove_prefix(line.size());
    const auto colon = line.find(':');
    bool hidden = false;
    if (colon != line.npos) {
      const std::string_view name = line.substr(0, colon);
      hidden = std::any_of(headers.begin(), headers.end(),
                           [&](const Header& h) { return h.sensitive && same_name(h.name, name); });
    }
    if (hidden) {
      // The line end went away with the value and is written again: "Authorization: Bearer
      // abc\r\n" becomes "Authorization: <hidden>\r\n".
      out.append(line.substr(0, colon)).append(": <hidden>\r\n");
    } else {
      out.append(line);
    }
  }
  return out;
}

struct Exchange {
  const PostOptions* options = nullptr;
  const PostRequest* request = nullptr;
  std::string body;
};

// Calls trace without testing it, because set_up_exchange installs this callback only when trace
// is set. libcurl expects 0 back.
int on_debug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::string_view text(data, size);
  switch (type) {
    case CURLINFO_TEXT:
    case CURLINFO_HEADER_IN:
      ex->options->trace(text);
      break;
    case CURLINFO_HEADER_OUT:
      ex->options->trace(hide_values(text, ex->request->headers));
      break;
    default:  // bodies and TLS records
      break;
  }
  return 0;
}

size_t on_data(char* data, size_t size, size_t n, void* user) {
  static_cast<Exchange*>(user)->body.append(data, size * n);
  // Any other count would make libcurl end the transfer with a write error.
  return size * n;
}

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Mime = std::unique_ptr<curl_mime, decltype(&curl_mime_free)>;
using Headers = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

bool append(Headers& list, const std::string& line) {
  curl_slist* next = curl_slist_append(list.get(), line.c_str());
  // On failure the old list is untouched and still owned by `list`.
  if (!next) return false;
  (void)list.release();
  // For a non-empty list, next is the same head as before. Without the release above, reset would
  // free the very list it is about to keep.
  list.reset(next);
  return true;
}

// Adds the form's fields in order; the sources of streamed parts live in
// `sources` until the request ends. An error text when libcurl refuses one.
std::optional<std::string> build_form(curl_mime* mime, const std::vector<FormField>& form,
                                      std::deque<PartSource>& sources) {
  for (const FormField& f : form) {
    // Both strings reach libcurl as C strings, so a NUL would silently cut them short.
    if (f.name.find('\0') != std::string::npos || f.filename.find('\0') != std::string::npos) {
      return "a form field name holds a NUL byte";
    }
    curl_mimepart* part = curl_mime_addpart(mime);
    if (!part) return "out of memory";
    curl_mime_name(part, f.name.c_str());
    CURLcode rc = CURLE_OK;
    switch (f.source) {
      case FormField::Source::Text:
        // libcurl copies these bytes, and the explicit length lets a text value hold NULs.
        rc = curl_mime_data(part, f.text.data(), f.text.size());
        break;
      case FormField::Source::File: {
        // libcurl keeps the address of src. A deque does not move its elements on emplace_back; a
        // vector could, leaving earlier parts with dangling pointers.
        PartSource& src = sources.emplace_back();
        src.fd = f.fd;
        src.start = static_cast<curl_off_t>(f.offset);
        src.size = f.size ? static_cast<curl_off_t>(*f.size) : -1;
        rc = curl_mime_data_cb(part, src.size, read_part, seek_part, nullptr, &src);
        if (rc == CURLE_OK) rc = curl_mime_filename(part, f.filename.c_str());
        break;
      }
    }
    if (rc == CURLE_OK && !f.content_type.empty()) {
      // The type is written into the part's own header lines, where a line break would start
      // another header.
      if (breaks_header(f.content_type)) return "invalid content type: " + f.content_type;
      rc = curl_mime_type(part, f.content_type.c_str());
    }
    if (rc != CURLE_OK) return std::string(curl_easy_strerror(rc));
  }
  return std::nullopt;
}

}  // namespace

// A libcurl share of the connection cache, the TLS sessions and the name
// look-ups, each guarded by a mutex of its own.
struct ConnectionPool::Impl {
  CURLSH* share = nullptr;
  // One mutex for each curl_lock_data value, which serves as the index.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  // The access kind is ignored, so shared readers exclude each other as well.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks.at(static_cast<std::size_t>(data)).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->locks.at(static_cast<std::size_t>(data)).unlock();
  }
};

ConnectionPool::ConnectionPool() : impl_(std::make_unique<Impl>()) {
  detail::global_init();
  impl_->share = curl_share_init();
  if (impl_->share == nullptr) return;  // the requests then connect on their own
  curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, &Impl::lock);
  curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
  // Impl sits on the heap and the pool cannot be copied, so this pointer stays valid for the
  // share's whole life.
  curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_.get());
  for (const curl_lock_data data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS}) {
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, data);
  }
}

ConnectionPool::~ConnectionPool() {
  // Runs before impl_ is destroyed, so the mutexes still exist if the cleanup calls lock and
  // unlock.
  if (impl_->share != nullptr) curl_share_cleanup(impl_->share);  // closes the connections it kept
}

FormField FormField::text_field(std::string name, std::string value) {
  FormField f;
  f.name = std::move(name);
  f.text = std::move(value);
  return f;
}

// Only records the values; the descriptor is first read during post() and must stay open until
// that returns.
FormField FormField::file(std::string name, std::string filename, std::string content_type, int fd,
                          std::optional<std::uint64_t> size, std::uint64_t offset) {
  FormField f;
  f.source = Source::File;
  f.name = std::move(name);
  f.filename = std::move(filename);
  f.content_type = std::move(content_type);
  f.fd = fd;
  f.offset = offset;
  f.size = size;
  return f;
}

namespace {

// The request's header lines, each checked not to break the header block;
// answers why one is refused.
std::optional<std::string> add_headers(Headers& headers, const PostRequest& request) {
  for (const Header& h : request.headers) {
    // A colon would shift the boundary between name and value: name "X:Y" with value "1" would be
    // sent as header X.
    if (h.name.empty() || breaks_header(h.name) || h.name.find(':') != std::string::npos) {
      return "invalid header name";
    }
    // The value is never quoted: it may be a secret.
    if (breaks_header(h.value)) return "the value of header " + h.name + " is invalid";
    if (!append(headers, h.name + ": " + h.value)) return "out of memory";
  }
  // No "Expect: 100-continue" wait before large bodies.
  if (!append(headers, "Expect:")) return "out of memory";
  return std::nullopt;
}

// Sets up the exchange: no redirect followed, the time-outs and the answer's
// collection (and the trace when asked for).
void set_up_exchange(CURL* c, const PostOptions& options, const PostRequest& request, const Headers& headers,
                     Exchange& ex, char* errbuf) {
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  detail::set_request_basics(c, errbuf);
  // libcurl stores the pointer without copying the list, so `headers` must outlive the transfer.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.client.connect_timeout.count()));
  // Left unset at zero, since libcurl's default is no limit.
  if (options.client.total_timeout.count() > 0) {
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.client.total_timeout.count()));
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);
  if (options.trace) {
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, on_debug);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, &ex);
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
  }
}

}  // namespace

core::Result<PostResponse, TransferError> post(const PostOptions& options, const PostRequest& request) {
  detail::global_init();
  PARLEVO_TRY(detail::check_url(request.url));
  Easy curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return core::err(TransferError{TransferError::Kind::Transport, "failed to start an HTTP request", {}});
  CURL* c = curl.get();

  Headers headers(nullptr, curl_slist_free_all);
  if (auto bad = add_headers(headers, request)) return core::err(detail::refused(std::move(*bad)));

  Mime mime(nullptr, curl_mime_free);
  std::deque<PartSource> sources;
  // Presence decides, not content: an empty json string still selects this branch, and form is
  // then ignored.
  if (request.json) {
    if (!append(headers, "Content-Type: application/json")) return core::err(detail::refused("out of memory"));
    // With the size given, libcurl does not measure the body with strlen. POSTFIELDS is not
    // copied, so request.json must stay unchanged until the transfer ends.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.json->size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.json->c_str());
  } else {
    mime.reset(curl_mime_init(c));
    if (!mime) return core::err(detail::refused("out of memory"));
    if (auto bad = build_form(mime.get(), request.form, sources)) return core::err(detail::refused(std::move(*bad)));
    curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
  }

  Exchange ex;
  ex.options = &options;
  ex.request = &request;
  char errbuf[CURL_ERROR_SIZE] = {0};
  set_up_exchange(c, options, request, headers, ex, errbuf);
  // Without a pool, or when its share could not be created, the request simply connects on its
  // own.
  if (options.connections != nullptr && options.connections->impl_->share != nullptr) {
    curl_easy_setopt(c, CURLOPT_SHARE, options.connections->impl_->share);
  }
  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    // libcurl's code would only say that a callback aborted; the source that failed knows the real
    // reason, so it is asked first.
    for (const PartSource& src : sources) {
      if (src.failure) return core::err(TransferError{TransferError::Kind::Unreadable, *src.failure, {}});
    }
    TransferError e;
    // Covers the remaining failures, including an answer that breaks off midway; the part of the
    // body already received is dropped.
    e.kind = TransferError::Kind::Transport;
    e.text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    return core::err(std::move(e));
  }
  PostResponse out;
  // An HTTP error status such as 404 also arrives here, as rc reports only the transfer.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
  out.body = std::move(ex.body);
  return out;
}

std::string path_segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    // char may be signed; without the cast, bytes above 127 would give a negative index into kHex.
    const auto b = static_cast<unsigned char>(ch);
    const bool plain =
        (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '_' || b == '~';
    if (plain) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      // High half first: '/' is 0x2F, so "a/b" becomes "a%2Fb". Multi-byte UTF-8 characters are
      // encoded byte by byte.
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  return out;
}

}  // namespace parlevo::platform::http
