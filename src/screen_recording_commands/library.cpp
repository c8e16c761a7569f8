/*
 * Carries out commands on stored recordings and answers failures as plain text. The cloud and
 * history edits leave the locking to update_entry, while listing and deleting a recording take
 * lock_index() themselves. Before a part or a video is read or deleted here, locate_part or
 * own_video resolves its path and compares it with the folder it must lie in; a removal then goes
 * by name within a folder opened without following links. A file already gone counts as deleted,
 * so a delete can be repeated.
 */
#include "screen_recording_commands/library.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/diag.h"
#include "core/fs.h"
#include "platform/linux/desktop/open_tool.h"
#include "screen_recording/error.h"
#include "screen_recording/parts.h"

namespace parlevo::screen_recording_commands {
namespace {

namespace stdfs = std::filesystem;
using screen_recording::RecordingError;
using screen_recording::RecordingErrorCode;
using screen_recording::RecordingIndex;

template <typename T>
core::Result<T> shown(core::Result<T, RecordingError> r) {
  if (!r) return core::err(r.error().display());
  return std::move(r).value();
}

std::string errno_text(int e) { return std::strerror(e); }

// Where a part path lands: refused, missing (nothing under that name), or the
// resolved file inside the resolved parts root.
struct PartTarget {
  // Refused is the default, so a return that sets nothing refuses the path.
  enum class Kind { Refused, Missing, Found } kind = Kind::Refused;
  int error = 0;     // for Missing
  stdfs::path file;  // for Found: canonical, no link on the way
};

PartTarget locate_part(std::string_view text) {
  PartTarget t;
  if (core::fs::has_nul(text)) return t;
  const stdfs::path given{std::string(text)};
  // Plainly under the root, compared as written.
  for (const stdfs::path& part : given) {
    // A path such as root/../x begins with the root as written and still leaves it. Only a whole
    // ".." component counts; "a..b" is an ordinary name.
    if (part == "..") return t;
  }
  const stdfs::path root = screen_recording::parts_root();
  if (!core::fs::begins_with_folder(given, root)) return t;
  // The same once resolved: a link planted below the root may lead anywhere.
  struct stat st {};
  // Asked only after the text test, so a path outside the root is refused without telling whether
  // it exists.
  if (::lstat(given.c_str(), &st) != 0) {
    t.kind = PartTarget::Kind::Missing;
    t.error = errno;
    return t;
  }
  // A link as the last component is refused even when it points back inside; one further up is
  // caught by the resolved comparison below if it leads out.
  if (S_ISLNK(st.st_mode)) return t;
  std::error_code ec;
  const stdfs::path file = stdfs::canonical(given, ec);
  if (ec) {
    t.kind = PartTarget::Kind::Missing;
    t.error = ec.value();
    return t;
  }
  // The root is resolved too, since the cache folder may be reached through a link: with ~/.cache
  // leading to /data/cache, the resolved file begins with /data/cache and would not match the root
  // as written.
  const stdfs::path resolved_root = stdfs::canonical(root, ec);
  if (ec || !core::fs::begins_with_folder(file, resolved_root)) return t;
  t.kind = PartTarget::Kind::Found;
  t.file = file;
  return t;
}

// Removes the file `file` (canonical) by its name in its folder, the folder
// reached without following a link. 0 or the errno.
int unlink_nofollow(const stdfs::path& file) {
  const int dir = core::fs::open_dir_nofollow(file.parent_path());
  if (dir < 0) return errno;
  const int failed = ::unlinkat(dir, file.filename().c_str(), 0) == 0 ? 0 : errno;
  ::close(dir);
  return failed;
}

// The video of an entry as a file this program may delete: a regular file
// inside the recordings folder, both resolved. Nothing when there is no file
// to delete; `outside` set when there is one that lies elsewhere.
std::optional<stdfs::path> own_video(const std::string& file_path, bool& outside) {
  outside = false;
  if (file_path.empty() || core::fs::has_nul(file_path)) return std::nullopt;
  std::error_code ec;
  const stdfs::path file = stdfs::canonical(stdfs::path(file_path), ec);
  if (ec) return std::nullopt;  // gone already (or never reachable): counts as removed
  const stdfs::path folder = stdfs::canonical(screen_recording::recordings_dir(), ec);
  struct stat st {};
  // A failure to resolve the recordings folder also counts as outside, so in doubt the file is
  // kept.
  if (ec || ::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !core::fs::begins_with_folder(file, folder)) {
    outside = true;
    return std::nullopt;
  }
  return file;
}

}  // namespace

std::vector<RecordingEntry> list_entries() {
  const auto lock = screen_recording::lock_index();
  // The entries are copied before the lock goes, so callers work on a snapshot. An unreadable
  // index lists only the entries still waiting for a save.
  return RecordingIndex::load(screen_recording::index_path()).entries();
}

std::optional<RecordingEntry> entry_for_history(std::string_view history_session_id) {
  for (RecordingEntry& e : list_entries()) {
    if (e.history_session_id && *e.history_session_id == history_session_id) return std::move(e);
  }
  return std::nullopt;
}

core::Result<RecordingEntry> attach_history(std::string_view recording_id, std::string history_session_id) {
  return shown(
      screen_recording::update_entry(recording_id, screen_recording::AttachHistory{std::move(history_session_id)}));
}

core::Result<RecordingEntry> set_cloud(std::string_view recording_id, std::optional<std::string> cloud_recording_id,
                                       CloudStatus status) {
  return shown(
      screen_recording::update_entry(recording_id, screen_recording::SetCloud{std::move(cloud_recording_id), status}));
}

core::Result<std::vector<std::uint8_t>> read_part(std::string_view path) {
  const PartTarget t = locate_part(path);
  if (t.kind == PartTarget::Kind::Refused) return core::err(kPartOutsideText);
  if (t.kind == PartTarget::Kind::Missing) return core::err("failed to read part: " + errno_text(t.error));
  const auto bytes = core::fs::read_file_nofollow(t.file);
  if (!bytes) {
    const std::errc code = bytes.error().code;
    // The path held no link when it was resolved, so these codes mean that a component has been
    // replaced since; the answer is the same as for a path outside.
    if (code == std::errc::too_many_symbolic_link_levels || code == std::errc::not_a_directory)
      return core::err(kPartOutsideText);
    return core::err("failed to read part: " + bytes.error().message);
  }
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

core::Status delete_part(std::string_view path) {
  const PartTarget t = locate_part(path);
  if (t.kind == PartTarget::Kind::Refused) return core::err(kPartOutsideText);
  if (t.kind == PartTarget::Kind::Missing) {
    if (t.error == ENOENT) return core::ok_status();
    return core::err("failed to delete part: " + errno_text(t.error));
  }
  if (const int e = unlink_nofollow(t.file); e != 0 && e != ENOENT) {
    if (e == ELOOP || e == ENOTDIR) return core::err(kPartOutsideText);
    return core::err("failed to delete part: " + errno_text(e));
  }
  return core::ok_status();
}

core::Status delete_parts(std::string_view recording_id) { return shown(screen_recording::delete_parts(recording_id)); }

// Holds the lock from load to save. The video goes first and the index is written last: if the
// video cannot be deleted, the saved index still lists it and the command can be tried again. If
// only the save fails, a retry finds no video, which own_video reports as nothing to delete, and
// goes on to the save. Parts that cannot be deleted do not stop it.
core::Status delete_recording(std::string_view recording_id) {
  const auto lock = screen_recording::lock_index();
  RecordingIndex index = RecordingIndex::load(screen_recording::index_path());
  auto& entries = index.entries();
  const auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const RecordingEntry& e) { return e.recording_id == recording_id; });
  if (it == entries.end())
    return core::err(RecordingError{RecordingErrorCode::SourceNotFound, std::string(recording_id)}.display());
  const RecordingEntry entry = *it;
  entries.erase(it);

