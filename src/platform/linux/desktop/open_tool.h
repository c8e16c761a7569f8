// The system open tool: URLs and files go to xdg-open, started with an
// argument vector (never through a shell) and reaped when it ends.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace parlevo::platform::desktop::open_tool {

// Starts `program` (looked up on PATH) with `args` as argv[1..], with no
// blocked signals, default handlers and only the standard descriptors open; a
// thread waits for it so that it never lingers as a zombie. The child's pid,
// or nothing when it could not be started.
std::optional<pid_t> spawn_reaped(const std::string& program, const std::vector<std::string>& args);

// xdg-open with `url` as its only argument; true when it was started.
bool open_url(const std::string& url);

// Shows `path` selected in the file manager (org.freedesktop.FileManager1
// ShowItems on the session bus); without one, opens the folder that holds it.
// True when the request was taken or the tool was started.
bool reveal_file(const std::string& path);

// Opens the sound settings of the first common desktop whose tool is on PATH;
// false when there is none.
bool open_sound_settings();

// Replaces the tool for the whole process: every URL and file handed to
// open_url or reveal_file goes to `recorder` instead, and nothing is started
// (the test host records what the program would have opened). An empty
// function restores the tool.
using Recorder = std::function<void(const std::string& target)>;
void replace_with(Recorder recorder);

}  // namespace parlevo::platform::desktop::open_tool

namespace parlevo::platform::desktop {

// Opens an outside link of the schemes http, https and mailto, passing the
// text exactly as received. On failure "invalid url: ...",
// "unsupported url scheme: ..." or "failed to open browser".
using UrlOpener = std::function<bool(const std::string& url)>;
core::Status open_external_url(const std::string& url, const UrlOpener& opener = open_tool::open_url);

}  // namespace parlevo::platform::desktop
