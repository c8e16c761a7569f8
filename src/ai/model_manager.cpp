#include "ai/model_manager.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>

#include "ai/model_sources.h"
#include "app_config/app_config.h"
#include "core/diag.h"
#include "core/events.h"
#include "core/fs.h"
#include "core/text.h"
#include "core/unicode.h"

namespace parlevo::ai {

namespace fs = std::filesystem;
namespace http = platform::http;
using nlohmann::json;

namespace {

constexpr std::uint64_t kWhisperEventStep = 1 << 20;
constexpr std::uint64_t kSherpaEventStep = 512 * 1024;
constexpr int kAttempts = 3;
constexpr std::chrono::seconds kRetryWait{3};
constexpr const char* kProgressEvent = "model-download-progress";

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

std::string path_text(const fs::path& p) { return core::text::utf8_lossy(p.native()); }

// A direct package file's temporary name: "tokens.txt" -> "tokens.downloading".
fs::path temp_path_for(const fs::path& target) {
  fs::path t = target;
  return t.replace_extension("downloading");
}

// The model file's and the archive's: "ggml-tiny.bin.downloading", "x.tar.bz2.downloading".
fs::path temp_path_beside(const fs::path& target) {
  fs::path t = target;
  return t += ".downloading";
}

// A package's archive, beside the package folders.
fs::path archive_path(const fs::path& root, std::string_view id) { return root / (std::string(id) + ".tar.bz2"); }

// A regular file with something in it (an empty file is what a broken
// download leaves). A link is never taken for the file it points to.
bool present(const fs::path& p) {
  std::error_code ec;
  const auto st = fs::symlink_status(p, ec);
  if (ec || !fs::is_regular_file(st)) return false;
  return fs::file_size(p, ec) > 0 && !ec;
}

void emit(const ModelStore& store, const json& payload) {
  if (store.events) store.events->emit(kProgressEvent, payload);
}

std::string quoted_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += "\"" + names[i] + "\"";
  }
  return out + "]";
}

// The texts one kind of download reports its failures with.
struct Texts {
  std::string network;     // "Network error: "
  std::string bad_status;  // "Bad HTTP status: "
  std::string create;      // "Failed to create temp file: "
  std::string stream;      // "Download stream error: "
  std::string write;       // "Failed to write chunk: "
  std::string flush;       // "Failed to flush: "
  std::string incomplete;  // "Download incomplete: "
  std::string checksum;    // "Download checksum mismatch: "
  std::string too_large;   // "Download too large: "
};

// Where one fetch stands, for its progress events.
struct Progress {
  std::uint64_t on_disk = 0;   // bytes in the temporary file
  std::uint64_t total = 0;     // the whole file's size, 0 when unknown
  std::uint64_t chunk = 0;     // the last chunk's length
  std::uint64_t received = 0;  // bytes of this request
  double elapsed = 0;          // seconds since the body started
  std::uint64_t bytes_per_second() const {
    const double rate = static_cast<double>(received) / std::max(elapsed, 0.1);
    return rate >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(rate);
  }
  json eta() const {
    const std::uint64_t bps = bytes_per_second();
    if (bps == 0 || on_disk >= total) return nullptr;
    return (total - on_disk) / bps;
  }
};

// How one fetch is steered from outside: cancelled, told of a silence, and
// whether its failure should end the retries.
struct FetchControl {
  const std::atomic<bool>* cancelled = nullptr;
  // Once per silence of a sixth of the stall limit (so the screen never shows
  // a speed that no longer holds), and again when the stall ends the attempt.
  std::function<void(const Progress&)> on_stall;
  bool final = false;  // set by a failure that retrying cannot mend
  bool is_cancelled() const { return cancelled && cancelled->load(); }
};

// One request of a fetch: what its answer and body have shown so far, and
// what the request comes to.
struct FetchAttempt {
  FetchAttempt(const ModelStore& store, const fs::path& temp, const Texts& t,
               const std::function<void(const Progress&)>& on_progress, std::uint64_t listed_bytes, FetchControl& ctl,
               std::uint64_t offset)
      : store(store),
        temp(temp),
        t(t),
        on_progress(on_progress),
        listed_bytes(listed_bytes),
        ctl(ctl),
        offset(offset),
        ceiling(store.ceiling(listed_bytes)),
        notice(store.client.stall_timeout / 6) {}

  const ModelStore& store;
  const fs::path& temp;
  const Texts& t;
  const std::function<void(const Progress&)>& on_progress;
  std::uint64_t listed_bytes;
  FetchControl& ctl;
  std::uint64_t offset;  // what the temporary file held before the request

  Progress p;
  std::unique_ptr<FILE, decltype(&std::fclose)> file{nullptr, std::fclose};
  std::optional<std::string> failure;
  bool restart = false;
  bool already_complete = false;
  bool discard = false;  // the temporary file is of no use to a later attempt
  std::uint64_t ceiling;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_chunk = started;
  bool silence_told = false;
  std::chrono::milliseconds notice;

