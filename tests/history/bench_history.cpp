// Times save, list, search and get against 1,000, 10,000 and 50,000 stored
// sessions of 500 tokens (the store grows between the rounds), and the search
// against the bare full-text query it is built on.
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

double time_ms(const std::function<void()>& f, int runs) {
  std::vector<double> samples;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/parlevo-bench-history-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const std::filesystem::path root = tmpl;
  parlevo::test_support::ScopedEnv env;
  env.set("ROVIZAZ_EDIRIVO_RAD", std::string(tmpl));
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
          "?4, ?5, ?6, ?7, ?8, ?3, ?3, NULL, 'bench-owner', ?9)"));
      row.bind(1, "seed-" + std::to_string(i));
      row.bind(2, title);
      row.bind(3, std::int64_t{1'700'000'000'000} + i * 60'000LL);
      row.bind(4, static_cast<std::int64_t>(unique_speakers(tokens, {}).size()));
      row.bind(5, static_cast<std::int64_t>(tokens.size()));
      row.bind(6, preview);
      row.bind(7, build_search_index(title, preview, std::nullopt, tokens));
      row.bind(8, must(encrypt_payload(key, p)));
      row.bind(9, build_spoken_text(title, preview, std::nullopt, tokens));
      must(row.step());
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
  for (const int size : kSizes) {
    if (size > max_sessions()) break;
    const auto seed_start = std::chrono::steady_clock::now();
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

    HistoryQuery common;
    common.search = words[0];
    const double common_ms = time_ms([&] { rows = must(list_sessions(common)).size(); }, 9);
    std::printf("search a common word:       %8.2f ms (%zu rows)\n", common_ms, rows);

    HistoryQuery rare;
    rare.search = "zyzzyvarare";
    const double rare_ms = time_ms([&] { rows = must(list_sessions(rare)).size(); }, 9);
    std::printf("search a rare word:         %8.2f ms (%zu rows)\n", rare_ms, rows);

    HistoryQuery missing;
    missing.search = "qqqqqqqqqq";
    const double missing_ms = time_ms([&] { rows = must(list_sessions(missing)).size(); }, 9);
    std::printf("search a word nowhere:      %8.2f ms (%zu rows)\n", missing_ms, rows);

    // The same words asked bare on a connection kept open with its statements
    // prepared: of the full-text index alone (the row ids), and as the page a
    // full-text list answers (the newest matching rows with the listed
    // columns, without the owner's scope, the filters or the check of the
    // text). The search is set against both.
    {
      Connection kept = must(open_history_db());
      Statement index_only =
          must(Statement::prepare(kept, "SELECT rowid FROM history_search WHERE history_search MATCH ?1"));
      Statement page = must(Statement::prepare(
          kept,
          "SELECT id, title, started_at_ms, ended_at_ms, source, mode, quick_profile, target_language, speaker_count, "
          "token_count, summary_preview, created_at_ms, search_index FROM history_sessions WHERE rowid IN "
          "(SELECT rowid FROM history_search WHERE history_search MATCH ?1) ORDER BY started_at_ms DESC LIMIT 30"));
      auto bare_ms = [&](Statement& bare, const std::string& word) {
        return time_ms(
            [&] {
              bare.reset();
              bare.bind(1, "\"" + word + "\"");
              rows = 0;
              while (must(bare.step())) ++rows;
            },
            21);
      };
      const struct {
        const char* name;
        const std::string word;
        double list_ms;
      } pairs[] = {
          {"common", words[0], common_ms}, {"rare", "zyzzyvarare", rare_ms}, {"nowhere", "qqqqqqqqqq", missing_ms}};
      for (const auto& p : pairs) {
        const double index_ms = bare_ms(index_only, p.word);
        const std::size_t index_rows = rows;
        const double page_ms = bare_ms(page, p.word);
        std::printf(
            "bare query, %-7s  index %6.2f ms (%zu rows), page %6.2f ms (%zu rows); search / index = %.2fx, "
            "search / page = %.2fx\n",
            p.name, index_ms, index_rows, page_ms, rows, p.list_ms / index_ms, p.list_ms / page_ms);
      }
    }

    const double get_ms = time_ms([&] { must(get_session("seed-500")); }, 9);
    std::printf("get one session:            %8.2f ms\n", get_ms);
  }

  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
