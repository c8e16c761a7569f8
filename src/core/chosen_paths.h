// Paths the user picked in a native save dialog during this run, and, apart
// from them, the files the user opened in the open dialog or dropped on a window.
//
// The desktop shell records the path its save dialog returns; commands that
// write a file the page names accept only a recorded path (or a folder of their
// own). Opened and dropped files may be read by the pages (the local-file
// scope) but never count as chosen for writing. Paths are compared in absolute, normalised form with symbolic links of
// the existing part resolved, so "a/../b" and a link to a folder name the same file.
#pragma once

#include <filesystem>

namespace parlevo::core::chosen_paths {

void record_user_chosen_path(const std::filesystem::path& path);
bool is_user_chosen_path(const std::filesystem::path& path);

void record_user_opened_path(const std::filesystem::path& path);
bool is_user_opened_path(const std::filesystem::path& path);

// The normalised form used for the comparison (empty when it cannot be formed).
std::filesystem::path normalize(const std::filesystem::path& path);

// Forgets every recorded path (tests).
void clear_for_tests();

}  // namespace parlevo::core::chosen_paths
