// The recording library: the finished screen recordings as the front end
// sees them (list, the one of a history session, its history link and upload
// state), the upload parts it reads and deletes, deleting a recording and
// showing its video in the file manager.
//
// Every call reads the index again. Errors of the recording engine's kind are
// answered in their display form ("SCREEN_RECORDING_<CODE>: <message>"); the
// part and reveal refusals are plain texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "screen_recording/index.h"

namespace parlevo::screen_recording_commands {

using screen_recording::CloudStatus;
using screen_recording::RecordingEntry;

inline constexpr const char* kPartOutsideText = "part path is outside the screen-recording parts directory";

// Every entry in index order (the most recently stopped first).
std::vector<RecordingEntry> list_entries();

// The first entry whose history session is set and equals `history_session_id`.
std::optional<RecordingEntry> entry_for_history(std::string_view history_session_id);

core::Result<RecordingEntry> attach_history(std::string_view recording_id, std::string history_session_id);

// A missing cloud id keeps the stored one; the status is always replaced.
core::Result<RecordingEntry> set_cloud(std::string_view recording_id, std::optional<std::string> cloud_recording_id,
                                       CloudStatus status);

// The bytes of one part file under the parts root. A path that is not plainly
// under the root, that resolves outside it or that is a link is refused.
core::Result<std::vector<std::uint8_t>> read_part(std::string_view path);

// Removes one part file under the same checks; a missing file counts as removed.
core::Status delete_part(std::string_view path);

// Removes the recording's parts folder (an id that names no single folder
// removes nothing).
core::Status delete_parts(std::string_view recording_id);

// Removes the entry, its video and its parts. The video is removed only when it
// is a regular file inside the recordings folder: the index can be edited by
// hand, and a path elsewhere is left alone (with one diagnostic line) while the
// entry still goes.
core::Status delete_recording(std::string_view recording_id);

// Shows the entry's video selected in the file manager.
core::Status reveal(std::string_view recording_id);

}  // namespace parlevo::screen_recording_commands