  bool on_response(const http::Response& r) {
    const bool partial = offset > 0 && r.status == 206 && r.content_range &&
                         r.content_range->starts_with("bytes " + std::to_string(offset) + "-");
    if (offset > 0 && r.status == 416) {
      auto whole = r.content_range ? http::content_range_total(*r.content_range) : std::nullopt;
      if (whole && *whole == offset) {
        already_complete = true;
        p.total = p.on_disk = offset;
      } else {
        restart = true;
      }
      return false;
    }
    if (r.status == 206 && !partial) {
      restart = true;  // not the part that was asked for
      return false;
    }
    if (r.status < 200 || r.status > 299) {
      failure = t.bad_status + r.status_text();
      return false;
    }
    if (partial) {
      p.on_disk = offset;
      auto whole = http::content_range_total(*r.content_range);
      p.total = whole ? *whole : (r.content_length ? offset + *r.content_length : 0);
    } else {
      p.total = r.content_length.value_or(0);
    }
    ceiling = store.ceiling(std::max(listed_bytes, p.total));
    // Never through a link planted where the temporary file goes.
    const int fd =
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (partial ? O_APPEND : O_TRUNC), 0600);
    if (fd >= 0) file.reset(::fdopen(fd, partial ? "ab" : "wb"));
    if (!file) {
      failure = t.create + errno_text(errno);
      if (fd >= 0) ::close(fd);
      return false;
    }
    started = last_chunk = std::chrono::steady_clock::now();
    return true;
  }

  bool on_body(std::string_view chunk) {
    if (chunk.size() > ceiling - std::min(ceiling, p.on_disk)) {
      discard = true;
      failure = t.too_large + "more than " + std::to_string(ceiling) + " bytes";
      return false;
    }
    if (std::fwrite(chunk.data(), 1, chunk.size(), file.get()) != chunk.size()) {
      const int e = errno;
      if (is_out_of_space(e)) {
        discard = ctl.final = true;
        failure = std::string(kDiskFullError);
      } else {
        failure = t.write + errno_text(e);
      }
      return false;
    }
    p.on_disk += chunk.size();
    p.received += chunk.size();
    p.chunk = chunk.size();
    last_chunk = std::chrono::steady_clock::now();
    silence_told = false;
    p.elapsed = std::chrono::duration<double>(last_chunk - started).count();
    on_progress(p);
    return true;
  }

  bool on_tick() {
    if (ctl.is_cancelled()) return false;
    if (file && !silence_told && notice.count() > 0 && ctl.on_stall &&
        std::chrono::steady_clock::now() - last_chunk >= notice) {
      silence_told = true;
      ctl.on_stall(p);
    }
    return true;
  }

  // What a request that was not to be started over comes to: the whole
  // file's announced size, or the failure, with the temporary file kept where
  // a later attempt can go on.
  core::Result<std::uint64_t> finish(const core::Result<http::Response, http::TransferError>& got,
                                     const std::string& url) {
    std::error_code ec;
    if (ctl.is_cancelled()) {
      file.reset();
      fs::remove(temp, ec);
      ctl.final = true;
      return core::err(std::string(kCancelledError));
    }
    if (discard) {
      file.reset();
      fs::remove(temp, ec);
    }
    if (failure) return core::err(*failure);
    bool broke_off = false;
    if (!got.ok() && !already_complete) {
      const auto& e = got.error();
      using K = http::TransferError::Kind;
      if (e.kind == K::Refused || e.kind == K::Transport) return core::err(t.network + e.text);
      if (e.kind == K::Stalled && ctl.on_stall) ctl.on_stall(p);
      broke_off = true;
    }
    PARLEVO_TRY(close_file());
    // What arrived stays for the next attempt, which asks for the rest.
    if (broke_off) {
      const auto& e = got.error();
      if (e.kind == http::TransferError::Kind::Stalled) return core::err(std::string("LOCAL_AI_DOWNLOAD_STALLED"));
      if (p.total > 0 && e.kind == http::TransferError::Kind::ShortBody) {
        return core::err(t.incomplete + "got " + std::to_string(p.on_disk) + " bytes, expected " +
                         std::to_string(p.total) + " bytes");
      }
      return core::err(t.stream + e.text);
    }
    if (p.total > 0) {
      std::uint64_t size = fs::file_size(temp, ec);
      if (ec) size = 0;
      if (size != p.total) {
        fs::remove(temp, ec);
        return core::err(t.incomplete + "got " + std::to_string(size) + " bytes, expected " + std::to_string(p.total) +
                         " bytes");
      }
    }
    if (auto want = store.digests.find(url); want != store.digests.end()) {
      auto have = sha256_file(temp);
      if (!have.ok() || *have != want->second) {
        fs::remove(temp, ec);
        return core::err(t.checksum + "got sha256 " + (have.ok() ? *have : have.error()) + ", expected " +
                         want->second);
      }
    }
    return p.total;
  }

  // Flushes and closes the temporary file when it is open; a full disk
  // removes it and ends the retries.
  core::Status close_file() {
    if (!file) return core::ok_status();
    const bool flushed = std::fflush(file.get()) == 0;
    const int flush_errno = errno;
    file.reset();
    if (!flushed && is_out_of_space(flush_errno)) {
      std::error_code ec;
      fs::remove(temp, ec);
      ctl.final = true;
      return core::err(std::string(kDiskFullError));
    }
    if (!flushed) return core::err(t.flush + errno_text(flush_errno));
    return core::ok_status();
  }
};

