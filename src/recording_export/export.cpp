/*
 * Places a recording's audio, optional video, transcript and metadata in a folder of its own, and
 * can add a video to such a folder later. An export first proves the root writable and the sources
 * permitted, then picks a folder that is free or already belongs to the same recording, and only
 * then copies. Ownership is read back from disk: meta.json names the recording, and a marker file
 * stands in for it until meta.json is written. The order of the writes therefore matters, because
 * an interrupted export must leave a folder that a retry can recognise. System calls whose
 * failures are reported go through FileOps, and errno values become short codes in io_code.
 */
#include "recording_export/export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/fs.h"
#include "core/json.h"
#include "core/json_read.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/unicode.h"

namespace parlevo::recording_export {
namespace {

constexpr const char* kFolderMissing = "folder_missing";
// export_recording compares against this code: a video that is gone is tolerated, while a video
// outside the permitted folders stops the export.
constexpr const char* kSourceMissing = "source_missing";
constexpr const char* kSourceNotAllowed = "source_not_allowed";

constexpr const char* kWriteTestName = ".parlevo-write-test";
constexpr const char* kMarkerName = ".parlevo-export-id";
constexpr const char* kMetaName = "meta.json";
// The names tried run from the bare label through "label (2)" up to "label (99)".
constexpr int kMaxNumberedName = 99;

// Success for 0, else the error of errno value `e`.
core::fs::FileStatus status_of(int e) {
  if (e != 0) return core::err(core::fs::file_error(e));
  return core::Unit{};
}

// Closes a descriptor at the end of its scope unless it was closed on purpose.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Closes now and answers the error of the close itself (0 when it worked).
  int close() {
    // The member is cleared before the close, so the destructor cannot close the same number
    // again, which by then might belong to another open file.
    const int f = fd;
    fd = -1;
    return ::close(f) == 0 ? 0 : errno;
  }
};

// The read/write loop for file systems without copy_file_range between the two files.
int copy_by_reading(int in, int out) {
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    if (const int e = core::fs::write_all(out, std::string_view(buf, static_cast<std::size_t>(n)))) return e;
  }
}

// Lets the kernel move up to 1 GiB per call. The null offsets make it use and advance both
// descriptors' own positions, so repeated calls continue where the last one ended, and 0 means the
// end of the source.
int copy_contents(int in, int out) {
  for (;;) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
    if (n > 0) continue;
    if (n == 0) return 0;
    switch (errno) {
      case EINTR:
        continue;
      case EXDEV:
      case ENOSYS:
      case EOPNOTSUPP:
      case EINVAL:
      case EBADF:
        // Both offsets stand where the kernel left them: the loop goes on from there.
        return copy_by_reading(in, out);
      default:
        return errno;
    }
  }
}

// Finishes a written file: flushed to disk and closed, the first error kept.
int flush_and_close(Fd& out, int failed) {
  // A failed write skips the flush, but the close below still runs to release the descriptor. Its
  // error counts only when nothing failed earlier.
  if (failed == 0 && ::fsync(out.fd) != 0) failed = errno;
  const int closed = out.close();
  return failed != 0 ? failed : closed;
}

