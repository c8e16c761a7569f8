/*
 * Decides whether a requested local file may be read, and opens it. Patterns become plain folder
 * roots when a FileScope is built; resolve() turns a request into a canonical path and compares
 * that with the roots, and open() adds a descriptor and a size taken from the opened file itself.
 * Two free helpers turn a request path into a file path and pick its media type.
 */
#include "app_config/scope.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <system_error>

#include "app_config/app_config.h"
#include "core/chosen_paths.h"
#include "core/fs.h"
#include "core/paths.h"
#include "core/text.h"

namespace parlevo::app_config {

namespace fs = std::filesystem;

namespace {

fs::path pattern_root(const std::string& pattern, const fs::path& config_root) {
  std::string p = pattern;
  static constexpr std::string_view kConfig = "$CONFIG";
  if (p.starts_with(kConfig)) p = config_root.string() + p.substr(kConfig.size());
  if (p.ends_with("/**")) p.resize(p.size() - 3);
  return fs::path(p).lexically_normal();
}

// `root` made canonical as far as it exists, so that a symlinked config folder still matches.
fs::path canonical_root(const fs::path& root) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(root, ec);
  // If the root cannot be resolved, it is compared as configured.
  return ec ? root : c;
}

// Compares whole components, not characters: /a/bc is not below /a/b, while /a/b/c is. The root
// itself does not count as below itself.
bool is_below(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return p != path.end();  // strictly below
}

}  // namespace

FileScope::FileScope(const std::vector<std::string>& allow, const std::vector<std::string>& deny,
                     const fs::path& config_root) {
  for (const auto& a : allow) allow_.push_back(pattern_root(a, config_root));
  for (const auto& d : deny) deny_.push_back(pattern_root(d, config_root));
}

std::optional<fs::path> FileScope::resolve(std::string_view requested) const {
  if (requested.empty() || requested.find('\0') != std::string_view::npos) return std::nullopt;
  fs::path path{std::string(requested)};
  if (!path.is_absolute()) return std::nullopt;
  for (const auto& part : path) {
    // Checked before canonical(), which would resolve the ".." away and hide it.
    if (part == "..") return std::nullopt;
  }
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  if (!fs::is_regular_file(real, ec) || ec) return std::nullopt;
  // Denied folders come first, so they win over an allowed folder and over a file the user opened.
  for (const auto& d : deny_) {
    if (is_below(real, canonical_root(d))) return std::nullopt;
  }
  for (const auto& a : allow_) {
    if (is_below(real, canonical_root(a))) return real;
  }
  if (core::chosen_paths::is_user_opened_path(real)) return real;
  return std::nullopt;
}

std::optional<FileScope::Opened> FileScope::open(std::string_view requested) const {
  auto real = resolve(requested);
  if (!real) return std::nullopt;
  // O_NONBLOCK keeps the open from hanging if the path has become a FIFO since resolve(); the
  // fstat check on the descriptor then refuses it.
  core::file_answer::Descriptor file(core::fs::open_read_nofollow(*real, O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return Opened{std::move(file), std::move(*real), static_cast<std::uint64_t>(st.st_size)};
}

// Only one slash goes, so an absolute path must bring its own: "/%2Fhome%2Fa.mp3" gives
// "/home/a.mp3", while "/home/a.mp3" gives the relative "home/a.mp3", which resolve() refuses.
std::optional<std::string> local_file_request_path(std::string_view request_path) {
  if (request_path.starts_with('/')) request_path.remove_prefix(1);
  return core::text::percent_decode_strict(request_path);
}

std::string local_file_content_type(std::string_view path) {
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  std::string ext;
  // A dot inside a folder name is no extension: "/a.b/c" has none.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    for (char c : path.substr(dot + 1)) ext += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {"mp3", "audio/mpeg"},  {"wav", "audio/wav"},        {"m4a", "audio/mp4"},  {"aac", "audio/aac"},
      {"flac", "audio/flac"}, {"ogg", "audio/ogg"},        {"opus", "audio/ogg"}, {"aiff", "audio/aiff"},
      {"caf", "audio/x-caf"}, {"mp4", "video/mp4"},        {"m4v", "video/mp4"},  {"mov", "video/quicktime"},
      {"webm", "video/webm"}, {"mkv", "video/x-matroska"}, {"png", "image/png"},  {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"}, {"webp", "image/webp"},      {"gif", "image/gif"},
  };
  for (const auto& [e, type] : kTypes)
    if (ext == e) return std::string(type);
  return "application/octet-stream";
}

FileScope configured_scope() {
  const AppConfig& c = app_config();
  return FileScope(c.asset_scope_allow, c.asset_scope_deny, core::paths::xdg_config_home());
}

}  // namespace parlevo::app_config