// Fetches `url` into `temp`, continuing a temporary file a broken-off attempt
// left (a 200 answer to the Range request starts it over; a 416 keeps a
// temporary file of exactly the announced size and starts a wrong one over).
// A transfer that breaks off (closed early, stalled, a network error) keeps
// what arrived for the next attempt. Checks the size of a body that ended
// cleanly against the announced total, and the digest when one is known; on
// either mismatch the temporary file is removed. A body that grows past the
// size ceiling of the larger of `listed_bytes` and the announced total is cut
// off and removed too, as is one whose write fails for want of space.
// `on_progress` runs after each chunk. Answers the whole file's announced size
// (0 when unknown).
core::Result<std::uint64_t> fetch_to_temp(const ModelStore& store, const std::string& url, const fs::path& temp,
                                          const Texts& t, const std::function<void(const Progress&)>& on_progress,
                                          std::uint64_t listed_bytes, FetchControl& ctl) {
  for (int pass = 0; pass < 2; ++pass) {
    std::error_code ec;
    std::uint64_t offset = 0;
    if (fs::is_regular_file(fs::symlink_status(temp, ec))) offset = fs::file_size(temp, ec);
    if (ec) offset = 0;

    FetchAttempt attempt(store, temp, t, on_progress, listed_bytes, ctl, offset);
    http::StreamHandlers h;
    h.on_response = [&](const http::Response& r) { return attempt.on_response(r); };
    h.on_body = [&](std::string_view chunk) { return attempt.on_body(chunk); };
    h.on_tick = [&] { return attempt.on_tick(); };
    auto got =
        http::stream_get(store.client, http::GetRequest{url, offset > 0 ? std::optional(offset) : std::nullopt}, h);
    if (attempt.restart) {
      attempt.file.reset();
      fs::remove(temp, ec);
      continue;
    }
    return attempt.finish(got, url);
  }
  return core::err(t.stream + "the server did not answer the range request consistently");
}

// Up to kAttempts fetches of `url` into `temp`, kRetryWait apart, each
// continuing what the one before left; a cancel or a full disk ends them at
// once. `name` is the file's name in the retry lines.
core::Result<std::uint64_t> fetch_with_retries(const ModelStore& store, const std::string& url, const fs::path& temp,
                                               const Texts& t, const std::function<void(const Progress&)>& on_progress,
                                               std::uint64_t listed_bytes, FetchControl& ctl, const std::string& name,
                                               const std::function<void()>& before_attempt = {}) {
  std::string last_error;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    if (before_attempt) before_attempt();
    auto fetched = fetch_to_temp(store, url, temp, t, on_progress, listed_bytes, ctl);
    if (fetched.ok()) return fetched;
    last_error = fetched.error();
    if (ctl.final || attempt == kAttempts) break;
    core::diag::eprintln("Retrying download of " + name + " (" + std::to_string(attempt) + "/" +
                         std::to_string(kAttempts) + ") after error: " + last_error);
    store.retry_wait->wait(kRetryWait);
    if (ctl.is_cancelled()) {
      std::error_code ec;
      fs::remove(temp, ec);
      return core::err(std::string(kCancelledError));
    }
  }
  return core::err(last_error);
}

// The free space of the file system holding `dir`, or nothing when it cannot be read.
std::optional<std::uint64_t> statvfs_free_bytes(const fs::path& dir) {
  struct statvfs st {};
  if (::statvfs(dir.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

// The size of a regular file, 0 for anything else.
std::uint64_t size_on_disk(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(p, ec))) return 0;
  const auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

// Running downloads by the id they are cancelled with.
struct RunningDownloads {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>, std::less<>> flags;
  static RunningDownloads& instance() {
    static RunningDownloads r;
    return r;
  }
};

// The download server path of whisper model files.
std::string whisper_url(const std::string& file_name) {
  std::string base = model_sources().download_server;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/downloads/models/local/whisper/" + file_name;
}

core::Result<fs::path> ensure_folder(const ModelStore& store, const char* name, const char* what) {
  if (store.data_dir.empty()) return core::err("the application data folder is unknown");
  fs::path dir = store.data_dir / name;
  if (auto made = core::fs::ensure_dir(dir, 0700); !made) {
    return core::err(std::string("Failed to create ") + what + " directory: " + made.error().message);
  }
  // Folders an older build left open to others are made private as well.
  core::fs::tighten_dir(store.data_dir, 0700);
  core::fs::tighten_dir(dir, 0700);
  return dir;
}

bool is_one_folder_name(std::string_view id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos && !core::fs::has_nul(id);
}

}  // namespace

http::ClientOptions download_client_options() {
  http::ClientOptions o;
  o.connect_timeout = std::chrono::seconds(15);
  // A slow link may take hours over a large package: only silence ends an attempt.
  o.total_timeout = std::chrono::milliseconds(0);
  o.stall_timeout = std::chrono::seconds(30);
  return o;
}

std::optional<std::uint64_t> disk_free_bytes(const fs::path& dir) { return statvfs_free_bytes(dir); }

bool is_out_of_space(int errno_value) { return errno_value == ENOSPC || errno_value == EDQUOT || errno_value == EFBIG; }

CancelFlag::CancelFlag(std::string id) : id_(std::move(id)), flag_(std::make_shared<std::atomic<bool>>(false)) {
  auto& r = RunningDownloads::instance();
  std::lock_guard lock(r.mu);
  r.flags[id_] = flag_;
}

CancelFlag::~CancelFlag() {
  auto& r = RunningDownloads::instance();
  std::lock_guard lock(r.mu);
  if (auto it = r.flags.find(id_); it != r.flags.end() && it->second == flag_) r.flags.erase(it);
}

core::Status check_free_space(FreeSpace free_space, const fs::path& dir, std::uint64_t needed) {
  const auto free = free_space(dir);
  if (!free || *free >= needed) return core::ok_status();
  constexpr std::uint64_t kMb = 1 << 20;
  return core::err("LOCAL_AI_DOWNLOAD_NO_SPACE: " + std::to_string((needed + kMb - 1) / kMb) + " MB");
}

double package_percent(std::uint64_t done, std::uint64_t on_disk, std::uint64_t total, std::uint64_t listed) {
  const std::uint64_t have = done > UINT64_MAX - on_disk ? UINT64_MAX : done + on_disk;
  const std::uint64_t known = done > UINT64_MAX - total ? UINT64_MAX : done + total;
  const std::uint64_t whole = std::max({listed, known, have});
  if (whole == 0) return 0.0;
  return std::min(99.0, static_cast<double>(have) / static_cast<double>(whole) * 100.0);
}

bool download_cancelled(std::string_view id) {
  auto& r = RunningDownloads::instance();
  std::lock_guard lock(r.mu);
  const auto it = r.flags.find(id);
  return it != r.flags.end() && it->second->load();
}

bool cancel_download(std::string_view id) {
  auto& r = RunningDownloads::instance();
  std::lock_guard lock(r.mu);
  auto it = r.flags.find(id);
  if (it == r.flags.end()) return false;
  it->second->store(true);
  return true;
}

std::unique_lock<std::mutex> take_download_turn(const std::string& key) {
  static std::mutex map_mu;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::mutex* m;
  {
    std::lock_guard lock(map_mu);
    auto& slot = locks[key];
    if (!slot) slot = std::make_unique<std::mutex>();
    m = slot.get();
  }
  return std::unique_lock<std::mutex>(*m);
}

core::Result<std::string> sha256_file(const fs::path& p) {
  std::unique_ptr<FILE, decltype(&std::fclose)> f(std::fopen(p.c_str(), "rb"), std::fclose);
  if (!f) return core::err(errno_text(errno));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return core::err("no SHA-256");
  std::vector<char> buf(1 << 16);
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), f.get())) EVP_DigestUpdate(ctx.get(), buf.data(), n);
  if (std::ferror(f.get())) return core::err(errno_text(errno));
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 15];
  }
  return out;
}

