#include "history/records.h"

#include <algorithm>

#include "core/json_read.h"
#include "history/text.h"

namespace parlevo::history {

namespace {

template <typename F>
void walk(const Tokens& a, const Tokens& b, F&& visit) {
  for (const HistoryToken& t : a) {
    if (!visit(t)) return;
  }
  for (const HistoryToken& t : b) {
    if (!visit(t)) return;
  }
}

}  // namespace

core::Result<HistoryToken> read_history_token(const nlohmann::json& value) {
  auto d = core::caption_token_fields();
  d.name = "HistoryToken";
  return core::record::read_listed<HistoryToken>(d, value);
}

core::Result<Tokens> read_history_tokens(const nlohmann::json& value) {
  if (!value.is_array()) return core::json::invalid_type(value, "a sequence");
  Tokens out;
  out.reserve(value.size());
  for (const nlohmann::json& v : value) out.push_back(PARLEVO_TRY(read_history_token(v)));
  return out;
}

nlohmann::json summary_to_json(const HistorySessionSummary& s) {
  return core::record::write<nlohmann::json>(summary_fields(), s);
}

std::string build_preview(const Tokens& final_tokens, const Tokens& provisional_tokens) {
  std::string joined;
  walk(final_tokens, provisional_tokens, [&](const HistoryToken& t) {
    const std::string_view piece = text::trim(t.text);
    if (!piece.empty()) {
      if (!joined.empty()) joined += ' ';
      joined += piece;
    }
    return joined.size() < kPreviewChars;  // the stop test counts bytes
  });
  return std::string(text::first_chars(joined, kPreviewChars));
}

std::string build_title(const std::optional<std::string>& requested, const Tokens& final_tokens,
                        const Tokens& provisional_tokens) {
  if (requested) {
    const std::string_view t = text::trim(*requested);
    if (!t.empty()) return std::string(t);
  }
  const std::string preview = build_preview(final_tokens, provisional_tokens);
  if (!preview.empty()) return std::string(text::first_chars(preview, kTitleChars));
  return "Session " + std::to_string(current_ts_ms_i64());
}

std::vector<std::string> unique_speakers(const Tokens& final_tokens, const Tokens& provisional_tokens) {
  std::vector<std::string> names;
  walk(final_tokens, provisional_tokens, [&](const HistoryToken& t) {
    const std::string_view name = t.speaker ? text::trim(*t.speaker) : std::string_view{};
    if (name.empty()) return true;
    for (const std::string& n : names) {
      if (n == name) return true;
    }
    names.emplace_back(name);
    return true;
  });
  return names;
}

namespace {

// The text the search reads: the title, the preview, the context and the final
// tokens, as they were written.
std::string search_source(std::string_view title, std::string_view preview, const std::optional<std::string>& context,
                          const Tokens& final_tokens) {
  std::string all;
  all.reserve(title.size() + preview.size() + (context ? context->size() : 0) + final_tokens.size() * 8);
  all += title;
  all += ' ';
  all += preview;
  all += ' ';
  if (context) all += *context;
  all += ' ';
  for (std::size_t i = 0; i < final_tokens.size(); ++i) {
    if (i > 0) all += ' ';
    all += final_tokens[i].text;
  }
  return all;
}

// The words of a text joined with single spaces.
std::string collapse_white_space(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (const std::string_view word : text::split_white_space(input)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

}  // namespace

std::string build_search_index(std::string_view title, std::string_view preview,
                               const std::optional<std::string>& context, const Tokens& final_tokens) {
  return normalize_for_index(search_source(title, preview, context, final_tokens));
}

std::string build_spoken_text(std::string_view title, std::string_view preview,
                              const std::optional<std::string>& context, const Tokens& final_tokens) {
  return collapse_white_space(search_source(title, preview, context, final_tokens));
}

std::string normalize_for_index(std::string_view input) { return collapse_white_space(text::to_lower(input)); }

namespace {

// The window [begin, end) of the search text `lowered` as it is shown: in the
// words as spoken, which pair up with the lower-cased ones (lower-casing keeps
// every white space where it is, though a character may change its length).
// Where the two hold their spaces alike up to the window's end (the common
// case) the window lies at the same places; else it is found by counting
// words. A row written before the words as spoken were kept has none, and
// words that do not pair up are not shown: then the search text's own.
std::string_view shown_words(std::string_view lowered, std::string_view spoken, std::size_t begin, std::size_t end,
                             bool more) {
  const std::string_view own = lowered.substr(begin, end - begin);
  if (spoken.empty()) return own;
  if ((more || spoken.size() == lowered.size()) &&
      text::same_spaces(lowered, spoken, more ? end + 1 : lowered.size())) {
    return spoken.substr(begin, end - begin);
  }
  const std::size_t words = text::count_spaces(own);
  const std::size_t at = text::word_after(spoken, 0, text::count_spaces(lowered.substr(0, begin)));
  if (at == std::string_view::npos || at == spoken.size()) return own;
  if (!more) return text::count_spaces(spoken.substr(at)) == words ? spoken.substr(at) : own;
  const std::size_t after = text::word_after(spoken, at, words + 1);
  return after == std::string_view::npos ? own : spoken.substr(at, after - 1 - at);
}

}  // namespace

std::optional<std::string> build_match_preview(std::string_view normalized_search, std::string_view row_search_index,
                                               std::string_view row_spoken_text, std::size_t search_at) {
  // The search words hold no white space, so each place one is found lies
  // inside one row word: the earliest place is in the first word that holds
  // one of them. The first search word begins the search text, so it is found
  // at `search_at` if not before; a search of one word is found there.
  std::size_t found = std::string_view::npos;
  if (search_at != std::string_view::npos && normalized_search.find(' ') == std::string_view::npos) {
    found = search_at;
  } else {
    for (const std::string_view needle : text::split_white_space(normalized_search)) {
      const std::string_view scope = search_at == std::string_view::npos
                                         ? row_search_index
                                         : row_search_index.substr(0, search_at + needle.size());
      found = std::min(found, text::find(scope, needle));
    }
  }
  if (found == std::string_view::npos) return std::nullopt;
  // The window: up to 10 words before the hit word, the hit word, and up to
  // 17 after it.
  const std::size_t back = text::word_before(row_search_index, found, 10);
  const std::size_t begin = back == std::string_view::npos ? 0 : back;
  const std::size_t next = text::word_after(row_search_index, found, 18);
  const bool more = next != std::string_view::npos;
  const std::size_t end = more ? next - 1 : row_search_index.size();
  std::string out = back != std::string_view::npos && back > 0 ? "... " : "";
  out += shown_words(row_search_index, row_spoken_text, begin, end, more);
  if (more) out += " ...";
  return out;
}

bool is_valid_highlight(const nlohmann::json& value) {
  if (!value.is_object()) return false;
  auto text_within = [&](const char* key, std::size_t max, bool allow_empty, bool allow_missing) {
    const auto v = value.find(key);
    if (v == value.end() || v->is_null()) return allow_missing;
    if (!v->is_string()) return false;
    const std::size_t n = text::char_count(v->get_ref<const std::string&>());
    return (allow_empty || n > 0) && n <= max;
  };
  if (!text_within("term", 60, false, false)) return false;
  if (!text_within("lineKey", 32, false, false)) return false;
  if (!text_within("context", 40, true, true)) return false;
  const auto occ = value.find("occurrence");
  if (occ == value.end()) return false;
  // Only integers written without fraction or exponent count; nlohmann keeps those
  // apart from floating-point numbers.
  if (occ->is_number_unsigned()) return occ->get<std::uint64_t>() <= 100000;
  if (occ->is_number_integer()) {
    const auto v = occ->get<std::int64_t>();
    return v >= 0 && v <= 100000;
  }
  return false;
}

nlohmann::json filter_highlights(const nlohmann::json& values) {
  nlohmann::json kept = nlohmann::json::array();
  if (!values.is_array()) return kept;
  for (const nlohmann::json& v : values) {
    if (kept.size() >= kMaxHighlights) break;
    if (is_valid_highlight(v)) kept.push_back(v);
  }
  return kept;
}

DbResult<HistorySessionSummary> map_summary_row(const Statement& row) {
  HistorySessionSummary s;
  s.id = row.column_text(0);
  s.title = row.column_text(1);
  s.started_at_ms = row.column_int64(2);
  s.ended_at_ms = row.column_int64(3);
  s.source = row.column_text(4);
  s.mode = row.column_text(5);
  s.quick_profile = row.column_optional_text(6);
  s.target_language = row.column_optional_text(7);
  s.speaker_count = row.column_unsigned(8);
  s.token_count = row.column_unsigned(9);
  s.summary_preview = row.column_text(10);
  s.created_at_ms = row.column_int64(11);
  PARLEVO_TRY(row.status());
  return s;
}

DbResult<HistorySessionSummary> map_summary_row_with_match(const Statement& row,
                                                           const std::optional<std::string>& normalized_search,
                                                           std::size_t search_at) {
  auto s = PARLEVO_TRY(map_summary_row(row));
  if (normalized_search) {
    const std::string_view index = row.column_view(12);
    const std::string_view spoken = row.column_view(13, true);
    PARLEVO_TRY(row.status());
    s.match_preview = build_match_preview(*normalized_search, index, spoken, search_at);
  }
  return s;
}

namespace {

DbResult<HistorySessionSummary> read_session_summary(const Connection& db, std::string_view id,
                                                     const std::optional<std::string>& owner) {
  const std::string sql = std::string("SELECT ") + kSummaryColumns +
                          " FROM history_sessions WHERE id = ?1 AND deleted_at_ms IS NULL AND owner_id = ?2";
  auto row = PARLEVO_TRY(owned_row(db, sql.c_str(), id, owner));
  return map_summary_row(row);
}

}  // namespace

core::Result<HistorySessionSummary> get_session_summary(const Connection& db, std::string_view id,
                                                        const std::optional<std::string>& owner) {
  auto summary = read_session_summary(db, id, owner);
  if (!summary) return worded("failed to read history summary: ", summary.error());
  return std::move(summary).value();
}

}  // namespace parlevo::history
