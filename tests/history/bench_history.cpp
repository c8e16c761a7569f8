// Times save, list, search and get against 1,000, 10,000 and 50,000 stored
// sessions of 500 tokens (the store grows between the rounds), and each search
// against the bare full-text query it is built on, with the parts of a search
// timed one by one.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "history/db.h"
#include "history/payload.h"
#include "history/store.h"
#include "support/scoped_env.h"

using namespace parlevo::history;

namespace {

std::string error_text(const std::string& e) { return e; }
std::string error_text(const DbError& e) { return e.message; }

// The value of a step that has to succeed; the run ends with its error text.
template <typename T, typename E>
T must(parlevo::core::Result<T, E> r) {
  if (!r) {
    std::fprintf(stderr, "%s\n", error_text(r.error()).c_str());
    std::exit(1);
  }
  return std::move(r).value();
}

constexpr int kSizes[] = {1'000, 10'000, 50'000};

// The sizes to stop at: all of kSizes, or those up to PARLEVO_BENCH_MAX_SESSIONS
// for a quicker run.
int max_sessions() {
  const char* raw = std::getenv("PARLEVO_BENCH_MAX_SESSIONS");
  const int n = raw ? std::atoi(raw) : 0;
  return n > 0 ? n : kSizes[std::size(kSizes) - 1];
}
constexpr int kTokens = 500;

// One shown row by its row id: the columns a search reads.
constexpr const char* kBenchRowSql =
    "SELECT id, title, started_at_ms, ended_at_ms, source, mode, quick_profile, target_language, speaker_count, "
    "token_count, summary_preview, coalesce(p.created_at_ms, s.created_at_ms), search_index, spoken_text "
    "FROM history_sessions AS s LEFT JOIN history_spoken AS p ON p.session_rowid = s.rowid WHERE s.rowid = ?1";

// A preview the bench's rows all have: the run ends without one.
void must_have(const std::optional<std::string>& preview) {
  if (!preview) {
    std::fprintf(stderr, "a shown row has no preview\n");
    std::exit(1);
  }
}

std::vector<std::string> vocabulary(std::mt19937& rng) {
  std::vector<std::string> words;
  const char* letters = "abcdefghijklmnopqrstuvwxyz";
  for (int i = 0; i < 4000; ++i) {
    std::string w;
    const int len = 3 + static_cast<int>(rng() % 7);
    for (int k = 0; k < len; ++k) w += letters[rng() % 26];
    words.push_back(w);
  }
  return words;
}

ExportTokens transcript(std::mt19937& rng, const std::vector<std::string>& words, bool rare) {
  ExportTokens out;
  for (int i = 0; i < kTokens; ++i) {
    TranscriptExportToken t;
    t.text = (rare && i == 250) ? "zyzzyvarare" : words[rng() % words.size()];
    t.is_final = true;
    t.start_ms = i * 320.0;
    t.end_ms = i * 320.0 + 300;
    t.speaker = std::to_string(1 + i % 3);
    t.language = "en";
    t.confidence = 0.95;
    t.segment_id = "seg-" + std::to_string(i / 10);
    out.push_back(std::move(t));
  }
  return out;
}

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

double time_ms(const std::function<void()>& f, int runs) {
  std::vector<double> samples;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  return median(std::move(samples));
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // PARLEVO_BENCH_DIR keeps the database in that folder after the run, and a
  // later run with the same folder seeds only the rows it lacks: seeding
  // 50,000 sessions takes far longer than timing them.
  const char* kept_dir = std::getenv("PARLEVO_BENCH_DIR");
  char tmpl[] = "/tmp/parlevo-bench-history-XXXXXX";
  if (!kept_dir && !::mkdtemp(tmpl)) return 1;
  const std::filesystem::path root = kept_dir ? kept_dir : tmpl;
  std::filesystem::create_directories(root);
  parlevo::test_support::ScopedEnv env;
  env.set("ROVIZAZ_EDIRIVO_RAD", root.string());
  env.set("PARLEVO_HISTORY_KEY_B64", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");
  must(set_current_owner(std::string("bench-owner")));

  std::mt19937 rng(42);
  const auto words = vocabulary(rng);
  const HistoryKey key = must(get_or_create_history_key());

  // Seeds rows [from, to) with the store's own derivations, in transactions of
  // 2,000 rows.
  auto seed = [&](int from, int to) {
    Connection db = must(open_history_db());
    must(db.exec("BEGIN"));
    for (int i = from; i < to; ++i) {
      const Tokens tokens = to_history_tokens(transcript(rng, words, i % 1000 == 7));
      const std::string title = build_title(std::nullopt, tokens, {});
      const std::string preview = build_preview(tokens, {});
      EncryptedHistoryPayload p;
      p.final_tokens = tokens;
      Statement row = must(Statement::prepare(
          db,
          "INSERT INTO history_sessions VALUES (?1, ?2, ?3, ?3, 'microphone', 'transcribe_only', NULL, 'en', "
          "?4, ?5, ?6, ?7, ?8, ?3, ?3, NULL, 'bench-owner')"));
      row.bind(1, "seed-" + std::to_string(i));
      row.bind(2, title);
      row.bind(3, std::int64_t{1'700'000'000'000} + i * 60'000LL);
      row.bind(4, static_cast<std::int64_t>(unique_speakers(tokens, {}).size()));
      row.bind(5, static_cast<std::int64_t>(tokens.size()));
      row.bind(6, preview);
      row.bind(7, build_search_index(title, preview, std::nullopt, tokens));
      row.bind(8, must(encrypt_payload(key, p)));
      must(row.step());
      Statement spoken = must(Statement::prepare(db,
                                                 "INSERT INTO history_spoken (session_rowid, spoken_text, "
                                                 "created_at_ms) VALUES (last_insert_rowid(), ?1, ?2)"));
      spoken.bind(1, build_spoken_text(title, preview, std::nullopt, tokens));
      spoken.bind(2, std::int64_t{1'700'000'000'000} + i * 60'000LL);
      must(spoken.step());
      if ((i - from) % 2000 == 1999) must(db.exec("COMMIT; BEGIN"));
    }
    must(db.exec("COMMIT"));
    // The seed's transactions are far beyond anything a command writes; fold
    // them into the database so the timings start from a settled log.
    must(db.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  };

  SaveSessionPayload save;
  save.owner_id = "bench-owner";
  save.source = "microphone";
  save.mode = "transcribe_only";
  save.final_tokens = transcript(rng, words, false);

  int seeded = 0;
  {
    Connection db = must(open_history_db());
    Statement count = must(Statement::prepare(db, "SELECT count(*) FROM history_sessions WHERE id LIKE 'seed-%'"));
    if (must(count.step())) seeded = static_cast<int>(count.column_int64(0));
  }
  for (const int size : kSizes) {
    if (size > max_sessions()) break;
    const auto seed_start = std::chrono::steady_clock::now();
    if (size < seeded) continue;  // a kept database already holds more
    seed(seeded, size);
    const double seed_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - seed_start).count();
    std::printf("\n%d sessions x %d tokens (%d added in %.1f s, database %.0f MiB)\n", size, kTokens, size - seeded,
                seed_s, static_cast<double>(std::filesystem::file_size(root / "history.db")) / (1024.0 * 1024.0));
    seeded = size;

    const double save_ms = time_ms([&] { must(save_session(save)); }, 9);
    std::size_t rows = 0;
    const double list_ms = time_ms([&] { rows = must(list_sessions({})).size(); }, 9);
    std::printf("save one session:           %8.2f ms (median of 9)\n", save_ms);
    std::printf("list, default limit:        %8.2f ms (%zu rows)\n", list_ms, rows);

    // Each search against the same words asked bare on a connection kept open
    // with its statement prepared. The floor is the search's own full-text
    // query alone (the same phrase; every row id the index holds): any search
    // runs it, and no search can answer faster. Beside it the same query
    // scoped as the search is (the owner's live rows, newest first, the same
    // limit), which the database answers by walking the owner's rows: slower
    // than the floor, and for a rare word slower than the search. The search
    // and the floor run in turns, so a machine that gets busier meanwhile
    // slows both alike; the figures are medians, and the ratio is the median
    // of the turns' ratios.
    //
    // Then the parts of one search, each timed alone on the kept connection:
    // the shown rows read by their row ids, their previews, and the answer
    // written as the command writes it. A summary reads no payload, so a
    // search decrypts nothing.
    {
      // Set up as the search's own kept reader is: the file mapped, the same
      // page cache.
      Connection kept = must(open_history_db());
      must(kept.exec("PRAGMA query_only = 1; PRAGMA mmap_size = 1073741824; PRAGMA cache_size = -16384"));
      Statement scoped_stmt =
          must(Statement::prepare(kept,
                                  "SELECT rowid FROM history_sessions WHERE owner_id = ?2 AND deleted_at_ms IS NULL "
                                  "AND rowid IN (SELECT rowid FROM history_search WHERE history_search MATCH ?1) "
                                  "ORDER BY started_at_ms DESC LIMIT ?3"));
      Statement index_stmt =
          must(Statement::prepare(kept, "SELECT rowid FROM history_search WHERE history_search MATCH ?1"));
      Statement row_stmt = must(Statement::prepare(kept, kBenchRowSql));
      auto ids_of = [](Statement& stmt, const std::string& phrase, bool scoped) {
        stmt.reset();
        stmt.bind(1, phrase);
        if (scoped) {
          stmt.bind(2, "bench-owner");
          stmt.bind(3, std::int64_t{kDefaultListLimit});
        }
        std::vector<std::int64_t> ids;
        while (must(stmt.step())) ids.push_back(stmt.column_int64(0));
        return ids;
      };
      const struct {
        const char* name;
        const std::string word;
      } searches[] = {{"a common word", words[0]}, {"a rare word", "zyzzyvarare"}, {"a word nowhere", "qqqqqqqqqq"}};
      for (const auto& w : searches) {
        HistoryQuery q;
        q.search = w.word;
        const std::string phrase = "\"" + w.word + "\"";
        std::vector<HistorySessionSummary> found;
        std::vector<std::int64_t> ids;
        std::size_t all_ids = 0;
        std::vector<double> search_ms, index_ms, ratios;
        for (int turn = 0; turn < 41; ++turn) {
          search_ms.push_back(time_ms([&] { found = must(list_sessions(q)); }, 1));
          index_ms.push_back(time_ms([&] { all_ids = ids_of(index_stmt, phrase, false).size(); }, 1));
          ratios.push_back(search_ms.back() / index_ms.back());
        }
        std::printf("search %-15s %6.2f ms (%zu rows); bare index %6.2f ms (%zu ids); search / index = %.2fx\n", w.name,
                    median(search_ms), found.size(), median(index_ms), all_ids, median(ratios));
        // Apart from the turns above: the scoped query walks the owner's rows
        // and leaves the processor's caches cold for whatever runs next.
        const double scoped_ms = time_ms([&] { ids = ids_of(scoped_stmt, phrase, true); }, 21);
        std::printf("  scoped query %.2f ms (%zu ids), search / scoped = %.2fx\n", scoped_ms, ids.size(),
                    median(search_ms) / scoped_ms);
        // The shown rows read as the search reads them (texts in place); the
        // untimed first read keeps their texts for the previews.
        std::vector<std::pair<std::string, std::string>> texts;
        auto read_rows = [&](bool keep) {
          for (const std::int64_t id : ids) {
            row_stmt.reset();
            row_stmt.bind(1, id);
            if (!must(row_stmt.step())) continue;
            must(map_summary_row(row_stmt));
            const std::string_view index = row_stmt.column_view(12), spoken = row_stmt.column_view(13, true);
            if (keep) texts.emplace_back(index, spoken);
          }
        };
        read_rows(true);
        const double rows_ms = time_ms([&] { read_rows(false); }, 21);
        const std::string normalized = normalize_for_index(w.word);
        const double previews_ms = time_ms(
            [&] {
              for (const auto& [index, spoken] : texts) must_have(build_match_preview(normalized, index, spoken));
            },
            21);
        std::size_t answer_bytes = 0;
        const double json_ms = time_ms(
            [&] {
              nlohmann::json out = nlohmann::json::array();
              for (const auto& s : found) out.push_back(summary_to_json(s));
              answer_bytes = out.dump().size();
            },
            21);
        std::printf("  parts: rows %.2f ms, previews %.2f ms, answer %.2f ms (%zu bytes)\n", rows_ms, previews_ms,
                    json_ms, answer_bytes);
      }
    }

    const double get_ms = time_ms([&] { must(get_session("seed-500")); }, 9);
    std::printf("get one session:            %8.2f ms\n", get_ms);
  }

  std::error_code ec;
  if (!kept_dir) std::filesystem::remove_all(root, ec);
  return 0;
}
