/*
 * Translates between the helper's byte streams and the engine's types, without doing input or
 * output or keeping state. A status line is split into a keyword and its numbers or error text,
 * and a line that does not parse gives nothing, so callers can skip it. Outgoing frames get a
 * five-byte head. The listing reader uses the same line parser to find the error of a failed run.
 */
#include "screen_recording/helper_protocol.h"

#include <charconv>

#include "core/text.h"

namespace parlevo::screen_recording::helper_protocol {
namespace {

// Splits at the first space: the word before it and the rest after it.
std::pair<std::string_view, std::string_view> split_first(std::string_view s) {
  const std::size_t at = s.find(' ');
  if (at == std::string_view::npos) return {s, {}};
  return {s.substr(0, at), s.substr(at + 1)};
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The whitespace-separated tokens of `s`, at most `n`.
std::vector<std::string_view> tokens(std::string_view s, std::size_t n) {
  // The tokens are views into `s`. Text after the n-th is left unread, so "READY 1920 1080 x"
  // still parses.
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (out.size() < n) {
    while (i < s.size() && is_space(s[i])) ++i;
    if (i == s.size()) break;
    const std::size_t start = i;
    while (i < s.size() && !is_space(s[i])) ++i;
    out.push_back(s.substr(start, i - start));
  }
  return out;
}

template <typename T>
std::optional<T> number(std::string_view token) {
  T value{};
  const char* end = token.data() + token.size();
  auto [ptr, ec] = std::from_chars(token.data(), end, value);
  // The whole token must be the number: "12x" stops before its end, "-1" is no unsigned number and
  // 4294967296 does not fit 32 bits, so each gives nothing.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

RecordingError error_of(std::string_view rest) {
  const auto [code, raw_text] = split_first(rest);
  std::string text = core::text::utf8_lossy(core::text::trim(raw_text));
  if (code == "PERMISSION_DENIED") return {RecordingErrorCode::PermissionDenied, ""};
  if (code == "WRITE_FAILED") return {RecordingErrorCode::WriteFailed, std::move(text)};
  if (code == "NOT_FOUND") return {RecordingErrorCode::SourceNotFound, std::move(text)};
  // A code not listed above becomes START_FAILED and its name is dropped: "ERROR OTHER no display"
  // keeps only "no display".
  return {RecordingErrorCode::StartFailed, std::move(text)};
}

// The lines of `text`, each without its "\n" or "\r\n".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  // A last line without a newline still counts, while a final newline adds no empty line:
  // "a\r\nb\n" gives "a" and "b".
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

}  // namespace

std::optional<HelperEvent> parse_line(std::string_view line) {
  const auto [keyword, rest] = split_first(core::text::trim(line));
  if (keyword == "READY") {
    const auto t = tokens(rest, 2);
    if (t.size() < 2) return std::nullopt;
    const auto w = number<std::uint32_t>(t[0]);
    const auto h = number<std::uint32_t>(t[1]);
    if (!w || !h) return std::nullopt;
    return Ready{*w, *h};
  }
  if (keyword == "STOPPED") {
    const auto t = tokens(rest, 3);
    if (t.size() < 3) return std::nullopt;
    const auto d = number<std::uint64_t>(t[0]);
    const auto w = number<std::uint32_t>(t[1]);
    const auto h = number<std::uint32_t>(t[2]);
    if (!d || !w || !h) return std::nullopt;
    return Stopped{*d, *w, *h};
  }
  if (keyword == "ERROR") return error_of(rest);
  return std::nullopt;
}

std::vector<std::uint8_t> encode_frame(FrameKind kind, std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> out;
  out.reserve(5 + payload.size());
  out.push_back(static_cast<std::uint8_t>(kind));
  const auto n = static_cast<std::uint32_t>(payload.size());
  // Least significant byte first whatever the host's byte order: a payload of 300 bytes is
  // announced as 44, 1, 0, 0.
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(n >> shift));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

core::Result<std::vector<RecordingSource>, RecordingError> read_listing(int exit_status, std::string_view out,
                                                                        std::string_view err) {
  // Owns the characters that the views in `lines` point into, so it must outlive them.
  const std::string text = core::text::utf8_lossy(out);
  const std::vector<std::string_view> lines = lines_of(text);
  if (exit_status == 0) {
    std::string_view array = "[]";
    // Searched from the end, so the last line that opens with a bracket wins and other output is
    // passed over. Without one the list is read as an empty array.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
      const std::size_t first = it->find_first_not_of(" \t\r\n\v\f");
      if (first != std::string_view::npos && (*it)[first] == '[') {
        array = *it;
        break;
      }
    }
    auto sources = parse_source_list(array);
    if (!sources) return core::err(RecordingError{RecordingErrorCode::StartFailed, "source list: " + sources.error()});
    return std::move(sources).value();
  }
  for (std::string_view line : lines) {
    const auto event = parse_line(line);
    if (!event) continue;
    // Only the first line that parses counts. When it is not an error, the run's standard error
    // text becomes the message.
    if (const auto* e = std::get_if<RecordingError>(&*event)) return core::err(*e);
    break;
  }
  return core::err(
      RecordingError{RecordingErrorCode::StartFailed, std::string(core::text::trim(core::text::utf8_lossy(err)))});
}

}  // namespace parlevo::screen_recording::helper_protocol
