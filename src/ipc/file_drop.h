// Files dragged over a window from outside. The web view hands page scripts
// no file paths, so the shell (and the test host, in tests) reports a drag of
// files to the window's page as three events:
//   "file-drop://enter"  {paths: []}    files came over the window
//   "file-drop://leave"  {paths: []}    they left it again (also before a drop)
//   "file-drop://drop"   {paths: [...]} they were dropped: the local paths
// Dropped paths are recorded as opened by the user, so the pages may read
// exactly those files through the local-file scheme.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ipc/event_bus.h"

namespace parlevo::ipc {

inline constexpr std::string_view kFileDropEnter = "file-drop://enter";
inline constexpr std::string_view kFileDropLeave = "file-drop://leave";
inline constexpr std::string_view kFileDropDrop = "file-drop://drop";

enum class FileDrop { enter, leave, drop };

// The local paths of a text/uri-list: each "file:" URI with an empty or
// "localhost" host, percent-decoded; comment lines, other schemes, other hosts,
// relative paths and paths with a NUL are left out.
std::vector<std::string> paths_from_uri_list(std::string_view uri_list);

// Sends one drag event to the pages of window `label`; a drop first records its paths.
void emit_file_drop(EventBus& bus, std::string_view label, FileDrop kind, const std::vector<std::string>& paths = {});

}  // namespace parlevo::ipc