core::Result<DigestTable> parse_digest_table(std::string_view text) {
  DigestTable table;
  int line_no = 0;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = core::unicode::trim(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    ++line_no;
    if (line.empty() || line.front() == '#') continue;
    auto sp = line.find_first_of(" \t");
    std::string digest = core::unicode::to_lower(line.substr(0, sp));
    std::string_view url = sp == std::string_view::npos ? std::string_view() : core::unicode::trim(line.substr(sp));
    const bool hex = digest.size() == 64 && digest.find_first_not_of("0123456789abcdef") == std::string::npos;
    if (!hex || url.empty()) return core::err("digest table line " + std::to_string(line_no) + " is not a digest");
    table.emplace(std::string(url), std::move(digest));
  }
  return table;
}

const DigestTable& known_digests() {
  static const DigestTable table = app_config::built(parse_digest_table(kParlevoModelDigests));
  return table;
}

ModelStore app_model_store(core::EventSink& events) {
  ModelStore store;
  store.data_dir = app_config::app_data_dir();
  store.events = &events;
  return store;
}

core::Result<fs::path> get_models_dir(const ModelStore& store) { return ensure_folder(store, "models", "models"); }

core::Result<fs::path> get_sherpa_models_dir(const ModelStore& store) {
  return ensure_folder(store, "sherpa-models", "sherpa-models");
}

std::uint64_t size_ceiling(std::uint64_t listed_bytes) {
  constexpr std::uint64_t kFactor = 4;
  constexpr std::uint64_t kMost = std::uint64_t{8} << 30;
  return listed_bytes >= kMost / kFactor ? kMost : listed_bytes * kFactor;
}

std::string normalize_whisper_model_type(std::string_view model_type) {
  const std::string_view t = core::unicode::trim(model_type);
  if (t == "tiny" || t == "expanded-tiny" || t == "local-ai-expanded-tiny") return "tiny";
  if (t == "small" || t == "expanded-small" || t == "local-ai-expanded-small") return "small";
  return "base";
}

std::uint32_t whisper_model_size_mb(std::string_view model_type) {
  const std::string type = normalize_whisper_model_type(model_type);
  return type == "tiny" ? 75 : type == "small" ? 488 : 148;
}

namespace {
std::string whisper_file_name(std::string_view model_type) {
  return "ggml-" + normalize_whisper_model_type(model_type) + ".bin";
}

// Removes the whisper models of the sizes other than `kept`.
void remove_other_whisper_sizes(const fs::path& dir, const std::string& kept) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.extension() == ".bin" && p.filename() != kept) {
      std::error_code ignored;
      fs::remove(p, ignored);
    }
  }
}
}  // namespace

bool check_local_model_exists(const ModelStore& store, std::string_view model_type) {
  auto dir = get_models_dir(store);
  return dir.ok() && present(*dir / whisper_file_name(model_type));
}

core::Status delete_model(const ModelStore& store, std::string_view model_type) {
  auto dir = PARLEVO_TRY(get_models_dir(store));
  std::error_code ec;
  fs::remove(dir / whisper_file_name(model_type), ec);
  if (ec) return core::err(ec.message());
  return core::ok_status();
}

