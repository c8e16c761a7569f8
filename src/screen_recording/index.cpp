/*
 * Keeps the list of recordings in one JSON document that is read, changed and rewritten as a
 * whole. An edit takes lock_index(), loads a RecordingIndex, changes its entries and calls save(),
 * which writes a side file and renames it over the index. A second, process-wide list holds
 * entries whose save failed; load() merges it into what it read and a successful save() clears it.
 * That list has its own mutex; where both are held, lock_index() comes first.
 */
#include "screen_recording/index.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <map>
#include <utility>

#include "core/fs.h"
#include "core/json.h"
#include "core/json_read.h"

namespace parlevo::screen_recording {
namespace {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

constexpr std::array<std::string_view, 4> kCloudStatusNames = {"none", "uploading", "uploaded", "failed"};

// The system's text for errno value `e`.
core::Status failed(int e) { return core::err(core::fs::file_error(e).message); }

// Writes `data` to `path` (no link followed as the file itself) and flushes it.
core::Status write_whole(const stdfs::path& path, const std::string& data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return failed(errno);
  int e = core::fs::write_all(fd, data);
  // Flushed before the caller renames the file, so that the index name does not come to point at
  // data that never reached the disk.
  if (e == 0 && ::fsync(fd) != 0) e = errno;
  if (e != 0) {
    ::close(fd);
    return failed(e);
  }
  if (::close(fd) != 0) return failed(errno);
  return core::ok_status();
}

stdfs::path with_suffix(const stdfs::path& path, const char* suffix) {
  stdfs::path out = path;
  out += suffix;
  return out;
}

// Entries waiting for a save, per index file, oldest first.
struct Unsaved {
  std::mutex mu;
  std::map<stdfs::path, std::vector<RecordingEntry>> entries;
};

Unsaved& unsaved() {
  static Unsaved u;
  return u;
}

std::vector<RecordingEntry> unsaved_for(const stdfs::path& index_file) {
  std::lock_guard lock(unsaved().mu);
  const auto it = unsaved().entries.find(index_file);
  return it == unsaved().entries.end() ? std::vector<RecordingEntry>{} : it->second;
}

}  // namespace

stdfs::path index_path() { return recordings_dir() / kIndexFileName; }

std::string_view wire_name(CloudStatus status) { return core::record::name_in(status, kCloudStatusNames); }

core::Status from_json(const Json& v, CloudStatus& out) {
  out = PARLEVO_TRY(core::json::read_enum<CloudStatus>(v, kCloudStatusNames, "CloudStatus"));
  return core::ok_status();
}

core::Status from_json(const Json& v, PauseInterval& out) {
  out = PARLEVO_TRY(core::record::read<PauseInterval>(pause_fields(), v));
  return core::ok_status();
}

core::Status from_json(const Json& v, RecordingEntry& out) {
  out = PARLEVO_TRY(core::record::read<RecordingEntry>(entry_fields(), v, core::record::kAll, out));
  return core::ok_status();
}

OJson pauses_to_json(const std::vector<PauseInterval>& pauses) {
  OJson out = OJson::array();
  for (const PauseInterval& p : pauses) out.push_back(core::record::write<OJson>(pause_fields(), p));
  return out;
}

OJson to_json(const RecordingEntry& e) { return core::record::write<OJson>(entry_fields(), e); }

std::string serialize_index(const std::vector<RecordingEntry>& entries) {
  OJson list = OJson::array();
  for (const RecordingEntry& e : entries) list.push_back(to_json(e));
  OJson doc = OJson::object();
  doc["recordings"] = std::move(list);
  return core::json::write(doc, {.indent = 2});
}

std::unique_lock<std::mutex> lock_index() {
  static std::mutex m;
  // The caller must keep the returned lock alive for the whole load, change and save. The mutex is
  // not recursive, so a holder must not call update_entry or save_unsaved.
  return std::unique_lock<std::mutex>(m);
}

RecordingIndex RecordingIndex::load(const stdfs::path& path) {
  RecordingIndex index;
  index.path_ = path;
  if (const auto text = core::fs::read_file(path); !text) {
    // No file yet is an ordinary empty index; a failure such as missing permission marks it
    // damaged, so that save() moves the file aside rather than replacing it.
    index.damaged_ = text.error().code != std::errc::no_such_file_or_directory;
  } else {
    // A lambda, so that a failing PARLEVO_TRY ends only the parsing and load still returns an
    // index.
    auto read = [&]() -> core::Status {
      const Json doc = PARLEVO_TRY(core::json::parse_strict(*text));
      const auto f = PARLEVO_TRY(core::json::Fields::of(doc, "IndexFile"));
      return f.optional("recordings", index.entries_);
    };
    if (!read()) index.damaged_ = true;
  }
  // Waiting entries come oldest first and each goes to the front: A, B waiting over a stored C
  // give B, A, C. A stored entry with the same id gives way to the waiting one.
  for (RecordingEntry& e : unsaved_for(path)) index.upsert(std::move(e));
  return index;
}

core::Status RecordingIndex::save() {
  if (path_.has_parent_path()) {
    if (auto made = core::fs::ensure_dir(path_.parent_path()); !made) return core::err(made.error().message);
  }
  if (damaged_) {
    const stdfs::path aside = with_suffix(path_, kCorruptSuffix);
    if (::rename(path_.c_str(), aside.c_str()) != 0 && errno != ENOENT) return failed(errno);
    std::fprintf(stderr, "[screen-recording] the recordings index could not be read; kept it as %s\n", aside.c_str());
    // Cleared so that another save of this object does not move the fresh index aside.
    damaged_ = false;
  }
  const stdfs::path tmp = with_suffix(path_, ".tmp");
  PARLEVO_TRY(write_whole(tmp, serialize_index(entries_)));
  // Both names are in one folder, so the rename swaps the whole file in one step and a reader sees
  // either the old document or the new one.
  if (::rename(tmp.c_str(), path_.c_str()) != 0) return failed(errno);
  // What waited for a save went into this one (every load takes it in).
  std::lock_guard lock(unsaved().mu);
  unsaved().entries.erase(path_);
  return core::ok_status();
}

void keep_unsaved(const stdfs::path& index_file, RecordingEntry entry) {
  std::lock_guard lock(unsaved().mu);
  std::vector<RecordingEntry>& waiting = unsaved().entries[index_file];
  // A repeated id leaves its old place and joins the end, so it counts as the latest.
  std::erase_if(waiting, [&](const RecordingEntry& e) { return e.recording_id == entry.recording_id; });
  waiting.push_back(std::move(entry));
}

core::Status save_unsaved(const stdfs::path& index_file) {
  const auto lock = lock_index();
  if (unsaved_for(index_file).empty()) return core::ok_status();
  return RecordingIndex::load(index_file).save();
}

RecordingError index_save_failed(std::string_view reason) {
  return write_failed("failed to save recording index: " + std::string(reason));
}

void RecordingIndex::upsert(RecordingEntry entry) {
  // entry is a copy, so passing an element of this very list stays valid while the old one is
  // erased.
  std::erase_if(entries_, [&](const RecordingEntry& e) { return e.recording_id == entry.recording_id; });
  entries_.insert(entries_.begin(), std::move(entry));
}

RecordingEntry* RecordingIndex::find(std::string_view recording_id) {
  for (RecordingEntry& e : entries_) {
    if (e.recording_id == recording_id) return &e;
  }
  return nullptr;
}

core::Result<RecordingEntry, RecordingError> update_entry(std::string_view recording_id, const EntryChange& change) {
  const auto lock = lock_index();
  RecordingIndex index = RecordingIndex::load(index_path());
  RecordingEntry* entry = index.find(recording_id);
  if (!entry) return core::err(RecordingError{RecordingErrorCode::SourceNotFound, std::string(recording_id)});
  if (const auto* cloud = std::get_if<SetCloud>(&change)) {
    // With no id given, a stored "c1" stays and only the status changes.
    if (cloud->cloud_recording_id) entry->cloud_recording_id = cloud->cloud_recording_id;
    entry->cloud_status = cloud->status;
  } else {
    entry->history_session_id = std::get<AttachHistory>(change).history_session_id;
  }
  RecordingEntry changed = *entry;
  // On failure the edit is lost with the local index; it does not join the waiting entries.
  if (auto saved = index.save(); !saved) return core::err(index_save_failed(saved.error()));
  return changed;
}

}  // namespace parlevo::screen_recording