// lstat does not follow links, so a dangling link still counts as an existing name.
bool lexists(const stdfs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

bool is_regular(const stdfs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_folder(const stdfs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A file read whole as UTF-8 text, or nothing.
std::optional<std::string> read_text(const stdfs::path& p) {
  auto text = core::fs::read_file(p);
  if (!text || !core::text::is_valid_utf8(*text)) return std::nullopt;
  return std::move(text).value();
}

// A file that is unreadable, not UTF-8, malformed or without a string recordingId yields false,
// which folder_taken turns into "taken". When the key is repeated, the last value decides.
bool meta_names(const stdfs::path& meta, std::string_view id) {
  const auto text = read_text(meta);
  if (!text) return false;
  const auto parsed = core::json::parse_strict(*text, core::json::Duplicates::LastWins);
  if (!parsed) return false;
  const nlohmann::json& doc = *parsed;
  if (!doc.is_object()) return false;
  const auto it = doc.find("recordingId");
  return it != doc.end() && it->is_string() && it->get_ref<const std::string&>() == id;
}

bool marker_names(const stdfs::path& marker, std::string_view id) {
  const auto text = read_text(marker);
  return text && core::unicode::trim(*text) == id;
}

// A link to an empty folder and a folder that cannot be listed both answer false, so folder_taken
// leaves them alone.
bool empty_folder(const stdfs::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  std::error_code ec;
  stdfs::directory_iterator it(dir, ec);
  return !ec && it == stdfs::directory_iterator();
}

bool is_control(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

bool is_reserved(char32_t cp) {
  switch (cp) {
    case '/':
    case '\\':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
      return true;
    default:
      return false;
  }
}

// One pass is not enough, because removing a dot can expose a blank and the reverse: ". . a"
// becomes " . a", then " a", then "a". The loop ends when a pass removes nothing. The result is a
// view into the caller's text.
std::string_view trim_blanks_and_dots(std::string_view s) {
  for (;;) {
    const std::size_t before = s.size();
    s = core::unicode::trim(s);
    while (!s.empty() && s.front() == '.') s.remove_prefix(1);
    while (!s.empty() && s.back() == '.') s.remove_suffix(1);
    if (s.size() == before) return s;
  }
}

std::string numbered(const std::string& label, int n) {
  if (n == 1) return label;
  return label + " (" + std::to_string(n) + ")";
}

}  // namespace

nlohmann::ordered_json folder_text(const stdfs::path& dir) { return core::text::utf8_lossy(dir.native()); }

nlohmann::ordered_json ExportOutcome::to_json() const {
  return core::record::write<nlohmann::ordered_json>(outcome_fields(), *this);
}

core::Result<ExportRequest> read_export_request(const nlohmann::json& value) {
  return core::record::read_listed<ExportRequest>(export_request_fields(), value);
}

core::Result<AddVideoRequest> read_add_video_request(const nlohmann::json& value) {
  return core::record::read_listed<AddVideoRequest>(add_video_request_fields(), value);
}

core::fs::FileStatus FileOps::create_dirs(const stdfs::path& dir) const {
  std::error_code ec;
  // The returned bool is ignored because it is false for a folder that already exists; only `ec`
  // tells a failure.
  stdfs::create_directories(dir, ec);
  return status_of(ec.value());
}

core::fs::FileStatus FileOps::write_file(const stdfs::path& file, std::string_view bytes) const {
  Fd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (out.fd < 0) return status_of(errno);
  // The write runs first, as the argument, and its errno value decides whether flush_and_close
  // still flushes.
  return status_of(flush_and_close(out, core::fs::write_all(out.fd, bytes)));
}

core::fs::FileStatus FileOps::copy_file(const stdfs::path& source, const stdfs::path& target) const {
  // Without blocking: a FIFO swapped in after the check would wait for a writer.
  Fd in(core::fs::open_read_nofollow(source, O_NONBLOCK));
  if (in.fd < 0) return status_of(errno);
  // The type is checked on the open descriptor rather than on the path, so the answer concerns the
  // very file that will be read.
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) return status_of(errno);
  if (!S_ISREG(st.st_mode)) return status_of(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  // The target is opened only after the source has passed, so a refused source neither creates nor
  // truncates anything.
  Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (out.fd < 0) return status_of(errno);
  return status_of(flush_and_close(out, copy_contents(in.fd, out.fd)));
}

core::fs::FileStatus FileOps::rename(const stdfs::path& from, const stdfs::path& to) const {
  return status_of(::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno);
}

const FileOps& system_file_ops() {
  static const FileOps ops;
  return ops;
}

std::string io_code(const core::fs::FileError& error) {
  switch (static_cast<int>(error.code)) {
    case ENOSPC:
    case EDQUOT:
      return "disk_full";
    case ENOENT:
      return kFolderMissing;
    case EACCES:
    case EPERM:
      return "not_writable";
    default:
      return "io:" + error.message;
  }
}

Result<stdfs::path> check_folder(std::string_view root, const FileOps& ops) {
  // The root must already exist: create_dirs below would otherwise build a missing root, such as
  // the mount point of an absent drive. The NUL test comes first because a C path ends at the
  // first NUL and would name a different folder.
  if (core::fs::has_nul(root) || core::unicode::is_blank(root) || !is_folder(stdfs::path(root)))
    return core::err(kFolderMissing);
  const stdfs::path dir = stdfs::path(root) / "Parlevo" / "Recordings";
  if (auto made = ops.create_dirs(dir); !made) return core::err(io_code(made.error()));
  const stdfs::path probe = dir / kWriteTestName;
  // The result is held back until the probe has been unlinked, so a half-written probe is removed
  // too.
  const auto written = ops.write_file(probe, "ok");
  ::unlink(probe.c_str());
  if (!written) return core::err(io_code(written.error()));
  return dir;
}

std::vector<stdfs::path> allowed_sources() { return {core::paths::recordings_dir()}; }

Result<stdfs::path> checked_source(std::string_view path, const std::vector<stdfs::path>& allowed) {
  if (path.empty() || core::fs::has_nul(path)) return core::err(kSourceMissing);
  std::error_code ec;
  // Resolving links and ".." before the folder test means a link inside a permitted folder that
  // leads elsewhere is judged by where it leads.
  const stdfs::path source = stdfs::canonical(stdfs::path(path), ec);
  if (ec || !is_regular(source)) return core::err(kSourceMissing);
  for (const stdfs::path& folder : allowed) {
    // The permitted folder is resolved as well, so both sides of the comparison are real paths.
    // One that cannot be resolved is skipped, and an empty list refuses every existing source.
    const stdfs::path resolved = stdfs::canonical(folder, ec);
    if (ec) continue;
    if (core::fs::begins_with_folder(source, resolved)) return source;
  }
  return core::err(kSourceNotAllowed);
}

// Unwanted characters become blanks rather than vanishing, which keeps the words apart: "A/B:  c"
// turns into "A B   c" and, once split and rejoined, "A B c". Bytes that are not valid UTF-8 pass
// through unchanged.
std::string sanitize_component(std::string_view label) {
  std::string cleaned;
  cleaned.reserve(label.size());
  for (std::size_t i = 0; i < label.size();) {
    const core::unicode::Char c = core::unicode::char_at(label, i);
    if (c.valid && (is_control(c.cp) || is_reserved(c.cp))) {
      cleaned += ' ';
    } else {
      cleaned.append(label.substr(i, c.len));
    }
    i += c.len;
  }
  std::string joined;
  for (const std::string_view piece : core::unicode::split_white_space(cleaned)) {
    if (!joined.empty()) joined += ' ';
    joined.append(piece);
  }
  // The cut to 120 characters comes before the trim, since the cut itself may leave a blank or a
  // dot at the end.
  const std::string_view name = trim_blanks_and_dots(core::unicode::first_chars(joined, 120));
  return name.empty() ? std::string("Recording") : std::string(name);
}

std::string audio_extension(const stdfs::path& source) {
  // The extension arrives with its dot: "m.M4A" gives ".M4A" and then "m4a", while "m.m-4" falls
  // back to "wav" because of the hyphen.
  std::string ext = source.extension().native();
  if (!ext.empty()) ext.erase(0, 1);  // the dot
  bool usable = !ext.empty() && ext.size() <= 5;
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) usable = false;
  }
  return usable ? ext : std::string("wav");
}

// The twin sits in the target's own folder, so the rename stays within one directory and can
// replace the target in a single step.
stdfs::path part_path(const stdfs::path& target) {
  return target.parent_path() / (target.filename().native() + ".part");
}

Status write_atomic(const stdfs::path& target, std::string_view bytes, const FileOps& ops) {
  const stdfs::path part = part_path(target);
  // Write and rename share one status, so a single branch cleans up after either. Until the rename
  // succeeds, an existing target keeps its old content.
  auto written = ops.write_file(part, bytes);
  if (written) written = ops.rename(part, target);
  if (!written) {
    ::unlink(part.c_str());
    return core::err(io_code(written.error()));
  }
  return core::ok_status();
}

Status copy_atomic(const stdfs::path& source, const stdfs::path& target, const FileOps& ops) {
  if (!is_regular(source)) return core::err(kSourceMissing);
  const stdfs::path part = part_path(target);
  if (auto copied = ops.copy_file(source, part); !copied) {
    ::unlink(part.c_str());
    // A source that vanished during the copy would fail with ENOENT, which io_code reports as a
    // missing folder; this test gives the right code instead.
    if (!lexists(source)) return core::err(kSourceMissing);
    return core::err(io_code(copied.error()));
  }
  if (auto renamed = ops.rename(part, target); !renamed) {
    ::unlink(part.c_str());
    return core::err(io_code(renamed.error()));
  }
  return core::ok_status();
}

bool folder_taken(const stdfs::path& candidate, std::string_view id) {
  struct stat st {};
  // Only "not found" makes the name free. Any other error counts as taken, so the caller moves on
  // to the next number.
  if (::lstat(candidate.c_str(), &st) != 0) return errno != ENOENT;
  const stdfs::path meta = candidate / kMetaName;
  // meta.json outranks the marker: once it exists, the marker is not consulted. With neither
  // present, only an empty folder may be used, so foreign content is not written into.
  if (lexists(meta)) return !meta_names(meta, id);
  const stdfs::path marker = candidate / kMarkerName;
  if (lexists(marker)) return !marker_names(marker, id);
  return !empty_folder(candidate);
}

Result<ExportOutcome> export_recording(const ExportRequest& request, const std::vector<stdfs::path>& allowed,
                                       const FileOps& ops) {
  const auto export_dir = PARLEVO_TRY(check_folder(request.root, ops));
  const auto audio = PARLEVO_TRY(checked_source(request.audio_path, allowed));
  std::optional<stdfs::path> video;
  if (request.video_path && !request.video_path->empty()) {
    auto checked = checked_source(*request.video_path, allowed);
    if (checked) {
      // A missing video leaves `video` empty, and the outcome then reports has_video as false.
      video = std::move(checked).value();
    } else if (checked.error() != kSourceMissing) {
      return core::err(checked.error());
    }
  }

  const stdfs::path month_dir = export_dir / sanitize_component(request.month);
  if (auto made = ops.create_dirs(month_dir); !made) return core::err(io_code(made.error()));
  const std::string label = sanitize_component(request.folder);
  std::optional<stdfs::path> chosen;
  // The first name that is not taken wins, and a folder already owned by this id counts as such.
  // If "Talk" belongs to another recording and "Talk (2)" to this one, a repeated export updates
  // "Talk (2)".
  for (int n = 1; n <= kMaxNumberedName && !chosen; ++n) {
    stdfs::path candidate = month_dir / numbered(label, n);
    if (!folder_taken(candidate, request.id)) chosen = std::move(candidate);
  }
  if (!chosen) return core::err("io:too many folders with the same name");
  const stdfs::path& dir = *chosen;
  if (auto made = ops.create_dirs(dir); !made) return core::err(io_code(made.error()));

  // The marker claims a new folder until meta.json names its owner.
  const stdfs::path marker = dir / kMarkerName;
  // The marker goes in before the large copies, so an export that stops midway leaves a folder its
  // retry recognises. When meta.json exists, folder_taken has already matched it to this id and no
  // marker is needed.
  if (!lexists(dir / kMetaName)) {
    PARLEVO_TRY(write_atomic(marker, request.id, ops));
  }
  PARLEVO_TRY(copy_atomic(audio, dir / ("audio." + audio_extension(audio)), ops));
  if (video) {
    PARLEVO_TRY(copy_atomic(*video, dir / "video.mp4", ops));
  }
  if (auto done = write_atomic(dir / "transcript.json", request.transcript_json, ops); !done)
    return core::err(done.error());
  // Written last: in a new folder its presence means the files before it are in place, and
  // add_video relies on it. The marker may go only afterwards, or a crash in between would leave a
  // non-empty folder without an owner.
  PARLEVO_TRY(write_atomic(dir / kMetaName, request.meta_json, ops));
  ::unlink(marker.c_str());
  return ExportOutcome{dir, video.has_value()};
}

Status add_video(const AddVideoRequest& request, const std::vector<stdfs::path>& allowed, const FileOps& ops) {
  const auto export_dir = PARLEVO_TRY(check_folder(request.root, ops));
  if (core::fs::has_nul(request.dir)) return core::err(kFolderMissing);
  std::error_code ec;
  const stdfs::path dir = stdfs::canonical(stdfs::path(request.dir), ec);
  if (ec) return core::err(kFolderMissing);
  // Both folders are resolved before they are compared, so a root reached through a link still
  // matches.
  const stdfs::path resolved_export_dir = stdfs::canonical(export_dir, ec);
  if (ec) return core::err(io_code(core::fs::file_error(ec.value())));
  // `dir` comes from the caller, so it must lie under the export folder and hold a meta.json,
  // which an export writes as its last file.
  if (!core::fs::begins_with_folder(dir, resolved_export_dir) || !is_regular(dir / kMetaName))
    return core::err(kFolderMissing);
  const auto video = PARLEVO_TRY(checked_source(request.video_path, allowed));
  // The video goes first: if its copy fails, meta.json keeps describing the folder as it was.
  if (auto done = copy_atomic(video, dir / "video.mp4", ops); !done) return done;
  return write_atomic(dir / kMetaName, request.meta_json, ops);
}

}  // namespace parlevo::recording_export
