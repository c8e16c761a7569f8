#include "history/store.h"

#include <sqlite3.h>

#include <algorithm>

#include "core/json_read.h"
#include "core/text.h"
#include "history/db.h"
#include "history/payload.h"
#include "history/text.h"

namespace parlevo::history {
namespace {

// Active when it holds a non-blank character; compared as received.
std::optional<std::string> active_filter(const std::optional<std::string>& value) {
  if (!value || text::is_blank(*value)) return std::nullopt;
  return value;
}

// The list reads the owner's live rows through their own index (owner, start
// newest first, row id): the owner and deletion tests never read the row, and
// the scan stops at the limit. The row itself is read only for the filters and
// the listed columns, which lie before its large payload.
//
// A search of three characters or more first asks the trigram index for the
// rows that can hold it, then reads those rows in the list's order: a few
// candidates one by one by their starts (kCandidateSql), many (a common word)
// in one walk of the owner's index that passes over the other rows before it
// reads one (kOwnerCandidatesSql) and meets enough candidates soon. What
// decides is the search text held in the row: LIKE for a text the index does
// not hold (?1), else the plain substring, tested as the rows are read (on the
// lower-cased column the two read the same, and the substring costs a
// fraction of LIKE); the limit (?8) is then counted there.
//
// The creation time and the words as spoken come from the row's entry in
// history_spoken; the creation time is read behind the payload only for a row
// whose entry lacks it.
const std::string kListColumns =
    "SELECT id, title, started_at_ms, ended_at_ms, source, mode, quick_profile, target_language, "
    "speaker_count, token_count, summary_preview, coalesce(p.created_at_ms, s.created_at_ms), search_index, "
    "spoken_text FROM history_sessions AS s INDEXED BY idx_history_sessions_owner_live "
    "LEFT JOIN history_spoken AS p ON p.session_rowid = s.rowid "
    "WHERE owner_id = ?9 AND deleted_at_ms IS NULL ";
const std::string kListFilters =
    "AND (?1 IS NULL OR search_index LIKE ?1 ESCAPE '\\') "
    "AND (?2 IS NULL OR source = ?2) "
    "AND (?3 IS NULL OR mode = ?3) "
    "AND (?4 IS NULL OR target_language = ?4) "
    "AND (?5 IS NULL OR quick_profile = ?5) "
    "AND (?6 IS NULL OR started_at_ms >= ?6) "
    "AND (?7 IS NULL OR started_at_ms <= ?7) ";

const std::string kListSql = kListColumns + kListFilters + "ORDER BY started_at_ms DESC LIMIT ?8";

// One candidate of the index (?10, a row id, started at ?11), found in the
// owner's index by its whole key and tested as the list tests a row.
const std::string kCandidateSql =
    kListColumns + "AND started_at_ms = ?11 AND s.rowid = ?10 " + kListFilters + "AND ?8 <> 0";

// The candidates of the index (?10, their sorted row ids) among the owner's
// rows in the list's order: the row ids are tested in the owner's index, so
// only a candidate's row is read.
const std::string kOwnerCandidatesSql =
    kListColumns + "AND in_ids(?10, s.rowid) " + kListFilters + "ORDER BY started_at_ms DESC, s.rowid LIMIT ?8";

constexpr const char* kCandidatesSql = "SELECT rowid FROM history_search WHERE history_search MATCH ?1";
constexpr const char* kStartSql = "SELECT started_at_ms FROM history_sessions WHERE rowid = ?1";

// Up to this many candidates are ordered by their starts; more are met in the
// owner's index, newest first, which stops at the limit.
constexpr std::size_t kDirectCandidates = 512;

constexpr const char* kInsertSql =
    "INSERT INTO history_sessions (id, title, started_at_ms, ended_at_ms, source, mode, quick_profile, "
    "target_language, speaker_count, token_count, summary_preview, search_index, payload_encrypted, "
    "created_at_ms, updated_at_ms, deleted_at_ms, owner_id) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, NULL, ?16)";

constexpr const char* kSpokenSql =
    "INSERT OR REPLACE INTO history_spoken (session_rowid, spoken_text, created_at_ms) "
    "SELECT rowid, ?2, created_at_ms FROM history_sessions WHERE id = ?1";

// Runs `write`, then keeps the words as spoken and the creation time of the
// row `id` it wrote: both or neither.
template <typename Write>
DbStatus write_with_spoken(Connection& db, const std::string& id, const std::string& spoken, Write&& write) {
  PARLEVO_TRY(db.exec("SAVEPOINT history_write"));
  auto written = [&]() -> DbStatus {
    PARLEVO_TRY(write());
    auto stmt = Statement::prepare(db, kSpokenSql);
    PARLEVO_TRY(stmt);
    stmt->bind(1, id);
    stmt->bind(2, spoken);
    PARLEVO_TRY(stmt->step());
    return core::Unit{};
  }();
  if (!written) {
    (void)db.exec("ROLLBACK TO history_write; RELEASE history_write");
    return written;
  }
  return db.exec("RELEASE history_write");
}

DbResult<std::string> read_payload(const Connection& db, std::string_view id, const std::optional<std::string>& owner) {
  auto row = PARLEVO_TRY(owned_row(db,
                                   "SELECT payload_encrypted FROM history_sessions "
                                   "WHERE id = ?1 AND owner_id = ?2 AND deleted_at_ms IS NULL",
                                   id, owner));
  std::string payload = row.column_text(0);
  PARLEVO_TRY(row.status());
  return payload;
}

// The owner's stored payload, decrypted.
core::Result<EncryptedHistoryPayload> load_payload(const Connection& db, const HistoryKey& key, std::string_view id,
                                                   const std::optional<std::string>& owner) {
  auto sealed = read_payload(db, id, owner);
  if (!sealed) return worded("failed to load history payload: ", sealed.error());
  return decrypt_payload(key, *sealed);
}

// The index query for a normalised search text: the text as one quoted phrase.
// The trigram index holds nothing shorter than three characters; those texts,
// and the ones LIKE reads differently from the index (a NUL ends a LIKE
// pattern), are left to the scan.
std::optional<std::string> index_phrase(const std::string& search) {
  if (text::char_count(search) < 3 || search.find('\0') != std::string::npos || !core::text::is_valid_utf8(search)) {
    return std::nullopt;
  }
  std::string phrase = "\"";
  for (const char c : search) {
    if (c == '"') phrase += '"';
    phrase += c;
  }
  phrase += '"';
  return phrase;
}

}  // namespace

std::string escape_like(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (const char c : in) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

core::Result<SaveSessionPayload> read_save_payload(const nlohmann::json& value) {
  return core::record::read_listed<SaveSessionPayload>(save_payload_fields(), value);
}

core::Result<HistoryQuery> read_history_query(const nlohmann::json& value) {
  if (value.is_null()) return HistoryQuery();
  return core::record::read_listed<HistoryQuery>(history_query_fields(), value);
}

core::Result<SessionEdits> read_session_edits(const nlohmann::json& args) {
  return core::record::read<SessionEdits>(session_edits_fields(), args);
}

nlohmann::json detail_to_json(const HistorySessionDetail& d) {
  return core::record::write<nlohmann::json>(detail_fields(), d);
}

namespace {

constexpr const char* kRewriteSql =
    "UPDATE history_sessions SET title = ?2, started_at_ms = ?3, ended_at_ms = ?4, source = ?5, mode = ?6, "
    "quick_profile = ?7, target_language = ?8, speaker_count = ?9, token_count = ?10, summary_preview = ?11, "
    "search_index = ?12, payload_encrypted = ?13, updated_at_ms = ?15 "
    "WHERE id = ?1 AND owner_id = ?16 AND deleted_at_ms IS NULL";

// Writes a session under `owner`: a new row, or the row `entry` of that owner
// rewritten in place (a row that is gone is made again under the same id).
// A rewrite keeps the row's bookmarks and, with `keep_stored`, the title,
// start, quick profile, context and highlights it holds: what the page saved
// there outlives a later save by the program, which knows none of them.
// The row `entry` of `owner` as it is stored, if it is there; `payload` takes
// its bookmarks and, with `keep_stored`, its highlights and context.
core::Result<std::optional<HistorySessionSummary>> carry_over(const Connection& db, const HistoryKey& key,
                                                              const std::string& entry, const std::string& owner,
                                                              bool keep_stored, EncryptedHistoryPayload& payload) {
  auto summary = get_session_summary(db, entry, owner);
  if (!summary) return std::optional<HistorySessionSummary>{};
  auto old = PARLEVO_TRY(load_payload(db, key, entry, owner));
  payload.bookmarks = std::move(old.bookmarks);
  if (keep_stored) {
    payload.highlights = std::move(old.highlights);
    payload.context = std::move(old.context);
  }
  return std::optional<HistorySessionSummary>(std::move(summary).value());
}

// Inserts a new row through `write`. The id is the creation time; a save that
// meets an id already taken (another save in the same millisecond) takes the
// next free suffix. An entry made again keeps its id unless another row holds
// it now.
template <typename Write>
core::Result<std::string> insert_with_free_id(const std::optional<std::string>& entry, std::int64_t now,
                                              Write&& write) {
  const std::string base_id = "hist-" + std::to_string(now);
  for (int attempt = entry ? -1 : 0;; ++attempt) {
    std::string id = attempt < 0 ? *entry : attempt == 0 ? base_id : base_id + "-" + std::to_string(attempt);
    auto inserted = write(kInsertSql, id);
    if (inserted) return id;
    if (inserted.error().code == SQLITE_CONSTRAINT_PRIMARYKEY && attempt < 1000) continue;
    return worded("failed to insert history session: ", inserted.error());
  }
}

core::Result<HistorySessionSummary> write_session(const SaveSessionPayload& in, const std::string& owner,
                                                  const std::optional<std::string>& entry, bool keep_stored) {
  auto db = PARLEVO_TRY(open_history_db());
  auto key = PARLEVO_TRY(get_or_create_history_key());

  std::optional<HistorySessionSummary> stored;
  EncryptedHistoryPayload payload;
  if (entry) stored = PARLEVO_TRY(carry_over(db, key, *entry, owner, keep_stored, payload));
  const bool keep = keep_stored && stored.has_value();

  const Tokens final_tokens = to_history_tokens(in.final_tokens);
  const Tokens provisional =
      in.include_provisional.value_or(false) ? to_history_tokens(in.provisional_tokens) : Tokens{};
  const std::string title = keep ? stored->title : build_title(in.title, final_tokens, provisional);
  if (!keep) {
    payload.highlights = filter_highlights(in.highlights);
    payload.context = in.context;
  }
  const std::string preview = build_preview(final_tokens, provisional);
  const std::string search_index = build_search_index(title, preview, payload.context, final_tokens);
  const std::string spoken = build_spoken_text(title, preview, payload.context, final_tokens);
  const auto speakers = unique_speakers(final_tokens, provisional);
  const std::int64_t token_count = static_cast<std::int64_t>(final_tokens.size() + provisional.size());
  const std::int64_t now = current_ts_ms_i64();
  const std::int64_t started = keep ? stored->started_at_ms : in.started_at_ms.value_or(now);
  const std::int64_t ended = in.ended_at_ms.value_or(now);
  const std::optional<std::string> quick_profile = keep && !in.quick_profile ? stored->quick_profile : in.quick_profile;

  payload.final_tokens = final_tokens;
  payload.provisional_tokens = provisional;
  auto sealed = PARLEVO_TRY(encrypt_payload(key, payload));

  auto write = [&](const char* sql, const std::string& id) -> DbStatus {
    auto stmt = PARLEVO_TRY(Statement::prepare(db, sql));
    stmt.bind(1, id);
    stmt.bind(2, title);
    stmt.bind(3, started);
    stmt.bind(4, ended);
    stmt.bind(5, in.source);
    stmt.bind(6, in.mode);
    stmt.bind(7, quick_profile);
    stmt.bind(8, in.target_language);
    stmt.bind(9, static_cast<std::int64_t>(speakers.size()));
    stmt.bind(10, token_count);
    stmt.bind(11, preview);
    stmt.bind(12, search_index);
    stmt.bind(13, sealed);
    stmt.bind(14, now);
    stmt.bind(15, now);
    stmt.bind(16, owner);
    return write_with_spoken(db, id, spoken, [&]() -> DbStatus {
      PARLEVO_TRY(stmt.step());
      return core::Unit{};
    });
  };
  if (stored) {
    if (auto rewritten = write(kRewriteSql, stored->id); !rewritten)
      return worded("failed to update history session: ", rewritten.error());
    return get_session_summary(db, stored->id, owner);
  }
  const std::string id = PARLEVO_TRY(insert_with_free_id(entry, now, write));
  return get_session_summary(db, id, owner);
}

}  // namespace

core::Result<HistorySessionSummary> save_session(const SaveSessionPayload& in) {
  const std::optional<std::string> owner = current_owner();
  if (!owner) return core::err("history owner unavailable");
  if (!in.owner_id || *in.owner_id != *owner) return core::err("history owner changed");
  return write_session(in, *owner, std::nullopt, false);
}

core::Result<HistorySessionSummary> save_session_entry(const SaveSessionPayload& in,
                                                       const std::optional<std::string>& entry, bool keep_stored) {
  if (!in.owner_id || text::is_blank(*in.owner_id)) return core::err("history owner unavailable");
  return write_session(in, *in.owner_id, entry, keep_stored);
}

namespace {

// The candidates of an index phrase, by row id.
DbResult<std::vector<std::int64_t>> index_candidates(ReadLease& reader, const std::string& phrase) {
  auto stmt = PARLEVO_TRY(reader.statement(kCandidatesSql));
  stmt->bind(1, phrase);
  std::vector<std::int64_t> rowids;
  for (;;) {
    auto row = PARLEVO_TRY(stmt->step());
    if (!row) break;
    rowids.push_back(stmt->column_int64(0));
  }
  PARLEVO_TRY(stmt->status());
  if (!std::is_sorted(rowids.begin(), rowids.end())) std::sort(rowids.begin(), rowids.end());
  return rowids;
}

// The candidates with their starts in the list's order: newest start first,
// then in the order the owner's index holds them (row id). A row id the table
// no longer has is left out.
DbResult<std::vector<std::pair<std::int64_t, std::int64_t>>> newest_first(ReadLease& reader,
                                                                          const std::vector<std::int64_t>& rowids) {
  auto stmt = PARLEVO_TRY(reader.statement(kStartSql));
  std::vector<std::pair<std::int64_t, std::int64_t>> starts;
  starts.reserve(rowids.size());
  for (const std::int64_t rowid : rowids) {
    (stmt)->reset();
    (stmt)->bind(1, rowid);
    auto row = PARLEVO_TRY((stmt)->step());
    if (row) starts.emplace_back((stmt)->column_int64(0), rowid);
  }
  PARLEVO_TRY((stmt)->status());
  std::sort(starts.begin(), starts.end(),
            [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
  return starts;
}

// What a list looks for: the normalised search text, and the index query for
// it when the index can answer it.
struct ListSearch {
  std::optional<std::string> text;
  std::optional<std::string> phrase;
};

void bind_list_query(Statement& stmt, const HistoryQuery& q, const ListSearch& search, std::uint32_t limit,
                     const std::string& owner) {
  const bool scan = search.text && !search.phrase;
  stmt.bind(1, scan ? std::optional<std::string>("%" + escape_like(*search.text) + "%") : std::nullopt);
  stmt.bind(2, active_filter(q.source));
  stmt.bind(3, active_filter(q.mode));
  stmt.bind(4, active_filter(q.target_language));
  stmt.bind(5, active_filter(q.quick_profile));
  stmt.bind(6, q.date_from_ms);
  stmt.bind(7, q.date_to_ms);
  stmt.bind(8, search.phrase ? std::int64_t{-1} : static_cast<std::int64_t>(limit));
  stmt.bind(9, owner);
}

// Reads the rows the statement answers as it stands into `out`, until it holds
// `limit`. A row the index named is kept when its search text holds the search
// text; the place it was found there starts the preview's search.
core::Status take_rows(Statement& stmt, const ListSearch& search, std::uint32_t limit,
                       std::vector<HistorySessionSummary>& out) {
  while (out.size() < limit) {
    auto row = stmt.step();
    if (!row) return worded("failed to query history list: ", row.error());
    if (!*row) break;
    const std::size_t at = search.phrase ? text::find(stmt.column_view(12), *search.text) : std::string_view::npos;
    if (search.phrase && at == std::string_view::npos) continue;
    auto summary = map_summary_row_with_match(stmt, search.text, at);
    if (!summary) return worded("failed to read history rows: ", summary.error());
    out.push_back(std::move(summary).value());
  }
  return core::ok_status();
}

// Reads one candidate (its start and row id) through the candidate statement,
// its filters bound.
core::Status take_candidate(Statement& stmt, const ListSearch& search, std::uint32_t limit, std::int64_t started,
                            std::int64_t rowid, std::vector<HistorySessionSummary>& out) {
  stmt.rewind();
  stmt.bind(10, rowid);
  stmt.bind(11, started);
  return take_rows(stmt, search, limit, out);
}

}  // namespace

// A search the index holds few candidates for reads those alone, newest first,
// until the limit; one with many (a common word) scans the owner's index,
// which meets enough of them soon. A search no row can hold reads nothing.
core::Result<std::vector<HistorySessionSummary>> list_sessions(const HistoryQuery& q) {
  // Bound to a kept statement: it outlives the lease, which ends the
  // statement's run.
  std::optional<std::vector<std::int64_t>> candidates;
  auto reader = PARLEVO_TRY(lease_reader());
  const std::uint32_t limit = std::clamp<std::uint32_t>(q.limit.value_or(kDefaultListLimit), 1, kMaxListLimit);
  const std::optional<std::string> owner = current_owner();
  if (!owner) return std::vector<HistorySessionSummary>{};

  ListSearch search;
  if (q.search && !text::is_blank(*q.search)) search.text = normalize_for_index(*q.search);
  if (search.text) search.phrase = index_phrase(*search.text);

  if (search.phrase) {
    auto found = index_candidates(reader, *search.phrase);
    if (!found) return worded("failed to query history list: ", found.error());
    candidates = std::move(found).value();
  }

  const bool direct = candidates && candidates->size() <= kDirectCandidates;
  const std::string& sql = !candidates ? kListSql : direct ? kCandidateSql : kOwnerCandidatesSql;
  auto kept = reader.statement(sql.c_str());
  if (!kept) return worded("failed to prepare history list: ", kept.error());
  Statement& stmt = **kept;
  bind_list_query(stmt, q, search, limit, *owner);
  std::vector<HistorySessionSummary> out;
  out.reserve(limit);
  if (direct) {
    auto ordered = newest_first(reader, *candidates);
    if (!ordered) return worded("failed to query history list: ", ordered.error());
    for (const auto& [started, rowid] : *ordered) {
      if (out.size() >= limit) break;
      PARLEVO_TRY(take_candidate(stmt, search, limit, started, rowid, out));
    }
    return out;
  }
  if (candidates) stmt.bind_ids(10, *candidates);
  PARLEVO_TRY(take_rows(stmt, search, limit, out));
  return out;
}

core::Result<HistorySessionDetail> get_session(std::string_view id) {
  auto db = PARLEVO_TRY(open_history_db());
  auto key = PARLEVO_TRY(get_or_create_history_key());
  const std::optional<std::string> owner = current_owner();
  auto summary = PARLEVO_TRY(get_session_summary(db, id, owner));
  auto p = PARLEVO_TRY(load_payload(db, key, id, owner));
  HistorySessionDetail d;
  d.summary = std::move(summary);
  d.final_tokens = std::move(p.final_tokens);
  d.provisional_tokens = std::move(p.provisional_tokens);
  d.context = std::move(p.context);
  d.bookmarks = std::move(p.bookmarks);
  d.highlights = std::move(p.highlights);
  return d;
}

core::Status delete_session(std::string_view id) {
  auto db = PARLEVO_TRY(open_history_db());
  const std::optional<std::string> owner = current_owner();
  auto stmt = Statement::prepare(db, "DELETE FROM history_sessions WHERE id = ?1 AND owner_id = ?2");
  if (!stmt) return worded("failed to delete history session: ", stmt.error());
  stmt->bind(1, id);
  stmt->bind(2, owner);
  if (auto done = stmt->step(); !done) return worded("failed to delete history session: ", done.error());
  if (db.changes() == 0) return core::err("history session not found");
  return core::ok_status();
}

core::Status update_session_edits(const SessionEdits& edits) {
  auto lock = PARLEVO_TRY(OwnerLock::take());
  const std::optional<std::string>& owner = lock.owner();
  if (!owner || *owner != edits.owner_id) return core::err("history owner changed");

  auto db = PARLEVO_TRY(open_history_db());
  auto key = PARLEVO_TRY(get_or_create_history_key());
  auto p = PARLEVO_TRY(load_payload(db, key, edits.id, owner));

  if (edits.final_tokens) p.final_tokens = *edits.final_tokens;
  if (edits.provisional_tokens) p.provisional_tokens = *edits.provisional_tokens;
  if (edits.bookmarks) p.bookmarks = *edits.bookmarks;
  if (edits.highlights) p.highlights = filter_highlights(*edits.highlights);

  auto summary = PARLEVO_TRY(get_session_summary(db, edits.id, owner));
  const std::string preview = build_preview(p.final_tokens, p.provisional_tokens);
  const std::string search_index = build_search_index(summary.title, preview, p.context, p.final_tokens);
  const std::string spoken = build_spoken_text(summary.title, preview, p.context, p.final_tokens);
  auto sealed = PARLEVO_TRY(encrypt_payload(key, p));
  const auto speakers = unique_speakers(p.final_tokens, p.provisional_tokens);
  const auto token_count = static_cast<std::int64_t>(p.final_tokens.size() + p.provisional_tokens.size());

  constexpr std::string_view kFailed = "failed to update history payload: ";
  auto stmt = Statement::prepare(db,
                                 "UPDATE history_sessions SET payload_encrypted = ?1, summary_preview = ?2, "
                                 "search_index = ?3, speaker_count = ?4, token_count = ?5, updated_at_ms = ?6 "
                                 "WHERE id = ?7 AND owner_id = ?8 AND deleted_at_ms IS NULL");
  if (!stmt) return worded(kFailed, stmt.error());
  stmt->bind(1, sealed);
  stmt->bind(2, preview);
  stmt->bind(3, search_index);
  stmt->bind(4, static_cast<std::int64_t>(speakers.size()));
  stmt->bind(5, token_count);
  stmt->bind(6, current_ts_ms_i64());
  stmt->bind(7, edits.id);
  stmt->bind(8, owner);
  auto done = write_with_spoken(db, edits.id, spoken, [&]() -> DbStatus {
    PARLEVO_TRY(stmt->step());
    return core::Unit{};
  });
  if (!done) return worded(kFailed, done.error());
  return core::ok_status();
}

}  // namespace parlevo::history
