/*
 * Fetches an update manifest and a package over HTTP, verifies the package and swaps it in for the
 * program file. get does both transfers through libcurl, with on_data gathering the body under a
 * size limit and reporting progress. updater_service exposes this as commands that share one Kept:
 * check stores the release, a download command uses it and stores the package, and install needs
 * that package. Kept's lock is not held during network or file work.
 */
#include "platform/linux/updater/updater.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/diag.h"
#include "core/fs.h"
#include "platform/linux/updater/minisign.h"

namespace parlevo::platform::updater {

namespace fs = std::filesystem;
using app_config::updater::Release;

namespace {

constexpr std::size_t kMaxManifest = 1 << 20;
constexpr std::size_t kMaxPackage = std::size_t(1) << 30;

// State of one request, handed to on_data through CURLOPT_WRITEDATA. It can live on get's stack
// because curl_easy_perform returns only when the transfer is over.
struct Fetch {
  std::string body;
  std::size_t limit = 0;
  const Progress* progress = nullptr;
  bool started = false;
  CURL* curl = nullptr;
};

// Reports the start at most once. The length comes from the response headers, so this must not run
// before they arrive; curl gives -1 for an unknown length, which is passed on as nullopt.
void announce_start(Fetch* f) {
  if (f->started) return;
  f->started = true;
  if (!f->progress || !f->progress->started) return;
  curl_off_t length = -1;
  curl_easy_getinfo(f->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  f->progress->started(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt);
}

size_t on_data(char* data, size_t size, size_t n, void* user) {
  auto* f = static_cast<Fetch*>(user);
  std::size_t bytes = size * n;
  // Returning a count other than the one given makes curl abort with CURLE_WRITE_ERROR. The test
  // comes before the append, so the body never grows beyond the limit.
  if (f->body.size() + bytes > f->limit) return 0;
  announce_start(f);
  f->body.append(data, bytes);
  if (f->progress && f->progress->chunk) f->progress->chunk(bytes);
  return bytes;
}

struct Response {
  long status = 0;
  std::string body;
};

core::Result<Response> get(const std::string& url, std::size_t limit, const Progress* progress,
                           const std::string& user_agent) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return core::err("failed to start an HTTP request");
  Fetch f;
  f.limit = limit;
  f.progress = progress;
  f.curl = curl.get();
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect may lead only to https, even when the first address was http.
  curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 30L);
  // No limit is set on the total time, which could cut off a large package on a slow line; instead
  // the transfer ends once it stays below 1 byte per second for 60 seconds.
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &f);
  CURLcode rc = curl_easy_perform(curl.get());
  if (rc != CURLE_OK) {
    // A refusal by on_data arrives here as a write error. It is reported as too large if at least
    // half the limit had been gathered, 524288 bytes for a manifest; otherwise curl's own text is
    // used.
    if (rc == CURLE_WRITE_ERROR && f.body.size() >= limit / 2) return core::err("the download is too large");
    return core::err(std::string("request failed: ") + curl_easy_strerror(rc));
  }
  Response r;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &r.status);
  // With an empty body on_data may not have run, so the start is reported here; after a body this
  // does nothing.
  if (r.status >= 200 && r.status < 300) announce_start(&f);
  r.body = std::move(f.body);
  return r;
}

}  // namespace

Updater::Updater(app_config::UpdaterConfig config, std::string current_version, fs::path install_path)
    : config_(std::move(config)),
      current_version_(std::move(current_version)),
      install_path_(std::move(install_path)) {}

core::Result<std::optional<Release>> Updater::check() {
  auto running = app_config::parse_version(current_version_);
  if (!running) return core::err("the running version " + current_version_ + " is not a semantic version");
  if (config_.endpoints.empty()) return core::err("no update endpoint is configured");
  std::string last_error;
  // Endpoints are tried in order. A failed request or a status outside 2xx moves on to the next,
  // while a 204, or a manifest with no newer version, ends the check with no release. If none
  // answers, the error is that of the last endpoint tried.
  for (const auto& endpoint : config_.endpoints) {
    std::string url = app_config::updater::fill_endpoint(endpoint, config_.target, config_.arch, current_version_);
    auto fetched = get(url, kMaxManifest, nullptr, "parlevo/" + current_version_);
    if (!fetched) {
      last_error = fetched.error();
      continue;
    }
    auto& r = *fetched;
    if (r.status == 204) {
      core::diag::log("updater", "update endpoint returned 204 No Content");
      return std::optional<Release>();
    }
    if (r.status < 200 || r.status >= 300) {
      last_error = "update endpoint did not respond with a successful status code";
      core::diag::log("updater", last_error);
      continue;
    }
    auto release = PARLEVO_TRY(app_config::updater::read_manifest(r.body, config_.target, config_.arch));
    if (!app_config::updater::is_newer(release.version, *running)) return std::optional<Release>();
    return std::optional<Release>(release);
  }
  return core::err(last_error);
}