core::Result<std::string> download_model(const ModelStore& store, std::string_view model_type) {
  auto dir = PARLEVO_TRY(get_models_dir(store));
  const std::string file_name = whisper_file_name(model_type);
  const fs::path target = dir / file_name;
  auto turn = take_download_turn(path_text(target));
  if (present(target)) return path_text(target);

  const std::string url = whisper_url(file_name);
  const fs::path temp = temp_path_beside(target);
  const Texts texts{"Network error: ",
                    "Bad HTTP status (Model might not exist): ",
                    "Failed to create temp file: ",
                    "Download stream error: ",
                    "Failed to write chunk: ",
                    "Failed to flush file: ",
                    "Download incomplete: ",
                    "Download checksum mismatch: ",
                    "Download too large: "};
  const std::string type_arg(model_type);
  auto progress = [&](const Progress& p) {
    if (p.on_disk % kWhisperEventStep >= p.chunk) return;
    const double percent =
        p.total == 0 ? 0.0 : std::min(100.0, static_cast<double>(p.on_disk) / static_cast<double>(p.total) * 100.0);
    emit(store, json{{"bytesPerSecond", p.bytes_per_second()},
                     {"downloaded", p.on_disk},
                     {"engine", "whisper"},
                     {"etaSeconds", p.eta()},
                     {"modelType", type_arg},
                     {"percent", percent},
                     {"total", p.total}});
  };
  const std::uint64_t listed = std::uint64_t{whisper_model_size_mb(model_type)} << 20;
  PARLEVO_TRY(check_free_space(store.free_space, dir, listed - std::min(listed, size_on_disk(temp))));
  FetchControl ctl;
  ctl.on_stall = [&](const Progress& p) {
    emit(store, json{{"bytesPerSecond", 0},
                     {"downloaded", p.on_disk},
                     {"engine", "whisper"},
                     {"modelType", type_arg},
                     {"percent", p.total == 0 ? 0.0
                                              : std::min(99.0, 100.0 * static_cast<double>(p.on_disk) /
                                                                   static_cast<double>(p.total))},
                     {"status", "stalled"},
                     {"total", p.total}});
  };
  auto fetched = PARLEVO_TRY(fetch_with_retries(store, url, temp, texts, progress, listed, ctl, file_name));
  const std::uint64_t total = fetched;
  std::error_code ec;
  fs::rename(temp, target, ec);
  if (ec) return core::err("Failed to finalize download: " + ec.message());
  // Only now that the new file is in place do the other sizes go.
  remove_other_whisper_sizes(dir, file_name);
  emit(store, json{{"completed", true},
                   {"downloaded", total},
                   {"engine", "whisper"},
                   {"modelType", type_arg},
                   {"percent", 100.0},
                   {"total", total}});
  return path_text(target);
}

nlohmann::ordered_json to_json(const SherpaModelStatus& status) {
  nlohmann::ordered_json j;
  j["info"] = to_json(status.info);
  j["downloaded"] = status.downloaded;
  return j;
}

bool check_sherpa_model_exists(const ModelStore& store, std::string_view id) {
  auto info = get_sherpa_model_info(id);
  if (!info) return false;
  auto root = get_sherpa_models_dir(store);
  if (!root.ok()) return false;
  return is_sherpa_model_ready(*root / info->id, *info);
}

std::vector<SherpaModelStatus> list_sherpa_models(const ModelStore& store) {
  std::vector<SherpaModelStatus> out;
  for (auto& info : sherpa_model_catalog()) {
    const bool downloaded = check_sherpa_model_exists(store, info.id);
    out.push_back({std::move(info), downloaded});
  }
  return out;
}

core::Status delete_sherpa_model(const ModelStore& store, std::string_view id) {
  auto root = PARLEVO_TRY(get_sherpa_models_dir(store));
  if (!is_one_folder_name(id)) return core::ok_status();
  std::error_code ec;
  fs::remove_all(root / std::string(id), ec);
  if (ec) return core::err("Failed to delete model directory: " + ec.message());
  // An archive or its partial, left by a download that ended before unpacking.
  const fs::path archive = archive_path(root, id);
  fs::remove(archive, ec);
  fs::remove(temp_path_beside(archive), ec);
  return core::ok_status();
}

bool is_archive_url(std::string_view url) {
  return url.ends_with(".tar.bz2") || url.ends_with(".tar.gz") || url.ends_with(".tgz") || url.ends_with(".zip");
}

namespace {

// Whether `rel` (a path inside the archive, relative to the destination) stays
// inside the destination: no absolute path, and no ".." that climbs above it.
bool stays_inside(const fs::path& rel) {
  if (rel.empty() || rel.is_absolute()) return false;
  int depth = 0;
  for (const auto& part : rel) {
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (part != "." && !part.empty()) {
      ++depth;
    }
  }
  return true;
}

// One unpacking of an archive below the destination: the reader, the writer,
// what has been written so far (so a failure can take it away again) and the
// progress told.
class Unpacking {
 public:
  Unpacking(int fd, const fs::path& archive, const ExtractLimits& limits,
            const std::function<void(double percent)>& on_progress)
      : fd_(fd),
        limits_(limits),
        on_progress_(on_progress),
        archive_bytes_(archive_size(archive)),
        too_large_("the unpacked files pass " + std::to_string(limits.max_bytes) + " bytes") {}

