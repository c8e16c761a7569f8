// File helpers: private folders, whole-file reads, and replace-by-rename writes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/result.h"

namespace parlevo::core::fs {

namespace stdfs = std::filesystem;

// Why a file operation failed: the system's error number and its text
// ("No such file or directory").
struct FileError {
  std::errc code{};
  std::string message;
  bool operator==(const FileError&) const = default;
};
// The error of errno value `e`.
FileError file_error(int e);
using FileStatus = Result<Unit, FileError>;

// Creates `dir` and missing parents; folders it creates get `mode` (default 0700).
// Existing folders keep their mode.
FileStatus ensure_dir(const stdfs::path& dir, unsigned mode = 0700);

// Takes from an existing folder of this user every permission bit beyond
// `mode`, so a folder an older build made 0777 becomes 0700. A link, a folder
// of another user and a missing folder are left alone.
void tighten_dir(const stdfs::path& dir, unsigned mode = 0700);

// The whole regular file, or the errno-style error (no_such_file_or_directory
// for a missing file, invalid_argument for a FIFO, device or socket, which is
// never opened for reading).
Result<std::string, FileError> read_file(const stdfs::path& path);
// The same for a file reached as open_read_nofollow reaches it (absolute, no
// link on the way and none as the file itself: ELOOP or ENOTDIR then).
Result<std::string, FileError> read_file_nofollow(const stdfs::path& path);

// Writes `data` to a new temporary file beside `path` (mode `mode`), flushes it
// to disk and renames it over `path`, so readers see the old or the new file,
// never a part. The folder must exist.
FileStatus write_file_atomic(const stdfs::path& path, std::string_view data, unsigned mode = 0600);

// A name beside `path` that no other process or thread picks at the same time.
stdfs::path unique_temp_sibling(const stdfs::path& path);

// Whether a text that names a path holds a NUL byte: the system would see only
// the part before it, a different path from the one that was checked.
bool has_nul(std::string_view text);

// Whether the components of `folder` begin the components of `path` (the
// folder itself counts), compared as text: nothing is resolved, so give
// canonical paths where links matter. A trailing separator of `folder` is
// ignored; an empty folder begins nothing.
bool begins_with_folder(const stdfs::path& path, const stdfs::path& folder);

// Writes all of `data` to `fd`, again after an interruption: 0, or the errno.
int write_all(int fd, std::string_view data);

// Opens the folder `dir` (absolute) one component at a time from the root,
// following no symbolic link on the way, so the folder opened is the one the
// path named when it was checked. A descriptor (close it), or -1 with errno set
// (ENOTDIR where a link was met).
int open_dir_nofollow(const stdfs::path& dir);

// Opens the file `path` (absolute) for reading the same way: no link on the way
// and none as the file itself. `extra_flags` are added to O_RDONLY. A
// descriptor, or -1 with errno set.
int open_read_nofollow(const stdfs::path& path, int extra_flags = 0);

// Writes `data` as the file `name` (a single name, no separator) inside the
// folder `dir`, replacing it by rename like write_file_atomic. The folder is
// opened with open_dir_nofollow and the file created relative to it, so a folder
// swapped for a link after the path was checked is refused, never followed.
FileStatus write_file_in_dir(const stdfs::path& dir, std::string_view name, std::string_view data,
                             unsigned mode = 0600);
// Removes the temporary files of write_file_atomic beside `path` that a killed
// writer left: those of processes that have ended and those of this process,
// which must not be writing `path` meanwhile.
void remove_stale_temp_siblings(const stdfs::path& path);

}  // namespace parlevo::core::fs
