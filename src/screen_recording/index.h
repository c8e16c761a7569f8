// The recordings index: the finished screen recordings, one JSON document
// "screen-recordings.json" in the recordings folder, most recently stopped
// first. There is no cache: every operation loads the file, changes its copy
// and saves the whole document again, holding lock_index() for the whole
// sequence so two writers in this process never lose each other's change.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/paths.h"
#include "core/record.h"
#include "core/result.h"
#include "screen_recording/error.h"

namespace parlevo::screen_recording {

namespace stdfs = std::filesystem;

// The recordings folder is the one the session recorder writes its files to.
using core::paths::recordings_dir;

inline constexpr const char* kIndexFileName = "screen-recordings.json";
// Where a damaged index is kept when a save would replace it.
inline constexpr const char* kCorruptSuffix = ".corrupt";

// recordings_dir() / "screen-recordings.json".
stdfs::path index_path();

enum class CloudStatus { None, Uploading, Uploaded, Failed };

// "none", "uploading", "uploaded", "failed" ("" past the last).
std::string_view wire_name(CloudStatus status);
// One of those strings (or {"<name>": null}); anything else is an error.
core::Status from_json(const nlohmann::json& v, CloudStatus& out);

// One pause: from the recording's start to the pause's beginning on the wall
// clock (earlier pauses included), and its length.
struct PauseInterval {
  std::uint64_t at_ms = 0;
  std::uint64_t duration_ms = 0;
  bool operator==(const PauseInterval&) const = default;
};

struct RecordingEntry {
  std::string recording_id;
  std::optional<std::string> history_session_id;
  std::string file_path;
  std::int64_t started_at_ms = 0;
  std::int64_t ended_at_ms = 0;
  std::uint64_t duration_ms = 0;
  std::uint64_t file_size = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  bool include_mic = false;
  std::uint64_t audio_offset_ms = 0;
  std::vector<PauseInterval> pauses;
  bool pauses_kept_in_video = false;
  std::string platform;
  std::optional<std::string> cloud_recording_id;
  CloudStatus cloud_status = CloudStatus::None;
  std::optional<std::string> parts_dir;
  bool operator==(const RecordingEntry&) const = default;
};

inline const auto& pause_fields() {
  namespace rec = core::record;
  static const auto d = rec::declare("PauseInterval", rec::field("atMs", &PauseInterval::at_ms).required(),
                                     rec::field("durationMs", &PauseInterval::duration_ms).required());
  return d;
}

nlohmann::ordered_json pauses_to_json(const std::vector<PauseInterval>& pauses);

inline const auto& entry_fields() {
  using E = RecordingEntry;
  namespace rec = core::record;
  static const auto d = rec::declare(
      "RecordingEntry", rec::field("recordingId", &E::recording_id),
      rec::field("historySessionId", &E::history_session_id), rec::field("filePath", &E::file_path),
      rec::field("startedAtMs", &E::started_at_ms), rec::field("endedAtMs", &E::ended_at_ms),
      rec::field("durationMs", &E::duration_ms), rec::field("fileSize", &E::file_size), rec::field("width", &E::width),
      rec::field("height", &E::height), rec::field("fps", &E::fps), rec::field("includeMic", &E::include_mic),
      rec::field("audioOffsetMs", &E::audio_offset_ms), rec::field("pauses", &E::pauses).written_by(pauses_to_json),
      rec::field("pausesKeptInVideo", &E::pauses_kept_in_video), rec::field("platform", &E::platform),
      rec::field("cloudRecordingId", &E::cloud_recording_id), rec::field("cloudStatus", &E::cloud_status),
      rec::field("partsDir", &E::parts_dir));
  return d;
}

// The entry with its keys in their stored order ("recordingId" first).
nlohmann::ordered_json to_json(const RecordingEntry& entry);
// Every key optional; a wrong type or value is an error.
core::Status from_json(const nlohmann::json& v, RecordingEntry& out);
// Both keys required.
core::Status from_json(const nlohmann::json& v, PauseInterval& out);

// Held around every load, change and save of the index in this process.
// update_entry takes it itself.
[[nodiscard]] std::unique_lock<std::mutex> lock_index();

class RecordingIndex {
 public:
  // A missing file reads as empty. A file that cannot be read or parsed also
  // reads as empty and is marked damaged: the next save moves it aside as
  // "<name>.corrupt" before writing, so its entries are not lost.
  static RecordingIndex load(const stdfs::path& path);

  // Writes the whole document to "<name>.tmp" and renames it over the index,
  // creating the folder when missing. On failure (the system's text, "No space
  // left on device") the index keeps its previous content (a left-over ".tmp"
  // may stay beside it).
  core::Status save();

  // Removes every entry with the same recording id and puts `entry` first.
  void upsert(RecordingEntry entry);

  // The first entry with this id, or nullptr.
  RecordingEntry* find(std::string_view recording_id);

  std::vector<RecordingEntry>& entries() { return entries_; }
  const std::vector<RecordingEntry>& entries() const { return entries_; }
  const stdfs::path& path() const { return path_; }
  bool damaged() const { return damaged_; }

 private:
  stdfs::path path_;
  std::vector<RecordingEntry> entries_;
  bool damaged_ = false;
};

// An entry whose save failed (a stop whose video is complete) waits here for
// the next save of that index file that succeeds: until then every load puts it
// back into the list, so the recording stays listed and is written with the
// next change. Entries kept later go before earlier ones, as stops do.
void keep_unsaved(const stdfs::path& index_file, RecordingEntry entry);
// Saves the index when entries wait for it (a recording's start gives them
// another chance), under lock_index(). Nothing to save succeeds.
core::Status save_unsaved(const stdfs::path& index_file);
// WRITE_FAILED "failed to save recording index: <reason>", the error of a
// change whose save failed with `reason`.
RecordingError index_save_failed(std::string_view reason);

// The document as saved: two-space indentation, no newline at the end.
std::string serialize_index(const std::vector<RecordingEntry>& entries);

// The two edits of a stored entry.
struct SetCloud {
  // Replaces the stored cloud id when given; keeps it otherwise.
  std::optional<std::string> cloud_recording_id;
  CloudStatus status = CloudStatus::None;
};
struct AttachHistory {
  std::string history_session_id;
};
using EntryChange = std::variant<SetCloud, AttachHistory>;

// Loads the index, changes the first entry with `recording_id` and saves, all
// under lock_index(). SOURCE_NOT_FOUND (the id as message) when there is no
// such entry; WRITE_FAILED "failed to save recording index: ..." when the
// save fails. Answers the changed entry.
core::Result<RecordingEntry, RecordingError> update_entry(std::string_view recording_id, const EntryChange& change);

}  // namespace parlevo::screen_recording