  core::Status run(const fs::path& dest) {
    std::error_code ec;
    root_ = fs::canonical(dest, ec);
    if (ec) return fail(nullptr, ec.message());
    archive_read_support_filter_bzip2(in_.get());
    archive_read_support_format_tar(in_.get());
    // Entries are written below the destination's resolved path, so the writer's
    // own absolute-path refusal cannot be used; stays_inside() refuses those
    // names before they are joined. The writer refuses ".." and writing through
    // a link already on disk anywhere on the joined path.
    archive_write_disk_set_options(
        out_.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    if (archive_read_open_fd(in_.get(), fd_, 8192) != ARCHIVE_OK) return fail(in_.get());
    std::uint64_t entries = 0;
    for (;;) {
      archive_entry* entry = nullptr;
      const int r = archive_read_next_header(in_.get(), &entry);
      if (r == ARCHIVE_EOF) break;
      if (r < ARCHIVE_WARN) return fail(in_.get());
      if (++entries > limits_.max_entries) {
        return fail(nullptr, "LOCAL_AI_ARCHIVE_TOO_MANY_ENTRIES: " + std::to_string(limits_.max_entries));
      }
      PARLEVO_TRY(unpack_entry(entry));
    }
    if (archive_write_close(out_.get()) != ARCHIVE_OK) return fail(out_.get());
    ::close(fd_);
    if (on_progress_ && told_ < 100) on_progress_(100.0);
    return core::ok_status();
  }

 private:
  static std::uint64_t archive_size(const fs::path& archive) {
    std::error_code size_ec;
    const auto n = fs::file_size(archive, size_ec);
    return size_ec ? std::uint64_t{0} : n;
  }

  core::Status unpack_entry(archive_entry* entry) {
    const char* name = archive_entry_pathname(entry);
    const fs::path rel = name ? fs::path(name) : fs::path();
    const std::string entry_too_large =
        "LOCAL_AI_ARCHIVE_ENTRY_TOO_LARGE: " + path_text(rel) + " (" + std::to_string(limits_.max_entry_bytes) + ")";
    if (auto why = refusal(entry, rel, entry_too_large)) return fail(nullptr, *why);
    const auto type = archive_entry_filetype(entry);
    const fs::path target = (root_ / rel).lexically_normal();
    archive_entry_set_pathname(entry, target.c_str());
    if (archive_write_header(out_.get(), entry) < ARCHIVE_WARN) return fail(out_.get());
    if (target != root_ && target != root_ / "") written_.push_back(target);
    std::uint64_t extent = 0;  // the entry's length so far, holes of a sparse file included
    if (type == AE_IFREG) PARLEVO_TRY(copy_blocks(entry_too_large, extent));
    tell();
    unpacked_ += extent;
    if (archive_write_finish_entry(out_.get()) < ARCHIVE_WARN) return fail(out_.get());
    return core::ok_status();
  }

  // Why an entry is refused before anything of it is written, or nothing.
  std::optional<std::string> refusal(archive_entry* entry, const fs::path& rel,
                                     const std::string& entry_too_large) const {
    if (!stays_inside(rel)) return "entry outside the destination: " + path_text(rel);
    // Speech packages hold folders and files. A link is refused outright: its
    // target, read against the links already unpacked, could reach anywhere.
    if (const char* link = archive_entry_symlink(entry)) {
      return "link in the package: " + path_text(rel) + " -> " + link;
    }
    if (const char* link = archive_entry_hardlink(entry)) {
      return "hard link in the package: " + path_text(rel) + " -> " + link;
    }
    const auto type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR) return "neither a file nor a folder: " + path_text(rel);
    const la_int64_t declared = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
    if (declared > 0 && static_cast<std::uint64_t>(declared) > limits_.max_entry_bytes) return entry_too_large;
    if (declared > 0 && static_cast<std::uint64_t>(declared) > limits_.max_bytes - unpacked_) return too_large_;
    return std::nullopt;
  }

  // Writes a file entry's blocks, holding its extent to the limits.
  core::Status copy_blocks(const std::string& entry_too_large, std::uint64_t& extent) {
    const void* buf;
    size_t size;
    la_int64_t offset;
    for (;;) {
      const int d = archive_read_data_block(in_.get(), &buf, &size, &offset);
      if (d == ARCHIVE_EOF) break;
      if (d < ARCHIVE_WARN) return fail(in_.get());
      const std::uint64_t end = static_cast<std::uint64_t>(std::max<la_int64_t>(offset, 0)) + size;
      extent = std::max(extent, end);
      if (extent > limits_.max_entry_bytes) return fail(nullptr, entry_too_large);
      if (extent > limits_.max_bytes - unpacked_) return fail(nullptr, too_large_);
      if (archive_write_data_block(out_.get(), buf, size, offset) < ARCHIVE_WARN) return fail(out_.get());
      tell();
    }
    return core::ok_status();
  }

  // Progress is the share of the compressed archive read, told at each whole percent.
  void tell() {
    if (!on_progress_ || archive_bytes_ == 0) return;
    const auto read = static_cast<std::uint64_t>(std::max<off_t>(::lseek(fd_, 0, SEEK_CUR), 0));
    const int now = static_cast<int>(std::min<std::uint64_t>(100, read * 100 / archive_bytes_));
    if (now <= told_) return;
    told_ = now;
    on_progress_(static_cast<double>(now));
  }

  core::Status fail(::archive* a, const std::string& why = {}) {
    const char* msg = a ? archive_error_string(a) : nullptr;
    std::string text = why.empty() ? std::string(msg ? msg : "unknown error") : why;
    if (a && is_out_of_space(archive_errno(a))) text = std::string(kDiskFullError);
    ::close(fd_);
    out_.reset();  // the writer's pending folder updates come before the removal
    for (auto it = written_.rbegin(); it != written_.rend(); ++it) {
      std::error_code ignored;
      fs::remove_all(*it, ignored);  // removes a link itself, never what it points to
    }
    return core::err("Failed to extract archive: " + text);
  }

  int fd_;
  const ExtractLimits& limits_;
  const std::function<void(double percent)>& on_progress_;
  std::uint64_t archive_bytes_;
  std::string too_large_;
  std::unique_ptr<::archive, decltype(&archive_read_free)> in_{archive_read_new(), archive_read_free};
  std::unique_ptr<::archive, decltype(&archive_write_free)> out_{archive_write_disk_new(), archive_write_free};
  fs::path root_;
  std::vector<fs::path> written_;
  std::uint64_t unpacked_ = 0;
  int told_ = 0;
};

}  // namespace