core::Result<std::string> Updater::download(const Release& release, const Progress& progress) {
  // Without a key nothing can be verified, so nothing is fetched at all.
  if (!app_config::updater::has_signing_key(config_)) return core::err("no update signing key is configured");
  auto key = minisign::parse_public_key(config_.pubkey);
  if (!key) return core::err("invalid update signing key: " + key.error());
  auto fetched = get(release.url, kMaxPackage, &progress, "parlevo/" + current_version_);
  if (!fetched) return core::err("download failed: " + fetched.error());
  auto& r = *fetched;
  if (r.status < 200 || r.status >= 300) return core::err("download failed with status " + std::to_string(r.status));
  if (auto verified = minisign::verify(r.body, release.signature, *key); !verified) {
    return core::err("signature verification failed: " + verified.error());
  }
  return std::move(r.body);
}

core::Status Updater::install(const std::string& package) {
  std::error_code ec;
  // Only canonical can set ec, so a configured path passes the next test. Resolving the link gives
  // the real file of the running program.
  fs::path target = install_path_.empty() ? fs::canonical("/proc/self/exe", ec) : install_path_;
  if (ec) return core::err("failed to find the installed program: " + ec.message());
  if (auto written = core::fs::write_file_atomic(target, package, 0755); !written)
    return core::err("failed to install the update at " + target.string() + ": " + written.error().message);
  return core::ok_status();
}

namespace {

// The release the last check found, and its downloaded package.
struct Kept {
  std::mutex mu;
  std::optional<Release> release;
  std::optional<std::string> package;
};

// Looks for a release; keeps what it found (forgetting an earlier download)
// and answers it, or nothing when the program is up to date.
commands::Reply check_for_update(Updater& updater, Kept& kept) {
  using commands::Reply;
  auto found = updater.check();
  if (!found) return Reply::error(found.error());
  auto& release = *found;
  // Taken after the network call. A check that finds nothing newer clears the release too, so a
  // later download answers an error; a failed check has returned above and leaves both fields as
  // they were.
  std::lock_guard lock(kept.mu);
  kept.release = release;
  kept.package.reset();
  if (!release) return Reply();
  return Reply(
      nlohmann::json{{"version", release->version},
                     {"currentVersion", updater.current_version()},
                     {"date", release->pub_date.empty() ? nlohmann::json() : nlohmann::json(release->pub_date)},
                     {"body", release->notes}});
}

}  // namespace

ipc::ServiceFn updater_service(Updater& updater, ipc::EventBus& bus) {
  // Shared, so that copies of the returned function use the same state. `updater` and `bus` are
  // held by reference and must outlive it.
  auto kept = std::make_shared<Kept>();
  return [&updater, &bus, kept](std::string_view command, const nlohmann::json&,
                                const ipc::Caller& caller) -> std::optional<commands::Reply> {
    using commands::Reply;
    if (command == "check") return check_for_update(updater, *kept);
    if (command != "download" && command != "install" && command != "download_and_install") return std::nullopt;
    std::optional<Release> release;
    {
      std::lock_guard lock(kept->mu);
      release = kept->release;
    }
    if (!release) return Reply::error("no update has been found");
    std::string window = caller.window;
    auto progress_event = [&bus, window](nlohmann::json payload) {
      bus.emit_to(window, "updater://download-progress", payload);
    };
    if (command == "download" || command == "download_and_install") {
      Progress progress{
          [&](std::optional<std::uint64_t> length) {
            progress_event({{"event", "Started"},
                            {"data", {{"contentLength", length ? nlohmann::json(*length) : nlohmann::json()}}}});
          },
          [&](std::uint64_t n) {
            progress_event({{"event", "Progress"}, {"data", {{"chunkLength", n}}}});
          }};
      auto got = updater.download(*release, progress);
      if (!got) return Reply::error(got.error());
      // Sent only after the signature check has passed; a failed download ends without this event.
      progress_event({{"event", "Finished"}});
      // This guard ends with the enclosing block, so download_and_install can lock the same
      // non-recursive mutex again below.
      std::lock_guard lock(kept->mu);
      kept->package = std::move(got).value();
      if (command == "download") return Reply();
    }
    std::string package;
    {
      std::lock_guard lock(kept->mu);
      if (!kept->package) return Reply::error("the update has not been downloaded");
      package = *kept->package;
    }
    if (auto installed = updater.install(package); !installed) return Reply::error(installed.error());
    return Reply();
  };
}

}  // namespace parlevo::platform::updater