  bool outside = false;
  if (const auto video = own_video(entry.file_path, outside)) {
    if (const int e = unlink_nofollow(*video); e != 0 && e != ENOENT)
      return core::err(
          screen_recording::write_failed("failed to delete " + entry.file_path + ": " + errno_text(e)).display());
  } else if (outside) {
    // The entry is still dropped from the index; only the file stays.
    core::diag::log("screen-recording", "kept " + entry.file_path + " of recording " + entry.recording_id +
                                            ": not a file of the recordings folder");
  }
  (void)screen_recording::delete_parts(entry.recording_id);
  if (auto saved = index.save(); !saved) return core::err(screen_recording::index_save_failed(saved.error()).display());
  return core::ok_status();
}

core::Status reveal(std::string_view recording_id) {
  // list_entries gives the lock back before reveal_file runs, so a slow desktop call holds up no
  // index change.
  const auto entries = list_entries();
  const auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const RecordingEntry& e) { return e.recording_id == recording_id; });
  if (it == entries.end()) return core::err("recording not found");
  const stdfs::path file(it->file_path);
  // A path such as "/" has an empty relative_path and names no file to show.
  if (file.empty() || file.relative_path().empty() || core::fs::has_nul(it->file_path))
    return core::err(RecordingError{RecordingErrorCode::SourceNotFound, it->file_path}.display());
  if (!platform::desktop::open_tool::reveal_file(it->file_path))
    return core::err(
        RecordingError{RecordingErrorCode::StartFailed, "failed to open folder " + file.parent_path().string()}
            .display());
  return core::ok_status();
}

}  // namespace parlevo::screen_recording_commands