core::Status extract_tar_bz2(const fs::path& archive, const fs::path& dest, const ExtractLimits& limits,
                             const std::function<void(double percent)>& on_progress) {
  const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return core::err("Failed to open archive: " + errno_text(errno));
  return Unpacking(fd, archive, limits, on_progress).run(dest);
}

void flatten_extracted_dir(const fs::path& dest, const std::vector<std::string>& required) {
  std::error_code ec;
  fs::directory_iterator it(dest, ec);
  if (ec || required.empty()) return;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    std::error_code e2;
    // A link to a folder is not a subfolder: lifting "its" entries would move
    // whatever the link points to.
    const auto st = it->symlink_status(e2);
    if (e2 || !fs::is_directory(st)) continue;
    const fs::path sub = it->path();
    const bool holds = std::any_of(required.begin(), required.end(), [&](const std::string& name) {
      std::error_code e3;
      return fs::exists(fs::symlink_status(sub / name, e3));
    });
    if (!holds) continue;
    std::vector<fs::path> entries;
    for (fs::directory_iterator s(sub, e2), send; !e2 && s != send; s.increment(e2)) entries.push_back(s->path());
    for (const auto& p : entries) {
      std::error_code e3;
      const fs::path to = dest / p.filename();
      if (!fs::exists(fs::symlink_status(to, e3))) fs::rename(p, to, e3);
    }
    fs::remove_all(sub, e2);
    return;
  }
}

namespace {

// The progress event of a package, or of one of its files.
json downloading_event(const SherpaModelInfo& info, const Progress& p, double percent, const std::string* file) {
  json e{{"bytesPerSecond", p.bytes_per_second()},
         {"downloaded", p.on_disk},
         {"engine", "sherpa"},
         {"etaSeconds", p.eta()},
         {"modelId", info.id},
         {"percent", percent},
         {"status", "downloading"},
         {"total", p.total}};
  if (file) e["fileName"] = *file;
  return e;
}

// The "stalled" event of a package: the speed is no longer known.
json stalled_event(const SherpaModelInfo& info, const Progress& p, double percent, const std::string* file) {
  json e{{"bytesPerSecond", 0}, {"downloaded", p.on_disk}, {"engine", "sherpa"},  {"etaSeconds", nullptr},
         {"modelId", info.id},  {"percent", percent},      {"status", "stalled"}, {"total", p.total}};
  if (file) e["fileName"] = *file;
  return e;
}

// Moves the fetched archive to its name, copying where a rename cannot.
core::Status finish_archive(const fs::path& temp, const fs::path& archive) {
  std::error_code ec;
  fs::create_directories(archive.parent_path(), ec);
  if (ec) return core::err("Failed to create archive parent dir: " + ec.message());
  fs::rename(temp, archive, ec);
  if (ec) {
    core::diag::eprintln("rename failed (" + ec.message() + "), trying copy fallback");
    std::error_code copy_ec;
    fs::copy_file(temp, archive, fs::copy_options::overwrite_existing, copy_ec);
    if (copy_ec) {
      return core::err("Failed to finalize archive: rename=" + ec.message() + ", copy=" + copy_ec.message());
    }
    fs::remove(temp, copy_ec);
  }
  return core::ok_status();
}

// Unpacks a package's archive into its folder and removes the archive; a
// package unpacked one folder deep is lifted into place.
core::Result<std::string> unpack_archive(const ModelStore& store, const SherpaModelInfo& info, const fs::path& archive,
                                         const fs::path& dir, std::uint64_t listed) {
  std::error_code ec;
  auto extracting = [&](double unpacked) {
    emit(store, json{{"engine", "sherpa"},
                     {"modelId", info.id},
                     {"percent", 99.0},
                     {"status", "extracting"},
                     {"unpackPercent", unpacked}});
  };
  extracting(0.0);
  // The listed size is approximate and may lie well below the real one. Model
  // files compress little, so the archive's own size bounds what it may
  // unpack as well; a few hundred bytes that unpack to gigabytes do not pass.
  std::uint64_t archive_bytes = fs::file_size(archive, ec);
  if (ec) archive_bytes = 0;
  ExtractLimits limits = store.extract_limits;
  limits.max_bytes = store.ceiling(std::max(listed, archive_bytes));
  auto unpacked = extract_tar_bz2(archive, dir, limits, extracting);
  // The archive is of no more use whether it unpacked or not: a new download
  // fetches it again.
  fs::remove(archive, ec);
  PARLEVO_TRY(unpacked);
  if (!is_sherpa_model_ready(dir, info)) {
    flatten_extracted_dir(dir, info.required_files);
    if (!is_sherpa_model_ready(dir, info)) {
      std::vector<std::string> missing;
      for (const auto& name : info.required_files) {
        if (!fs::is_regular_file(fs::symlink_status(dir / name, ec))) missing.push_back(name);
      }
      return core::err("Model extraction incomplete. Missing files: " + quoted_list(missing));
    }
  }
  return path_text(dir);
}

core::Result<std::string> download_archive(const ModelStore& store, const SherpaModelInfo& info, const fs::path& root,
                                           const fs::path& dir, FetchControl& ctl) {
  const std::string& url = info.download_urls.front();
  const fs::path archive = archive_path(root, info.id);
  const fs::path temp = temp_path_beside(archive);
  const std::uint64_t listed = std::uint64_t{info.size_mb} << 20;
  // The archive and what it unpacks to lie side by side until it is removed.
  PARLEVO_TRY(check_free_space(store.free_space, root, 2 * listed - std::min(listed, size_on_disk(temp))));
  emit(store, json{{"downloaded", 0},
                   {"engine", "sherpa"},
                   {"modelId", info.id},
                   {"percent", 0.0},
                   {"status", "downloading"},
                   {"total", 0}});
  const Texts texts{
      "Network error: ",         "Bad HTTP status: ", "Failed to create temp file: ", "Download stream error: ",
      "Failed to write chunk: ", "Failed to flush: ", "Download incomplete: ",        "Download checksum mismatch: ",
      "Download too large: "};
  auto percent_of = [](const Progress& p) {
    return p.total == 0 ? 0.0 : std::min(99.0, static_cast<double>(p.on_disk) / static_cast<double>(p.total) * 100.0);
  };
  auto progress = [&](const Progress& p) {
    if (p.on_disk % kSherpaEventStep >= p.chunk) return;
    emit(store, downloading_event(info, p, percent_of(p), nullptr));
  };
  ctl.on_stall = [&](const Progress& p) { emit(store, stalled_event(info, p, percent_of(p), nullptr)); };
  PARLEVO_TRY(fetch_with_retries(store, url, temp, texts, progress, listed, ctl, archive.filename().string()));
  PARLEVO_TRY(finish_archive(temp, archive));
  return unpack_archive(store, info, archive, dir, listed);
}

// The failure texts of one file of a package fetched file by file.
Texts package_file_texts(const std::string& file) {
  return Texts{"Network error while downloading " + file + ": ",
               "Bad HTTP status while downloading " + file + ": ",
               "Failed to create temp file for " + file + ": ",
               "Download stream error for " + file + ": ",
               "Failed to write " + file + ": ",
               "Failed to flush " + file + ": ",
               "Download incomplete for " + file + ": ",
               "Download checksum mismatch for " + file + ": ",
               "Download too large for " + file + ": "};
}

core::Result<std::string> download_sherpa_model_files(const ModelStore& store, const SherpaModelInfo& info,
                                                      const fs::path& dir, FetchControl& ctl) {
  const auto& urls = info.download_urls;
  const auto& files = info.required_files;
  if (urls.size() != files.size()) {
    return core::err("Direct model download requires one URL per required file. Got " + std::to_string(urls.size()) +
                     " URLs for " + std::to_string(files.size()) + " files.");
  }
  const std::uint64_t listed = std::uint64_t{info.size_mb} << 20;
  // What is already there counts towards the package, present files and partials alike.
  std::uint64_t done = 0;
  std::uint64_t partials = 0;
  for (const auto& file : files) {
    done += present(dir / file) ? size_on_disk(dir / file) : 0;
    partials += size_on_disk(temp_path_for(dir / file));
  }
  PARLEVO_TRY(check_free_space(store.free_space, dir, listed - std::min(listed, done + partials)));
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& file = files[i];
    const fs::path target = dir / file;
    if (present(target)) continue;
    const Texts texts = package_file_texts(file);
    auto progress = [&](const Progress& p) {
      if (p.on_disk % kSherpaEventStep >= p.chunk) return;
      emit(store, downloading_event(info, p, package_percent(done, p.on_disk, p.total, listed), &file));
    };
    ctl.on_stall = [&](const Progress& p) {
      emit(store, stalled_event(info, p, package_percent(done, p.on_disk, p.total, listed), &file));
    };
    const fs::path temp = temp_path_for(target);
    auto start_event = [&] {
      Progress on_disk;
      on_disk.on_disk = size_on_disk(temp);
      emit(store, json{{"engine", "sherpa"},
                       {"fileName", file},
                       {"modelId", info.id},
                       {"percent", package_percent(done, on_disk.on_disk, 0, listed)},
                       {"status", "downloading"}});
    };
    PARLEVO_TRY(fetch_with_retries(store, urls[i], temp, texts, progress, listed, ctl, file, start_event));
    std::error_code ec;
    fs::rename(temp, target, ec);
    if (ec) return core::err("Failed to finalize " + file + ": " + ec.message());
    done += size_on_disk(target);
  }
  if (!is_sherpa_model_ready(dir, info)) {
    return core::err("Model download incomplete. Expected files: " + quoted_list(files));
  }
  return path_text(dir);
}

}  // namespace

