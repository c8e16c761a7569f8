// Upload parts of a growing recording: the video file only grows, so it is cut
// into numbered byte ranges of a fixed size, each copied to a file of its own
// in the recording's parts folder.
//
// The parts live in a private folder of this user: "parlevo/screen-recording-
// parts" in the cache folder ($XDG_CACHE_HOME, else ~/.cache), created 0700
// and refused when it is a link, another user's or open to others; a
// recording's folder is the recording id inside it (0700), its part files are
// created 0600 without following a link.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "screen_recording/error.h"
#include "screen_recording/events.h"

namespace parlevo::screen_recording {

namespace stdfs = std::filesystem;

// Size of the one copy buffer of a part.
inline constexpr std::size_t kPartCopyBufferBytes = 262144;

// The parts root and a recording's parts folder. Neither creates anything.
stdfs::path parts_root();
stdfs::path parts_dir_for(std::string_view recording_id);

// Whether a recording id names one folder under the parts root: not empty,
// not "." or "..", no "/" and no NUL.
bool is_plain_recording_id(std::string_view recording_id);

// "<id>-00001.part": the part number with at least five digits.
std::string part_file_name(std::string_view recording_id, std::uint32_t seq);

struct PartRange {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint32_t seq = 0;
  bool operator==(const PartRange&) const = default;
};

// Cuts whole parts as the file grows, and the tail once the file is final.
class PartSplitter {
 public:
  explicit PartSplitter(std::uint64_t part_size) : part_size_(part_size) {}

  // The ranges not yet cut for a file of `file_size` bytes: whole parts only,
  // plus the remaining tail when `final`. Advances past what it returns.
  std::vector<PartRange> poll(std::uint64_t file_size, bool final);

  std::uint64_t part_size() const { return part_size_; }
  std::uint64_t next_offset() const { return next_offset_; }
  std::uint32_t next_seq() const { return next_seq_; }

 private:
  std::uint64_t part_size_;
  std::uint64_t next_offset_ = 0;
  std::uint32_t next_seq_ = 1;
};

// Copies `range` of `source` into the part file of `recording_id`, creating
// the private root and the recording's folder when missing. Answers the part
// file's path, or the error text ("recording file shorter than the announced
// part" when the source ends early). A part file already created stays.
core::Result<stdfs::path> write_part(const stdfs::path& source, std::string_view recording_id, const PartRange& range);

// One part to copy and announce.
struct PartJob {
  std::string recording_id;
  stdfs::path source;
  PartRange range;
  bool is_last = false;
};

// The jobs of one cut, in order: is_last only on the last range of a final cut.
std::vector<PartJob> cut_parts(const std::string& recording_id, const stdfs::path& source,
                               const std::vector<PartRange>& ranges, bool final);

// Copies each part and announces it; a part that fails is reported on
// standard error ("[screen-recording] failed to write part <n>: <error>"),
// never announced, and the next one is tried.
void write_parts(const std::vector<PartJob>& jobs, EventSink& sink);

// Removes the recording's parts folder with everything in it. An id that is
// not a plain folder name removes nothing; a missing folder counts as removed.
// WRITE_FAILED "failed to delete parts dir <folder>: <error>" otherwise.
core::Result<core::Unit, RecordingError> delete_parts(std::string_view recording_id);

}  // namespace parlevo::screen_recording
