/*
 * Turns transcript tokens into a txt or JSON file in an exports folder beside the config file, and
 * saves base64 data to a path checked against the save dialog's choices. For an export, a JSON
 * payload is read through field lists, the whole body is built in memory, and numbered names are
 * tried until one is free. For a save, check_save_target must come before write_save_target, and
 * the SaveTarget carries the accepted folder and name from one to the other. Failures come back as
 * results whose text names the step that failed.
 */
#include "history/export.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>

#include "core/base64.h"
#include "core/chosen_paths.h"
#include "core/fs.h"
#include "core/json.h"
#include "core/json_read.h"
#include "core/text.h"
#include "history/db.h"
#include "history/payload.h"
#include "history/text.h"

namespace parlevo::history {
namespace {

// Shortest decimal text that reads back as the same value, never with an
// exponent; with `decimals`, exactly that many digits after the point. Always
// with a point, whatever the locale.
std::string plain_number(double v, std::optional<int> decimals = std::nullopt) {
  char buf[400];  // the longest fixed form of a double is 309 digits and a sign
  const auto r = decimals ? std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, *decimals)
                          : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  // to_chars writes no terminating NUL, so the end of the text comes from r.ptr.
  return std::string(buf, r.ptr);
}

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Writes `data` into a fresh file and links it in as `target`; fails with EEXIST
// when the name is taken, so nothing is ever replaced.
int write_new_file(const std::filesystem::path& target, std::string_view data) {
  // The temporary file has to sit beside the target because a hard link cannot cross file systems.
  const std::filesystem::path tmp = core::fs::unique_temp_sibling(target);
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  const char* p = data.data();
  std::size_t left = data.size();
  int err = 0;
  while (left > 0) {
    // write may take only part of the data, so the loop moves on by what was taken, and a call
    // interrupted by a signal is simply repeated.
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // The data is synced before the link gives it its final name, so a failed write or sync never
  // leaves a partial file under that name. The first error is the one kept.
  if (!err && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  // link fails on an existing name, where rename would replace it. After a success the unlink
  // below drops only the temporary name, and the data stays under the target.
  if (!err && ::link(tmp.c_str(), target.c_str()) != 0) err = errno;
  ::unlink(tmp.c_str());
  return err;
}

// Compares whole path components, so /a/bc is not inside /a/b. It works on the text alone:
// /a/b/../c would count as inside /a/b, which is why the caller normalizes both paths first.
bool inside(const std::filesystem::path& file, const std::filesystem::path& dir) {
  if (dir.empty() || file.empty()) return false;
  auto f = file.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d, ++f) {
    if (d->empty()) continue;  // a trailing separator
    if (f == file.end() || *f != *d) return false;
  }
  // Something must be left after the folder's own components; the folder itself answers false.
  return f != file.end();
}

}  // namespace

// Reading and writing go through the same field list, so a field added there reaches both
// directions.
core::Result<TranscriptExportToken> read_export_token(const nlohmann::json& value) {
  return core::record::read_listed<TranscriptExportToken>(export_token_fields(), value);
}

// The first bad token fails the whole list; an empty array gives an empty list, while null is an
// error like any other value that is not an array.
core::Result<ExportTokens> read_export_tokens(const nlohmann::json& value) {
  if (!value.is_array()) return core::json::invalid_type(value, "a sequence");
  ExportTokens out;
  out.reserve(value.size());
  for (const nlohmann::json& v : value) out.push_back(PARLEVO_TRY(read_export_token(v)));
  return out;
}

nlohmann::json export_token_to_json(const TranscriptExportToken& t) {
  return core::record::write<nlohmann::json>(export_token_fields(), t);
}

// Copies only the HistoryToken part; what the export token adds to it is dropped.
HistoryToken to_history_token(const TranscriptExportToken& t) { return static_cast<const HistoryToken&>(t); }

Tokens to_history_tokens(const ExportTokens& tokens) {
  Tokens out;
  out.reserve(tokens.size());
  for (const TranscriptExportToken& t : tokens) out.push_back(to_history_token(t));
  return out;
}

core::Result<ExportTranscriptPayload> read_export_payload(const nlohmann::json& value) {
  return core::record::read_listed<ExportTranscriptPayload>(export_payload_fields(), value);
}

nlohmann::json response_to_json(const ExportTranscriptResponse& r) {
  return core::record::write<nlohmann::json>(export_response_fields(), r);
}

std::string format_token_line(const TranscriptExportToken& t) {
  std::string line;
  line.reserve(t.text.size() + 64);
  // A line break inside the text would split the token over two lines, so it becomes a space.
  for (const char c : t.text) line += c == '\n' ? ' ' : c;
  line += '\t';
  line += t.is_final ? "is_final=true" : "is_final=false";
  if (t.start_ms) line += " start_ms=" + plain_number(*t.start_ms);
  if (t.end_ms) line += " end_ms=" + plain_number(*t.end_ms);
  if (t.speaker) line += " speaker=" + *t.speaker;
  if (t.language) line += " language=" + *t.language;
  // Four digits are always written: 0.5 gives confidence=0.5000, while a start of 1200 above gives
  // start_ms=1200.
  if (t.confidence) line += " confidence=" + plain_number(*t.confidence, 4);
  if (t.source_language) line += " source_language=" + *t.source_language;
  if (t.translation_status) line += " translation_status=" + *t.translation_status;
  // Written only when true, so a false value and a missing one look the same in the txt form.
  if (t.is_soft_endpoint.value_or(false)) line += " soft_endpoint=true";
  return line;
}

std::string build_txt_export(const ExportTokens& final_tokens, const ExportTokens& provisional_tokens,
                             bool include_provisional, std::int64_t saved_at_ms) {
  std::string out = "saved_at_ms=" + std::to_string(saved_at_ms);
  out += "\nfinal_token_count=" + std::to_string(final_tokens.size());
  // Without provisional tokens both their count and their section are left out; the JSON form
  // keeps an empty provisionalTokens array instead.
  if (include_provisional) out += "\nprovisional_token_count=" + std::to_string(provisional_tokens.size());
  out += "\n\n[final_tokens]";
  // Each line brings its own leading line break, so the file ends without one.
  for (const TranscriptExportToken& t : final_tokens) out += "\n" + format_token_line(t);
  if (include_provisional) {
    out += "\n\n[provisional_tokens]";
    for (const TranscriptExportToken& t : provisional_tokens) out += "\n" + format_token_line(t);
  }
  return out;
}

std::string build_json_export(const ExportTokens& final_tokens, const ExportTokens& provisional_tokens,
                              bool include_provisional, std::int64_t saved_at_ms) {
  nlohmann::json finals = nlohmann::json::array();
  for (const TranscriptExportToken& t : final_tokens) finals.push_back(export_token_to_json(t));
  nlohmann::json provisionals = nlohmann::json::array();
  if (include_provisional) {
    for (const TranscriptExportToken& t : provisional_tokens) provisionals.push_back(export_token_to_json(t));
  }
  // The braces make an object, not an array, because each inner list is a pair that starts with a
  // string.
  const nlohmann::json doc{{"finalTokens", std::move(finals)},
                           {"format", "ruzado-transcript"},
                           {"provisionalTokens", std::move(provisionals)},
                           {"savedAtMs", saved_at_ms}};
  return core::json::write(doc, {.indent = 2});
}

// Keeps ASCII letters, digits, '-' and '_', turns white space into '_' and drops the rest, dots
// and slashes included: "Call 3/4: x" gives "Call_34_x". The result can therefore be empty, which
// the caller has to handle.
std::string sanitize_file_name(std::string_view requested) {
  std::string out;
  for (const char c : requested) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '-' || c == '_' || (u < 0x80 && std::isalnum(u))) {
      out += c;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') {
      out += '_';
    }
  }
  return out;
}

