/*
 * Decides whether a text needs translating, runs it through an engine loaded on demand, and
 * downloads the model pack that engine reads. The pack table drives both halves: the existence
 * check, folder paths and status read it, and so do the downloads, through their byte totals,
 * event ids and size ceiling. A translation passes language checks first, then engine loading,
 * then the blocking translate call. A download walks a list of sources, and each attempt feeds
 * HTTP callbacks into a FileTransfer that writes a temporary file. That file is shared between
 * attempts, so a later source can resume it, and it gets its final name only after the size and
 * digest checks that apply.
 */
#include "ai/local_translation.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <nlohmann/json.hpp>
#include <system_error>

#include "ai/model_sources.h"
#include "core/events.h"
#include "core/fs.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/unicode.h"

namespace parlevo::ai {
namespace {

namespace fs = std::filesystem;

namespace http = platform::http;
using nlohmann::json;

// The default mirror's path on the download server; the server, the hub host
// and the converted model's hub account come from config/models.
constexpr std::string_view kMirrorPath = "/downloads/models/translation";
constexpr std::string_view kConvertedRepository = PARLEVO_TRANSLATION_HUB_ACCOUNT "/nllb-200-distilled-600M-ct2-int8";
constexpr std::string_view kOnnxRepository = PARLEVO_TRANSLATION_ONNX_HUB_ACCOUNT "/nllb-200-distilled-600M";
constexpr std::string_view kTokenizerRepository = "facebook/nllb-200-distilled-600M";
constexpr const char* kProgressEvent = "model-download-progress";
// 1 MiB. Progress events and the slow-mirror test run only when a chunk crosses a multiple of
// this, not on each chunk.
constexpr std::uint64_t kEventStep = 1 << 20;
// The mirror is given up for the next source when, after 2 MiB and 8 s, it
// delivers less than 384 KiB/s.
constexpr std::string_view kFirstMirror = "parlevo";
constexpr std::uint64_t kSlowMirrorBytes = 2 * 1024 * 1024;
constexpr double kSlowMirrorSeconds = 8.0;
constexpr std::uint64_t kSlowMirrorRate = 384 * 1024;

// Lets callers join with a single "/". A text made only of slashes becomes empty.
std::string without_trailing_slashes(std::string_view s) {
  while (s.ends_with('/')) s.remove_suffix(1);
  return std::string(s);
}

// `file` may carry a subfolder: the ONNX graphs are addressed as "onnx/<name>" although the pack
// stores them without it.
std::string hub(std::string_view repository, std::string_view file) {
  return without_trailing_slashes(PARLEVO_MODEL_HUB_HOST) + "/" + std::string(repository) + "/resolve/main/" +
         std::string(file);
}

// Trimmed, lower-cased, "-" and "_" as "+".
std::string folded(std::string_view text) {
  // For example " vi_VN " becomes "vi+vn", so the comparisons that follow need only one separator
  // and one case.
  std::string s = core::unicode::to_lower(core::unicode::trim(text));
  std::replace(s.begin(), s.end(), '-', '+');
  std::replace(s.begin(), s.end(), '_', '+');
  return s;
}

// Expects text already passed through folded(); "VI-en" matches only after it has become "vi+en".
bool is_mixed_vi_en(const std::string& f) { return f == "vi+en" || f == "en+vi" || f == "vi,en" || f == "en,vi"; }

// Runs one blocking step; an exception out of it is the step failing, reported
// with `prefix`.
template <typename F>
auto run_step(const char* prefix, F&& step) -> decltype(step()) {
  // The step must return a core::Result, because the error made in the handler has to convert to
  // the step's own return type. Only exceptions derived from std::exception are turned into
  // errors; anything else passes through.
  try {
    return step();
  } catch (const std::exception& e) {  // the step's root: what escapes the engine slot (its translator) ends it
    return core::err(std::string(prefix) + e.what());
  }
}

}  // namespace

// Both tables are function-local statics, built once on the first call whichever backend is asked
// for, and they last until the program ends, so references and views into them stay valid. The
// ONNX table copies entries 3 to 7 of the CTranslate2 one, so `ct2` must be defined first and its
// tokenizer files must keep those positions.
const TranslationPack& translation_pack(TranslatorBackend backend) {
  // The tokenizer's files, the same for both translators.
  auto tokenizer = [](std::string_view name, std::string_view relative, std::uint64_t size) {
    // The `false` marks a file of the tokenizer folder. `name` serves both as the local file name
    // and as the path in the tokenizer repository.
    return TranslationPackFile{name, relative, hub(kTokenizerRepository, name), false, size};
  };
  // The CTranslate2 conversion's model files are not listed with sizes.
  static const TranslationPack ct2 = {
      "nllb-200-distilled-600M-ct2-int8",
      630,
      {{
          {"config.json", "nllb-200-distilled-600M-ct2-int8/config.json", hub(kConvertedRepository, "config.json"),
           true, 0},
          {"model.bin", "nllb-200-distilled-600M-ct2-int8/model.bin", hub(kConvertedRepository, "model.bin"), true, 0},
          {"shared_vocabulary.json", "nllb-200-distilled-600M-ct2-int8/shared_vocabulary.json",
           hub(kConvertedRepository, "shared_vocabulary.json"), true, 0},
          tokenizer("config.json", "nllb-200-distilled-600M-tokenizer/config.json", 1'000),
          tokenizer("sentencepiece.bpe.model", "nllb-200-distilled-600M-tokenizer/sentencepiece.bpe.model", 4'852'054),
          tokenizer("special_tokens_map.json", "nllb-200-distilled-600M-tokenizer/special_tokens_map.json", 3'500),
          tokenizer("tokenizer.json", "nllb-200-distilled-600M-tokenizer/tokenizer.json", 17'331'176),
          tokenizer("tokenizer_config.json", "nllb-200-distilled-600M-tokenizer/tokenizer_config.json", 3'600),
      }}};
  // The community ONNX export keeps its graphs in an onnx/ folder; the pack
  // keeps them beside the model's config.json.
  static const TranslationPack onnx = {
      "nllb-200-distilled-600M-onnx-int8",
      1180,
      {{
          {"config.json", "nllb-200-distilled-600M-onnx-int8/config.json", hub(kOnnxRepository, "config.json"), true,
           1'000},
          {"encoder_model_quantized.onnx", "nllb-200-distilled-600M-onnx-int8/encoder_model_quantized.onnx",
           hub(kOnnxRepository, "onnx/encoder_model_quantized.onnx"), true, 419'000'000},
          {"decoder_model_merged_quantized.onnx",
           "nllb-200-distilled-600M-onnx-int8/decoder_model_merged_quantized.onnx",
           hub(kOnnxRepository, "onnx/decoder_model_merged_quantized.onnx"), true, 733'000'000},
          ct2.files[3],
          ct2.files[4],
          ct2.files[5],
          ct2.files[6],
          ct2.files[7],
      }}};
  // Any backend other than CTranslate2 gets the ONNX pack.
  return backend == TranslatorBackend::CTranslate2 ? ct2 : onnx;
}

const std::array<TranslationPackFile, 8>& translation_pack_files() { return translation_pack().files; }

// Reduces a language tag to its base: "pt-BR" folds to "pt+br" and gives "pt", and "en,fr" gives
// "en". Mixed Vietnamese and English counts as "vi" in either order, so "en+vi" does not become
// "en". Blank input gives an empty string.
std::string normalize_language_code(std::string_view text) {
  const std::string f = folded(text);
  if (is_mixed_vi_en(f)) return "vi";
  std::string_view base = std::string_view(f).substr(0, f.find('+'));
  base = base.substr(0, base.find(','));
  return std::string(core::unicode::trim(base));
}

bool should_translate(std::string_view source, std::string_view target) {
  // Tested before normalizing, which would turn a mixed source into "vi" and make "vi+en" to "en"
  // look like a real pair. Only the source is tested: a mixed target simply counts as "vi".
  if (is_mixed_vi_en(folded(source))) return false;
  const std::string s = normalize_language_code(source);
  const std::string t = normalize_language_code(target);
  // An unknown or automatic language on either side means no translation, not an error.
  if (s.empty() || s == "auto" || t.empty() || t == "auto") return false;
  // Regional variants compare equal here, so "en-US" to "en-GB" is not translated.
  return s != t;
}

core::Result<fs::path> translation_cache_dir() {
  const fs::path home = core::paths::home_dir();
  // Without this check an empty home would give a path relative to the working directory.
  if (home.empty()) return core::err("Không xác định được thư mục home.");
  return home / ".cache" / "parlevo" / "translation";
}

core::Result<fs::path> translation_model_dir() {
  auto dir = translation_cache_dir();
  if (!dir) return dir;
  return *dir / std::string(translation_pack().model_id);
}

core::Result<fs::path> translation_tokenizer_dir() {
  auto dir = translation_cache_dir();
  if (!dir) return dir;
  return *dir / std::string(kTranslationTokenizerFolder);
}

// Text for display: when the home folder is unknown it falls back to a literal "~", which the file
// functions do not expand. Code that opens files uses translation_model_dir() instead.
std::string default_model_path_string() {
  auto dir = translation_model_dir();
  return dir ? core::text::utf8_lossy(dir->string())
             : "~/.cache/parlevo/translation/" + std::string(translation_pack().model_id);
}

std::string default_tokenizer_path_string() {
  auto dir = translation_tokenizer_dir();
  return dir ? core::text::utf8_lossy(dir->string()) : "~/.cache/parlevo/translation/nllb-200-distilled-600M-tokenizer";
}

bool check_translation_model_exists() {
  auto cache = translation_cache_dir();
  if (!cache) return false;
  for (const TranslationPackFile& f : translation_pack_files()) {
    const fs::path file = *cache / std::string(f.relative_path);
    std::error_code ec;
    // A link is never taken for a pack file.
    if (!fs::is_regular_file(fs::symlink_status(file, ec)) || ec) return false;
    const auto size = fs::file_size(file, ec);
    // On an error file_size returns the largest possible value, so `ec` has to be tested along
    // with the zero size. The listed sizes are not compared.
    if (ec || size == 0) return false;
  }
  return true;
}

LocalTranslationStatus in_process_status(const EngineSlot& slot) {
  LocalTranslationStatus s;
  s.downloaded = check_translation_model_exists();
  // An engine still in memory is reported as not loaded once a pack file is gone from the disk.
  // load_in_process_engine differs: it returns a loaded engine without looking at the files.
  s.loaded = s.downloaded && slot.loaded() != nullptr;
  s.model_path = default_model_path_string();
  s.tokenizer_path = default_tokenizer_path_string();
  s.message = s.loaded       ? "Local translation is ready."
              : s.downloaded ? "Local translation pack is not loaded yet."
                             : "Local translation pack is not downloaded yet.";
  return s;
}

core::Result<std::shared_ptr<const NllbEngine>> load_in_process_engine(EngineSlot& slot) {
  if (auto engine = slot.loaded()) return engine;
  // Checked before the load so that a missing pack gives a message with the download size (630 or
  // 1180 MB) instead of a failure from inside the engine.
  if (!check_translation_model_exists()) {
    return core::err("The local translation pack (about " + std::to_string(translation_pack().size_mb) +
                     " MB) is not downloaded yet.");
  }
  auto model = PARLEVO_TRY(translation_model_dir());
  auto tokenizer = PARLEVO_TRY(translation_tokenizer_dir());
  // The paths are captured by reference, which holds because run_step calls the step before it
  // returns.
  return run_step("Local translation load task failed: ", [&] { return slot.load(model, tokenizer); });
}

core::Result<LocalTranslationStatus> start_translation_service_if_needed(EngineSlot& slot) {
  if (!slot.loaded()) {
    PARLEVO_TRY(load_in_process_engine(slot));
  }
  // Computed afresh after the load, so the files are looked at again and the status shows the
  // engine just loaded.
  return in_process_status(slot);
}

core::Result<std::optional<std::string>> translate_text(std::string_view text, std::string_view source_language,
                                                        std::string_view target_language, EngineSlot& slot) {
  // A view into `text`, not a copy; the translation step runs before this function returns, so the
  // caller's text outlives it.
  const std::string_view trimmed = core::unicode::trim(text);
  if (trimmed.empty() || !should_translate(source_language, target_language)) return std::optional<std::string>();
  // Both language codes are resolved before the engine is touched, so an unsupported language
  // fails without paying for a model load.
  const auto source = flores_code(source_language);
  if (!source) return core::err("Unsupported local translation language: " + std::string(source_language));
  const auto target = flores_code(target_language);
  if (!target) return core::err("Unsupported local translation language: " + std::string(target_language));
  auto engine = PARLEVO_TRY(load_in_process_engine(slot));
  // The step holds its own share of the engine for as long as it runs.
  auto translated = PARLEVO_TRY(run_step("Local translation task failed: ",
                                         [&, held = engine] { return held->translate(trimmed, *source, *target); }));
  // Compared with the trimmed input, so outer spaces alone do not make an unchanged text count as
  // translated.
  if (translated.empty() || translated == trimmed) return std::optional<std::string>();
  return std::optional<std::string>(std::move(translated));
}

// Builds the ordered list the download loop walks. The first and third entries share one address
// and differ only in label, and the label matters: the slow-mirror rule applies to "parlevo"
// alone, so "parlevo-rescue" is not dropped for being slow.
std::vector<DownloadSource> translation_download_sources(std::string_view relative_path, std::string_view hub_url) {
  std::string base = without_trailing_slashes(model_sources().download_server) + std::string(kMirrorPath);
  if (const char* env = std::getenv("PARLEVO_TRANSLATION_MODEL_MIRROR_URL")) {
    std::string_view v = core::unicode::trim(env);
    while (v.ends_with('/')) v.remove_suffix(1);
    // A blank value, "disabled" or "off" leaves the configured mirror in place; it does not take
    // the mirror out of the list.
    if (!v.empty() && v != "disabled" && v != "off") base = std::string(v);
  }
  while (relative_path.starts_with('/')) relative_path.remove_prefix(1);
  const std::string mirror = base + "/" + std::string(relative_path);
  return {{"parlevo", mirror}, {"huggingface", std::string(hub_url)}, {"parlevo-rescue", mirror}};
}

std::optional<std::uint64_t> content_range_total(std::optional<std::string_view> header) {
  if (!header) return std::nullopt;
  for (const char c : *header) {
    const auto u = static_cast<unsigned char>(c);
    // Only tabs and printable ASCII are accepted; any other byte makes the whole header count as
    // absent.
    if (!(u == '\t' || (u >= 0x20 && u < 0x7F))) return std::nullopt;
  }
  std::string_view total = *header;
  if (const std::size_t slash = total.rfind('/'); slash != std::string_view::npos) total.remove_prefix(slash + 1);
  // from_chars takes no plus sign, so a single one is skipped here; a second one still fails the
  // parse.
  if (total.starts_with('+')) total.remove_prefix(1);
  if (total.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(total.data(), total.data() + total.size(), value);
  // Refuses a total too large for 64 bits, and one with trailing characters, such as "200 ".
  if (ec != std::errc() || end != total.data() + total.size()) return std::nullopt;
  return value;
}

namespace {

std::string errno_message(int e) { return std::error_code(e, std::generic_category()).message(); }

// Whether the name is one file name, so joining it to the folder stays inside.
bool is_one_file_name(std::string_view name) {
  // An embedded NUL would cut the name short once it is passed to the system as a C string, so it
  // is refused along with separators and the dot names.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         !core::fs::has_nul(name);
}

// The comparison is done by subtraction because a + b itself could wrap round to a small number.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The keys every pack event has.
json pack_event(std::string_view file_name, double percent, std::string_view status, std::string_view source) {
  return json{{"modelId", std::string(translation_pack().model_id)},
              {"engine", "translation"},
              {"fileName", std::string(file_name)},
              {"percent", percent},
              {"status", std::string(status)},
              {"source", std::string(source)}};
}

void emit(const PackDownload& download, const json& payload) {
  if (download.events) download.events->emit(kProgressEvent, payload);
}

// The temporary file of one attempt, written without a user-space buffer so
// what the body delivered is in the file at every step.
class TempFile {
 public:
  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    // Covers exits that never reached close(). Nothing is synced here and errors are dropped.
    if (fd_ >= 0) ::close(fd_);
  }

  // errno on failure, else 0.
  int open(const fs::path& path, bool append) {
    // Never through a link planted where the temporary file goes.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (append ? O_APPEND : O_TRUNC), 0600);
    return fd_ < 0 ? errno : 0;
  }
  bool is_open() const { return fd_ >= 0; }

  // Writes all of `data`.
  core::Status write_all(std::string_view data) {
    // write() may take only part of the data: if it takes 4 of 10 bytes, the loop goes on with the
    // remaining 6.
    while (!data.empty()) {
      const ssize_t n = ::write(fd_, data.data(), data.size());
      // A signal interrupted the call before any byte was written, so the same data is tried
      // again.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // Saved at once, since later calls may overwrite errno; write_error() hands it to the
        // disk-full test.
        error_ = errno;
        return core::err(errno_message(error_));
      }
      // Without this a write that makes no progress would loop forever. error_ stays 0, so the
      // caller does not get an errno for it.
      if (n == 0) return core::err("no byte was written");
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return core::ok_status();
  }

  // The errno of the last failed write, 0 while none failed.
  int write_error() const { return error_; }

  // Puts the data on the disk and closes.
  core::Status close() {
    // Makes a second close, or a close of a file that was never opened, a harmless success.
    if (fd_ < 0) return core::ok_status();
    // The sync comes before the caller's rename, so the final name is not given to data still
    // waiting to be written. The first error is the one kept.
    int failed = ::fdatasync(fd_) == 0 ? 0 : errno;
    if (::close(fd_) != 0 && failed == 0) failed = errno;
    // Reset even when close failed: the descriptor number may already belong to another file, and
    // the destructor must not close that one.
    fd_ = -1;
    if (failed != 0) return core::err(errno_message(failed));
    return core::ok_status();
  }

 private:
  int fd_ = -1;
  int error_ = 0;
};

// Checks the digest (when one is known) and moves the finished temporary file
// to its name. A file with the wrong digest is removed.
core::Status finish_file(const fs::path& temp, const fs::path& final_path, const std::string& name,
                         const std::string* sha256) {
  std::error_code ec;
  // The digest covers the whole temporary file, including bytes resumed from an earlier source. A
  // file that cannot be hashed is treated like a mismatch and removed, so the next attempt starts
  // from zero.
  if (sha256) {
    auto have = sha256_file(temp);
    if (!have || *have != *sha256) {
      fs::remove(temp, ec);
      return core::err("File " + name + " không khớp SHA-256: nhận " + (have ? *have : have.error()) + ", cần " +
                       *sha256);
    }
  }
  // Both paths lie in the same folder, so the rename replaces the target in one step and readers
  // see either no finished file or the whole one. If it fails, the temporary file stays.
  fs::rename(temp, final_path, ec);
  if (ec) return core::err("Không hoàn tất file " + name + ": " + ec.message());
  return core::ok_status();
}

// One file's transfer from one source: what its answer and body have shown so
// far, the progress events they give, and what the transfer comes to.
struct FileTransfer {
  FileTransfer(const PackDownload& download, const std::string& name, std::string_view label, const fs::path& temp,
               std::uint64_t offset, std::uint64_t done_bytes, std::uint64_t pack_bytes, bool last,
               std::uint64_t listed)
      : download(download),
        name(name),
        label(label),
        temp(temp),
        offset(offset),
        done_bytes(done_bytes),
        pack_bytes(pack_bytes),
        last(last),
        listed(listed),
        ceiling(download.ceiling(listed)) {}

  // These references and the label borrow from the caller's variables, so the object must not
  // outlive the download call that made it.
  const PackDownload& download;
  const std::string& name;
  std::string_view label;
  const fs::path& temp;
  std::uint64_t offset;  // what the temporary file held before the request
  std::uint64_t done_bytes;
  std::uint64_t pack_bytes;
  bool last;  // the last source: a full answer to a range request starts over
  std::uint64_t listed;
  std::uint64_t ceiling;

  TempFile file;
  // Set by a handler just before it returns false; finish() reports it in preference to the
  // transfer's own error.
  std::optional<std::string> failure;
  bool responded = false;
  bool complete = false;  // the server says the temporary file already holds it all
  // Total size of the file, counting any resumed part; 0 means the server did not tell.
  std::uint64_t expected = 0;
  bool too_large = false;
  bool disk_full = false;
  // Where this attempt began, so that the measured rate leaves out bytes an earlier attempt
  // fetched.
  std::uint64_t start = 0;
  std::uint64_t downloaded = 0;
  core::Clock::SteadyTime started{};
  std::chrono::steady_clock::time_point last_chunk{};
  bool silence_told = false;
  bool cancelled = false;

  json progress_event(std::string_view status) const {
    json event = pack_event(name, package_percent(done_bytes, downloaded, expected, pack_bytes), status, label);
    event["downloaded"] = downloaded;
    event["total"] = expected;
    return event;
  }

  // Decides from the status and headers whether the body is wanted, and opens the temporary file
  // only then. Returning false ends the transfer, with the reason left in `complete` or `failure`
  // for finish().
  bool on_response(const http::Response& r) {
    responded = true;
    const auto range_total = content_range_total(r.content_range);
    if (r.status == 416 && offset > 0) {
      // The range began at or past the end of the file. A total equal to our offset means nothing
      // is missing; a different or unreadable total means the partial does not belong to this
      // file, so it is deleted.
      if (range_total == offset) {
        complete = true;
      } else {
        std::error_code ignored;
        fs::remove(temp, ignored);
        failure = "File tạm " + name + " không khớp nguồn tải, sẽ tải lại";
      }
      return false;
    }
    if (r.status < 200 || r.status > 299) {
      failure = "Không tải được " + name + ": HTTP " + r.status_text();
      return false;
    }
    // A full answer cannot be appended to a partial. Stopping before the file is opened keeps the
    // partial from being truncated, and a later source may still continue it.
    if (offset > 0 && r.status != 206 && !last) {
      failure = "Nguồn " + std::string(label) + " không hỗ trợ tiếp tục file tải dở; giữ file tạm để thử nguồn khác";
      return false;
    }
    // On the last source a full answer to the range request starts the file over.
    const bool resuming = offset > 0 && r.status == 206;
    if (range_total) {
      expected = *range_total;
    } else if (resuming) {
      // Content-Length of a partial answer counts only the rest: with 300 bytes held and 700
      // announced, the total is 1000.
      expected = r.content_length ? saturating_add(offset, *r.content_length) : 0;
    } else {
      expected = r.content_length.value_or(0);
    }
    // Recomputed now that the announced size is known; a smaller announced size does not lower the
    // ceiling below what the listed size gives.
    ceiling = download.ceiling(std::max(listed, expected));
    if (const int e = file.open(temp, resuming)) {
      failure = "Không tạo được file tạm " + name + ": " + errno_message(e);
      return false;
    }
    // A fresh start opens the file truncated, so both counters go back to 0 even if a partial
    // existed.
    start = downloaded = resuming ? offset : 0;
    started = download.clock->steady_now();
    last_chunk = std::chrono::steady_clock::now();
    emit(download, progress_event(resuming ? "resuming" : "downloading"));
    return true;
  }

  bool on_body(std::string_view chunk) {
    if (download_cancelled(download.cancel_id)) {
      cancelled = true;
      return false;
    }
    // The inner min keeps the unsigned subtraction from wrapping when a resumed file is already
    // past the ceiling. With a ceiling of 100 and 90 bytes held, a chunk of 10 passes and one of
    // 11 is refused before anything is written.
    if (chunk.size() > ceiling - std::min(ceiling, downloaded)) {
      too_large = true;
      failure = "File " + name + " vượt quá " + std::to_string(ceiling) + " bytes";
      return false;
    }
    if (auto written = file.write_all(chunk); !written) {
      // A full disk keeps no partial: it would only hold the room that is missing.
      disk_full = is_out_of_space(file.write_error());
      failure = disk_full ? std::string(kDiskFullError) : "Không ghi được " + name + ": " + written.error();
      return false;
    }
    last_chunk = std::chrono::steady_clock::now();
    silence_told = false;
    downloaded += chunk.size();
    // True when this chunk crossed no 1 MiB mark. With 16,384-byte chunks, a count of 1,050,000
    // leaves a remainder of 1,424 and goes on to report; the next count, 1,066,384, leaves 17,808
    // and returns here.
    if (downloaded % kEventStep >= chunk.size()) return true;
    // The floor of 0.1 s avoids dividing by zero and absurd rates just after the start.
    const double elapsed = std::max(std::chrono::duration<double>(download.clock->steady_now() - started).count(), 0.1);
    const double measured = static_cast<double>(downloaded - start) / elapsed;
    // Converting a double beyond the 64-bit range is undefined, so values near 2^64 are clamped
    // first.
    const std::uint64_t rate = measured >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(measured);
    if (label == kFirstMirror && downloaded - start >= kSlowMirrorBytes && elapsed >= kSlowMirrorSeconds &&
        rate < kSlowMirrorRate) {
      // Nothing is deleted on this path: the bytes fetched so far stay for the next source to
      // resume.
      failure = "Parlevo mirror quá chậm (" + std::to_string(rate) + " bytes/s), chuyển sang nguồn dự phòng";
      return false;
    }
    json event = progress_event("downloading");
    event["bytesPerSecond"] = rate;
    // The size test also guards the unsigned subtraction. With 10 MiB left at 2 MiB/s the estimate
    // is 5 seconds; an unknown total or a zero rate gives null.
    event["etaSeconds"] = rate > 0 && expected > downloaded ? json((expected - downloaded) / rate) : json(nullptr);
    emit(download, event);
    return true;
  }

  // A sixth of the stall limit without a byte is told, so the screen shows no
  // speed that no longer holds while the attempt waits out the rest.
  bool on_tick() {
    // Also checked here because on_body is not called while no data arrives, so a silent transfer
    // can still be cancelled.
    if (download_cancelled(download.cancel_id)) {
      cancelled = true;
      return false;
    }
    // With the default stall limit of 30 s this fires after 5 s of silence, once per silence: the
    // next chunk clears silence_told. Before a usable response the file is not open and nothing is
    // reported.
    if (file.is_open() && !silence_told && download.client.stall_timeout.count() > 0 &&
        std::chrono::steady_clock::now() - last_chunk >= download.client.stall_timeout / 6) {
      silence_told = true;
      json event = progress_event("stalled");
      event["bytesPerSecond"] = 0;
      event["etaSeconds"] = nullptr;
      emit(download, event);
    }
    return true;
  }

  // What the finished transfer comes to: the file put in place, or the
  // failure, with the temporary file kept where a next source can go on.
  core::Status finish(const core::Result<http::Response, http::TransferError>& got, const fs::path& final_path,
                      const std::string* sha256) {
    std::error_code ec;
    // The order of these tests matters: a handler that stopped the transfer knows the real reason,
    // so its flags are read before the transfer's own result.
    if (cancelled) {
      (void)file.close();
      // Cancelling deletes the partial, including what earlier attempts left, so a later download
      // starts from zero.
      fs::remove(temp, ec);
      return core::err(std::string(kCancelledError));
    }
    // This attempt opened no file, so there is nothing to close; the partial from before goes
    // straight to the digest check and rename.
    if (complete) return finish_file(temp, final_path, name, sha256);
    if (failure) {
      (void)file.close();                                // what arrived stays for the next source
      if (too_large || disk_full) fs::remove(temp, ec);  // but never a body past the ceiling or a full disk
      return core::err(*failure);
    }
    if (!got) {
      using Kind = http::TransferError::Kind;
      const auto& e = got.error();
      (void)file.close();  // the transfer's failure is the one reported
      // The partial stays on the disk in the error returns of this block, so the next attempt can
      // ask for the remainder.
      if (!responded || e.kind == Kind::Refused || e.kind == Kind::Transport) {
        return core::err("Lỗi mạng khi tải " + name + ": " + e.text);
      }
      if (e.kind == Kind::Stalled) return core::err("Tải " + name + " bị đứng quá 30 giây");
      // A body that ended before its announced length keeps what came: the
      // next source asks for the rest.
      if (e.kind == Kind::ShortBody && expected > 0) {
        return core::err("Tải thiếu " + name + ": nhận " + std::to_string(downloaded) + " bytes, cần " +
                         std::to_string(expected) + " bytes");
      }
      if (e.kind != Kind::ShortBody) return core::err("Lỗi stream khi tải " + name + ": " + e.text);
    }
    if (auto closed = file.close(); !closed) return core::err("Không flush được " + name + ": " + closed.error());
    // Measures the file on the disk rather than trusting the counter. A finished transfer of the
    // wrong size is deleted, since resuming it could not be relied on. With no announced size this
    // test is skipped.
    if (expected > 0) {
      std::uint64_t size = fs::file_size(temp, ec);
      if (ec) size = 0;
      if (size != expected) {
        fs::remove(temp, ec);
        return core::err("Tải thiếu " + name + ": nhận " + std::to_string(size) + " bytes, cần " +
                         std::to_string(expected) + " bytes");
      }
    }
    return finish_file(temp, final_path, name, sha256);
  }
};

}  // namespace

std::uint64_t translation_pack_bytes_before(std::size_t index) {
  std::uint64_t bytes = 0;
  const auto& files = translation_pack_files();
  // The index is capped, so one past the end gives the total. In the ONNX pack, index 2 gives
  // 1,000 + 419,000,000 = 419,001,000; in the CTranslate2 pack, index 3 still gives 0 because its
  // model files are listed with size 0.
  for (std::size_t i = 0; i < std::min(index, files.size()); ++i) bytes += files[i].size;
  return bytes;
}

std::uint64_t translation_pack_bytes() { return translation_pack_bytes_before(translation_pack_files().size()); }

http::ClientOptions translation_client_options() {
  http::ClientOptions o;
  o.connect_timeout = std::chrono::seconds(10);
  o.total_timeout = std::chrono::milliseconds(0);  // only silence ends a transfer
  o.stall_timeout = std::chrono::seconds(30);
  return o;
}

core::Status download_translation_file_from_url(const PackDownload& download, const fs::path& folder,
                                                std::string_view file_name, std::string_view label,
                                                std::string_view url, std::uint64_t done_bytes,
                                                std::uint64_t pack_bytes, bool last, const std::string* sha256) {
  const std::string name(file_name);
  // Checked before the name is joined to the folder or any file is touched.
  if (!is_one_file_name(name)) return core::err("Tên file không hợp lệ: " + core::text::utf8_lossy(name));
  const fs::path final_path = folder / name;
  // Keyed by the full destination path and held until the function returns, so the existence
  // check, the transfer and the rename below all happen under it.
  auto turn = take_download_turn(core::text::utf8_lossy(final_path.native()));

  std::error_code ec;
  // A link does not count as the finished file. `!ec` comes last because file_size reports an
  // error as a huge size, which would pass the test above 0.
  if (fs::is_regular_file(fs::symlink_status(final_path, ec)) && fs::file_size(final_path, ec) > 0 && !ec) {
    return core::ok_status();
  }
  // Replaces the last extension instead of adding one: "model.bin" uses "model.downloading". Two
  // files in one folder that differ only in extension would share a temporary file.
  const fs::path temp = fs::path(final_path).replace_extension("downloading");
  std::uint64_t offset = 0;
  // A missing temporary file sets `ec` and leaves the offset at 0, which sends a request without a
  // range.
  if (const auto size = fs::file_size(temp, ec); !ec) offset = size;

  // Widened to 64 bits before the shift, since a 32-bit shift would wrap from 4096 MB up. 630 MB
  // gives 660,602,880 bytes.
  const std::uint64_t listed = std::uint64_t{translation_pack().size_mb} << 20;
  FileTransfer transfer{download, name, label, temp, offset, done_bytes, pack_bytes, last, listed};
  http::StreamHandlers handlers;
  // The handlers capture `transfer` by reference and the request blocks until it ends, so the
  // state is complete when finish() reads it.
  handlers.on_response = [&](const http::Response& r) { return transfer.on_response(r); };
  handlers.on_body = [&](std::string_view chunk) { return transfer.on_body(chunk); };
  handlers.on_tick = [&] { return transfer.on_tick(); };
  const auto got = http::stream_get(
      download.client, http::GetRequest{std::string(url), offset > 0 ? std::optional(offset) : std::nullopt}, handlers);
  return transfer.finish(got, final_path, sha256);
}

core::Status download_translation_file(const PackDownload& download, const fs::path& folder, std::string_view file_name,
                                       std::string_view relative_path, std::string_view hub_url,
                                       std::uint64_t done_bytes, std::uint64_t pack_bytes) {
  const auto sources = translation_download_sources(relative_path, hub_url);
  // A digest names the file by its hub address, or by the address it is fetched from.
  auto digest_for = [&](const std::string& url) -> const std::string* {
    auto it = download.digests.find(url);
    // The mirror's addresses differ from the hub's, so a digest listed under the hub address also
    // applies to the mirror copies.
    if (it == download.digests.end()) it = download.digests.find(hub_url);
    return it == download.digests.end() ? nullptr : &it->second;
  };
  std::string errors;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const DownloadSource& source = sources[i];
    const bool last = i + 1 == sources.size();
    auto got = download_translation_file_from_url(download, folder, file_name, source.label, source.url, done_bytes,
                                                  pack_bytes, last, digest_for(source.url));
    if (got) return core::ok_status();
    // Passed on word for word, without the source label, so a caller can recognize these two by
    // comparing the text.
    if (got.error() == kDiskFullError || got.error() == kCancelledError) return got;  // no source mends either
    if (!errors.empty()) errors += " | ";
    // Errors collect in source order, as in "parlevo: ... | huggingface: ... | parlevo-rescue:
    // ...", and are returned only if the last source fails too.
    errors += source.label + ": " + got.error();
    if (!last) {
      json event =
          pack_event(file_name, package_percent(done_bytes, 0, 0, pack_bytes), "switching-source", source.label);
      event["nextSource"] = sources[i + 1].label;
      emit(download, event);
    }
  }
  return core::err("Cannot download " + std::string(file_name) + " from Parlevo mirror or HuggingFace: " + errors);
}

core::Status download_translation_file(core::EventSink* events, const fs::path& folder, std::string_view file_name,
                                       std::string_view relative_path, std::string_view hub_url,
                                       std::uint64_t done_bytes, std::uint64_t pack_bytes) {
  // Only the event sink is set; the client, clock, digests, ceiling and cancel id keep the
  // defaults of PackDownload.
  PackDownload download;
  download.events = events;
  return download_translation_file(download, folder, file_name, relative_path, hub_url, done_bytes, pack_bytes);
}

}  // namespace parlevo::ai
