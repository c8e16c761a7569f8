// The local model store: the whisper model file, the speech package folders,
// their downloads with progress events, unpacking and the install checks.
//
// Folders: <application data folder>/models holds "ggml-<type>.bin";
// <application data folder>/sherpa-models holds one folder per package id.
// Downloads are written as "<name>.downloading" (extension replaced) beside
// the target and renamed over it when complete and checked. A download that
// breaks off keeps its temporary file and the next attempt (or call) asks for
// the rest with a Range request. Downloads of one model or package take turns.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/sherpa_catalog.h"
#include "core/result.h"
#include "platform/linux/http/download.h"

namespace parlevo::core {
class EventSink;
}
namespace parlevo::ai {
struct TranslationService;
}

namespace parlevo::ai {

// The HTTP settings of model downloads: connect within 15 s; an attempt ends
// after 30 s without a byte, never while bytes arrive.
platform::http::ClientOptions download_client_options();

// The free bytes of the file system holding `dir`, or nothing when unknown.
std::optional<std::uint64_t> disk_free_bytes(const std::filesystem::path& dir);
using FreeSpace = std::optional<std::uint64_t> (*)(const std::filesystem::path& dir);

// The failure of a download whose write ran out of room; the partial is removed
// with it, so retrying or another source cannot mend it.
inline constexpr std::string_view kDiskFullError = "LOCAL_AI_DISK_FULL";
// The failure of a download cancel_download stopped.
inline constexpr std::string_view kCancelledError = "LOCAL_AI_DOWNLOAD_CANCELLED";
// Whether a write's errno says the disk (or a quota, or a file-size limit) is full.
bool is_out_of_space(int errno_value);

// Asks the running download of package `id` to stop; false when none runs.
// The download then fails with "LOCAL_AI_DOWNLOAD_CANCELLED" and leaves
// nothing of the package behind.
bool cancel_download(std::string_view id);

// Whether the running download of `id` was asked to stop.
bool download_cancelled(std::string_view id);

// A download cancel_download can stop, under its id for as long as it lives.
class CancelFlag {
 public:
  explicit CancelFlag(std::string id);
  ~CancelFlag();
  CancelFlag(const CancelFlag&) = delete;
  CancelFlag& operator=(const CancelFlag&) = delete;
  const std::atomic<bool>* get() const { return flag_.get(); }
  bool cancelled() const { return flag_->load(); }

