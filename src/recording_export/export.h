// Recording export: copies recordings with their transcripts into a folder tree
// under a root the user chose (root/Parlevo/Recordings/<month>/<recording>).
//
// Every failure is one short code: "folder_missing", "not_writable",
// "disk_full", "source_missing", "source_not_allowed", or "io:" followed by a
// description. Files are written under "<name>.part" and renamed into place.
// Nothing here keeps state between calls.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fs.h"
#include "core/record.h"
#include "core/result.h"

namespace parlevo::recording_export {

namespace stdfs = std::filesystem;
using core::Result;
using core::Status;

struct ExportRequest {
  std::string root;
  std::string month;   // month folder label, before clean-up
  std::string folder;  // recording folder label, before clean-up
  std::string id;      // owner of the folder: meta.json's recordingId, the marker's text
  std::string audio_path;
  std::optional<std::string> video_path;  // none, null and "" all mean no video
  std::string transcript_json;
  std::string meta_json;
};

struct AddVideoRequest {
  std::string root;
  std::string dir;  // a recording folder an earlier export answered
  std::string video_path;
  std::string meta_json;
};

struct ExportOutcome {
  stdfs::path dir;  // formed from the root as given, not resolved
  bool has_video = false;
  nlohmann::ordered_json to_json() const;
};

inline const auto& export_request_fields() {
  using R = ExportRequest;
  namespace rec = core::record;
  static const auto d = rec::declare(
      "ExportRequest", rec::field("root", &R::root).required(), rec::field("month", &R::month).required(),
      rec::field("folder", &R::folder).required(), rec::field("id", &R::id).required(),
      rec::field("audioPath", &R::audio_path).required(), rec::field("videoPath", &R::video_path),
      rec::field("transcriptJson", &R::transcript_json).required(), rec::field("metaJson", &R::meta_json).required());
  return d;
}

inline const auto& add_video_request_fields() {
  using R = AddVideoRequest;
  namespace rec = core::record;
  static const auto d = rec::declare(
      "AddVideoRequest", rec::field("root", &R::root).required(), rec::field("dir", &R::dir).required(),
      rec::field("videoPath", &R::video_path).required(), rec::field("metaJson", &R::meta_json).required());
  return d;
}

// The folder as text, its bytes that are no UTF-8 replaced.
nlohmann::ordered_json folder_text(const stdfs::path& dir);

inline const auto& outcome_fields() {
  namespace rec = core::record;
  static const auto d =
      rec::declare("ExportOutcome", rec::field("dir", &ExportOutcome::dir).required().written_by(folder_text),
                   rec::field("hasVideo", &ExportOutcome::has_video).required());
  return d;
}

// The command records, as an object or as an array of the values in key
// order; a missing key or a wrong type is an error with the reader's text.
core::Result<ExportRequest> read_export_request(const nlohmann::json& value);
core::Result<AddVideoRequest> read_add_video_request(const nlohmann::json& value);

// The file operations whose failures become codes. The defaults are the
// system's; tests override one to inject an error.
class FileOps {
 public:
  virtual ~FileOps() = default;
  // Creates `dir` with any missing parents; an existing folder is fine.
  virtual core::fs::FileStatus create_dirs(const stdfs::path& dir) const;
  // Creates or truncates `file` and writes `bytes` to it, flushed to disk.
  virtual core::fs::FileStatus write_file(const stdfs::path& file, std::string_view bytes) const;
  // Copies the regular file `source` (canonical: opened without following a
  // link, so the file copied is the one that was checked) into `target`,
  // created or truncated, flushed to disk.
  virtual core::fs::FileStatus copy_file(const stdfs::path& source, const stdfs::path& target) const;
  // Renames `from` over `to`.
  virtual core::fs::FileStatus rename(const stdfs::path& from, const stdfs::path& to) const;
};
const FileOps& system_file_ops();

// The code of a system error, by its meaning: no space or quota exceeded ->
// "disk_full", not found -> "folder_missing", permission refused ->
// "not_writable", anything else -> "io:" and the system's description.
std::string io_code(const core::fs::FileError& error);

// Checks the root and makes root/Parlevo/Recordings, proving it writable with
// a test file that is removed again. The recordings export folder.
Result<stdfs::path> check_folder(std::string_view root, const FileOps& ops = system_file_ops());

// The folders sources may come from: the recordings folder (which need not exist).
std::vector<stdfs::path> allowed_sources();

// The canonical path of a regular file inside one of `allowed`, else
// "source_missing" or "source_not_allowed".
Result<stdfs::path> checked_source(std::string_view path, const std::vector<stdfs::path>& allowed);

// A label made into one folder name: no control or reserved characters, single
// blanks, at most 120 characters, no dot or blank at either end; "Recording"
// when nothing is left.
std::string sanitize_component(std::string_view label);

// The extension for the audio copy: the source's own, lower-cased, when it is
// 1 to 5 ASCII letters and digits, else "wav".
std::string audio_extension(const stdfs::path& source);

// The temporary twin of `target`: its name with ".part" appended.
stdfs::path part_path(const stdfs::path& target);

// Places one file through its ".part" twin; on failure the twin is removed.
Status write_atomic(const stdfs::path& target, std::string_view bytes, const FileOps& ops = system_file_ops());
Status copy_atomic(const stdfs::path& source, const stdfs::path& target, const FileOps& ops = system_file_ops());

// Whether `candidate` is held by something other than the recording `id`.
bool folder_taken(const stdfs::path& candidate, std::string_view id);

Result<ExportOutcome> export_recording(const ExportRequest& request, const std::vector<stdfs::path>& allowed,
                                       const FileOps& ops = system_file_ops());
Status add_video(const AddVideoRequest& request, const std::vector<stdfs::path>& allowed,
                 const FileOps& ops = system_file_ops());

}  // namespace parlevo::recording_export
