/*
 * Tests each character of an id against a fixed ASCII set, independent of locale; the last check
 * refuses dots alone, so ".." fails while "a..b" passes.
 */
#include "cloud_media_transcription/ids.h"

#include <algorithm>

namespace parlevo::cloud_media_transcription {

bool is_valid_server_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxServerIdLength) return false;
  const auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
  };
  if (!std::all_of(id.begin(), id.end(), plain)) return false;
  return id.find_first_not_of('.') != std::string_view::npos;
}

}  // namespace parlevo::cloud_media_transcription
