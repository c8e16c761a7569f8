// File helpers: private folders, whole-file reads, and replace-by-rename writes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace parlevo::core::fs {

namespace stdfs = std::filesystem;

// Creates `dir` and missing parents; folders it creates get `mode` (default 0700).
// Existing folders keep their mode.
std::error_code ensure_dir(const stdfs::path& dir, unsigned mode = 0700);

// Reads the whole file. Returns the errno-style error (no_such_file_or_directory
// for a missing file) and leaves `out` empty on failure.
std::error_code read_file(const stdfs::path& path, std::string& out);

// Writes `data` to a new temporary file beside `path` (mode `mode`), flushes it
// to disk and renames it over `path`, so readers see the old or the new file,
// never a part. The folder must exist.
std::error_code write_file_atomic(const stdfs::path& path, std::string_view data,
                                  unsigned mode = 0600);

// A name beside `path` that no other process or thread picks at the same time.
stdfs::path unique_temp_sibling(const stdfs::path& path);

}  // namespace parlevo::core::fs