 private:
  std::string id_;
  std::shared_ptr<std::atomic<bool>> flag_;
};

// Refuses a download the disk cannot take: `needed` bytes more than the file
// system of `dir` has free. The text names the room needed in whole MB:
// "LOCAL_AI_DOWNLOAD_NO_SPACE: <n> MB".
core::Status check_free_space(FreeSpace free_space, const std::filesystem::path& dir, std::uint64_t needed);

// A package's progress by bytes: `done` bytes in its finished files plus
// `on_disk` of the one being fetched (of `total`, 0 while unknown), against its
// `listed` size or the bytes known so far when they pass it. At most 99 until
// the package is complete.
double package_percent(std::uint64_t done, std::uint64_t on_disk, std::uint64_t total, std::uint64_t listed);

// What an unpacking may write: `max_bytes` in all, `max_entries` entries and
// `max_entry_bytes` in any one file.
struct ExtractLimits {
  ExtractLimits(std::uint64_t bytes = std::uint64_t{8} << 30) : max_bytes(bytes) {}  // NOLINT: implicit
  std::uint64_t max_bytes;
  std::uint64_t max_entries = 10'000;
  std::uint64_t max_entry_bytes = std::uint64_t{4} << 30;
};

// SHA-256 digests (lower-case hex) by download address.
using DigestTable = std::map<std::string, std::string, std::less<>>;
// Lines "<64 hex digits> <address>"; blank lines and "#" comments are skipped.
core::Result<DigestTable> parse_digest_table(std::string_view text);
// The build's table (config/models/sha256.txt).
const DigestTable& known_digests();
// The SHA-256 of a file's contents, lower-case hex.
core::Result<std::string> sha256_file(const std::filesystem::path& path);

// Downloads of one target (keyed by its path) take turns: hold the lock for the
// whole download, and the second caller then finds the target installed.
std::unique_lock<std::mutex> take_download_turn(const std::string& key);

// The most a download or an unpacking may write for something listed at
// `listed_bytes`: four times that, and never more than 8 GiB.
std::uint64_t size_ceiling(std::uint64_t listed_bytes);
using SizeCeiling = std::uint64_t (*)(std::uint64_t listed_bytes);

// What the store works with.
struct ModelStore {
  std::filesystem::path data_dir;     // the application data folder
  core::EventSink* events = nullptr;  // "model-download-progress"; null drops them
  platform::http::RetryWait* retry_wait = &platform::http::SleepingRetryWait::instance();
  platform::http::ClientOptions client = download_client_options();
  // A download listed here must match its digest; others are checked by size.
  DigestTable digests = known_digests();
  SizeCeiling ceiling = size_ceiling;  // tests lower it to meet it with small files
  FreeSpace free_space = disk_free_bytes;
  // Entry limits of an unpacking; its byte limit comes from `ceiling`.
  ExtractLimits extract_limits{};
  // The on-device translator the preparation starts; none: the program's own.
  std::shared_ptr<const TranslationService> translation;
  // Where the translation pack's hub files are fetched from in place of the
  // hub's own host (a loopback server); empty: the hub itself.
  std::string translation_hub;
};

// The store of this program: its data folder and the windows' events.
ModelStore app_model_store(core::EventSink& events);

// "<data>/models" and "<data>/sherpa-models", created when missing; they and
// the data folder are private to the user (0700).
core::Result<std::filesystem::path> get_models_dir(const ModelStore& store);
core::Result<std::filesystem::path> get_sherpa_models_dir(const ModelStore& store);

// "tiny", "base" or "small" (see the table in the .cpp).
std::string normalize_whisper_model_type(std::string_view model_type);
// The listed size of a whisper model file in MB: 75 (tiny), 148 (base), 488 (small).
std::uint32_t whisper_model_size_mb(std::string_view model_type);

// Whether "ggml-<type>.bin" is in the models folder as a regular file (a link
// is not followed); an empty file counts as absent.
bool check_local_model_exists(const ModelStore& store, std::string_view model_type);
// Removes "ggml-<type>.bin"; a missing file is success.
core::Status delete_model(const ModelStore& store, std::string_view model_type);
// Downloads "ggml-<type>.bin" unless present; answers its path. Other sizes are
// removed once the new file is in place.
core::Result<std::string> download_model(const ModelStore& store, std::string_view model_type);

struct SherpaModelStatus {
  SherpaModelInfo info;
  bool downloaded = false;
};
// {info, downloaded}.
nlohmann::ordered_json to_json(const SherpaModelStatus& status);

// A catalogue id whose folder exists and passes the readiness test.
bool check_sherpa_model_exists(const ModelStore& store, std::string_view id);
// Every catalogue entry with its install state, in catalogue order.
std::vector<SherpaModelStatus> list_sherpa_models(const ModelStore& store);
// Removes the package folder named `id` and an archive a broken-off download
// left beside it. An id that is not one folder name ("", ".", "..", a
// separator, a NUL) removes nothing and succeeds, as does a folder that is not
// there.
core::Status delete_sherpa_model(const ModelStore& store, std::string_view id);
// Installs the package `id` unless installed; answers its folder. Refuses a
// download the disk has no room for ("LOCAL_AI_DOWNLOAD_NO_SPACE: <n> MB",
// twice the listed size for an archive, which is unpacked beside itself);
// every file, archives included, gets three attempts that continue what the
// one before left; a write that fails for space removes the partial and fails
// with "LOCAL_AI_DISK_FULL". The archive is removed once unpacked or not.
core::Result<std::string> download_sherpa_model(const ModelStore& store, std::string_view id);

// Ends with ".tar.bz2", ".tar.gz", ".tgz" or ".zip".
bool is_archive_url(std::string_view url);

// Unpacks a bzip2-compressed tar archive into `dest`. A package holds folders
// and regular files only: a symbolic or hard link, a device or any other kind
// of entry fails the unpacking, as does an entry that would land outside
// `dest` (a "..", an absolute path, a path through a link already on disk) or
// more than the limits allow ("LOCAL_AI_ARCHIVE_TOO_MANY_ENTRIES",
// "LOCAL_AI_ARCHIVE_ENTRY_TOO_LARGE", or too many bytes in all). On a failure
// every entry it wrote is removed again. `on_progress` hears the share of the
// archive read, at each whole percent.
core::Status extract_tar_bz2(const std::filesystem::path& archive, const std::filesystem::path& dest,
                             const ExtractLimits& limits, const std::function<void(double percent)>& on_progress = {});

// Lifts the first subfolder of `dest` (a real folder, never a link to one)
// that directly holds one of `required` into `dest` (entries whose name is
// already taken stay). Never fails; moves entries, never what they point to.
void flatten_extracted_dir(const std::filesystem::path& dest, const std::vector<std::string>& required);

}  // namespace parlevo::ai
