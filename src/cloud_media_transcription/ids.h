// The ids the cloud transcript service hands back (a job id, an upload id) go
// into request paths, headers and the page: only plain ones are taken.
#pragma once

#include <cstddef>
#include <string_view>

namespace parlevo::cloud_media_transcription {

inline constexpr std::size_t kMaxServerIdLength = 128;

// 1 to kMaxServerIdLength ASCII letters, digits, '-', '_' and '.', and not
// made of dots alone (a "." or ".." path segment would name another resource).
bool is_valid_server_id(std::string_view id);

}  // namespace parlevo::cloud_media_transcription