core::Result<std::string> download_sherpa_model(const ModelStore& store, std::string_view id) {
  auto info = get_sherpa_model_info(id);
  if (!info) return core::err("Unknown Local AI package.");
  auto root = PARLEVO_TRY(get_sherpa_models_dir(store));
  const fs::path dir = root / info->id;
  auto turn = take_download_turn(path_text(dir));
  if (is_sherpa_model_ready(dir, *info)) return path_text(dir);
  if (auto made = core::fs::ensure_dir(dir, 0700); !made) {
    return core::err("Failed to create Local AI package directory: " + made.error().message);
  }
  // Nothing is written through a link in the package folder's place.
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(dir, ec))) {
    return core::err("Failed to create Local AI package directory: " + path_text(dir) + " is a link");
  }
  if (info->download_urls.empty()) return core::err("No download URL for model");
  CancelFlag cancel(info->id);
  FetchControl ctl;
  ctl.cancelled = cancel.get();
  auto done = is_archive_url(info->download_urls.front()) ? download_archive(store, *info, root, dir, ctl)
                                                          : download_sherpa_model_files(store, *info, dir, ctl);
  if (!done.ok()) {
    // A cancelled package leaves nothing behind; the user starts it anew.
    if (cancel.get()->load()) fs::remove_all(dir, ec);
    return done;
  }
  emit(store, json{{"completed", true},
                   {"engine", "sherpa"},
                   {"modelId", info->id},
                   {"percent", 100.0},
                   {"status", "completed"}});
  return done;
}

}  // namespace parlevo::ai
