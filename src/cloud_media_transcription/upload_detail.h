// What the single request and the chunked upload share inside the module.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cloud_media_transcription/upload.h"
#include "platform/linux/http/post.h"

namespace parlevo::cloud_media_transcription::detail {

std::string trimmed(std::string_view s);
// The system's text for an errno value ("No such file or directory").
std::string error_text(int errno_value);

// ("translate", the trimmed target) when the mode is exactly "translate" and
// the trimmed target is not empty; nothing otherwise.
std::optional<std::pair<std::string, std::string>> translate_fields(const std::optional<std::string>& mode,
                                                                    const std::optional<std::string>& target);
// The trimmed organization id, nothing when absent or blank.
std::optional<std::string> organization_of(const std::optional<std::string>& id);

// "Authorization: Bearer <token>", marked sensitive.
platform::http::Header bearer(const std::string& token);
platform::http::PostOptions post_options(std::chrono::milliseconds total, const Services& services);

bool success(long status);
// The answer's body as JSON, whatever the status.
Outcome<nlohmann::json> read_answer(const platform::http::PostResponse& answer);
// The job of a 2xx answer, or the error the answer stands for.
Outcome<UploadResult> job_of(const platform::http::PostResponse& answer);

// The media file opened for reading (a regular file only), or the system's error text.
core::Result<int> open_media(const std::string& path);

// Closes a descriptor when it goes out of scope.
struct FileCloser {
  int fd;
  explicit FileCloser(int descriptor) : fd(descriptor) {}
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;
  ~FileCloser();
};

}  // namespace parlevo::cloud_media_transcription::detail
