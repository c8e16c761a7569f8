/*
 * Extracts local paths from a URI list and reports file drags to a window's pages through the
 * event bus. The list is read line by line, and lines that give no local path are dropped without
 * an error.
 */
#include "ipc/file_drop.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "core/chosen_paths.h"
#include "core/text.h"

namespace parlevo::ipc {

namespace {

std::optional<std::string> local_path_of(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  if (uri.size() < kScheme.size()) return std::nullopt;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    char c = uri[i];
    // The scheme matches in either case: 'F' is 70, and 70 + 32 gives 'f'.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != kScheme[i]) return std::nullopt;
  }
  std::string_view rest = uri.substr(kScheme.size());
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view host = rest.substr(0, slash);
  if (!host.empty() && host != "localhost") return std::nullopt;
  std::string_view path = rest.substr(slash);
  // Cut before decoding, so that an encoded %23 or %3F stays part of the file name instead of
  // ending the path.
  path = path.substr(0, path.find_first_of("?#"));
  return core::text::percent_decode_strict(path);
}

}  // namespace

std::vector<std::string> paths_from_uri_list(std::string_view uri_list) {
  std::vector<std::string> paths;
  while (!uri_list.empty()) {
    auto end = uri_list.find('\n');
    std::string_view line = uri_list.substr(0, end);
    // A last line without a newline empties the view, which ends the loop.
    uri_list = end == std::string_view::npos ? std::string_view{} : uri_list.substr(end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    if (auto path = local_path_of(line)) paths.push_back(std::move(*path));
  }
  return paths;
}

void emit_file_drop(EventBus& bus, std::string_view label, FileDrop kind, const std::vector<std::string>& paths) {
  nlohmann::json list = nlohmann::json::array();
  if (kind == FileDrop::drop) {
    for (const auto& p : paths) {
      // Recorded before the event is emitted, so a page that reacts at once finds its paths
      // already registered. For enter and leave, `paths` is ignored and the list stays empty.
      core::chosen_paths::record_user_opened_path(p);
      list.push_back(p);
    }
  }
  std::string_view name = kind == FileDrop::enter   ? kFileDropEnter
                          : kind == FileDrop::leave ? kFileDropLeave
                                                    : kFileDropDrop;
  bus.emit_to(label, name, nlohmann::json{{"paths", std::move(list)}});
}

}  // namespace parlevo::ipc