core::Result<std::filesystem::path> exports_dir(const std::filesystem::path& config_path) {
  const std::filesystem::path parent = config_path.parent_path();
  // A bare file name such as config.json has no parent, and the exports would otherwise land in
  // the working directory.
  if (parent.empty()) return core::err("invalid config path: cannot resolve parent directory");
  return parent / "exports";
}

core::Result<ExportTranscriptResponse> export_transcript(const ExportTranscriptPayload& payload,
                                                         const ConfigPathFn& config_path) {
  // The format is checked before any folder is made, so a bad request leaves nothing on disk. "
  // TXT " is accepted as txt, and the cleaned form also serves as the file extension.
  std::string format(core::text::trim(payload.format));
  for (char& c : format) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (format != "txt" && format != "json") return core::err("format must be either 'txt' or 'json'");
  const bool include = payload.include_provisional.value_or(false);
  const std::uint64_t token_count = payload.final_tokens.size() + (include ? payload.provisional_tokens.size() : 0);

  auto config = PARLEVO_TRY(config_path());
  const auto dir = PARLEVO_TRY(exports_dir(config));
  if (auto made = core::fs::ensure_dir(dir); !made)
    return core::err("failed to create export dir: " + made.error().message);

  std::string stem = "transcript-" + std::to_string(current_ts_ms_i64());
  if (payload.file_name) {
    const std::string wanted = sanitize_file_name(text::trim(*payload.file_name));
    // A requested name with no usable character left falls back to the time-based one.
    if (!wanted.empty()) stem = wanted;
  }

  std::string body;
  if (format == "txt") {
    body = build_txt_export(payload.final_tokens, payload.provisional_tokens, include, current_ts_ms_i64());
  } else {
    body = build_json_export(payload.final_tokens, payload.provisional_tokens, include, current_ts_ms_i64());
  }

  // Two exports of one name (same millisecond, or the same requested name) each
  // keep their own file.
  for (int n = 0; n < 10000; ++n) {
    // A taken "notes.txt" is followed by "notes-1.txt", then "notes-2.txt", up to
    // "notes-9999.txt". The body is built once and reused for each try.
    const std::string name = stem + (n == 0 ? "" : "-" + std::to_string(n)) + "." + format;
    const std::filesystem::path target = dir / name;
    const int err = write_new_file(target, body);
    if (err == EEXIST) continue;
    // Only a taken name is worth another try; a full disk or a missing permission would fail
    // again.
    if (err) return core::err("failed to write transcript export: " + errno_text(err));
    return ExportTranscriptResponse{core::text::utf8_lossy(target.string()), format, token_count};
  }
  return core::err("failed to write transcript export: " + errno_text(EEXIST));
}

core::Result<SaveTarget> check_save_target(const std::string& path, const std::filesystem::path& allowed_dir) {
  // System calls stop at a NUL, so the file opened would be a shorter path than the one checked
  // here.
  if (core::fs::has_nul(path)) return core::err("failed to write file: the path contains a NUL byte");
  const std::filesystem::path target(path);
  const std::filesystem::path normal = core::chosen_paths::normalize(target);
  const bool allowed =
      core::chosen_paths::is_user_chosen_path(target) || inside(normal, core::chosen_paths::normalize(allowed_dir));
  if (!allowed) return core::err("failed to write file: the path was not chosen in the save dialog");
  // Built from the normalized path, split into folder and name for write_save_target.
  return SaveTarget{normal.parent_path(), normal.filename().string()};
}

// Checks nothing about the path itself, so the target must come from check_save_target.
core::Status write_save_target(const SaveTarget& target, std::string_view bytes) {
  if (auto written = core::fs::write_file_in_dir(target.dir, target.name, bytes, 0644); !written)
    return core::err("failed to write file: " + written.error().message);
  return core::ok_status();
}

core::Status save_file_base64(const std::string& path, std::string_view data_base64,
                              const std::filesystem::path& allowed_dir) {
  // The data is decoded before the path is looked at, so when both are bad the data error is the
  // one answered, and nothing is written unless both pass.
  const auto bytes = core::base64::decode_strict(data_base64);
  if (!bytes) return core::err("invalid file data: " + base64_fault(data_base64));
  auto target = PARLEVO_TRY(check_save_target(path, allowed_dir));
  return write_save_target(target, *bytes);
}

}  // namespace parlevo::history
