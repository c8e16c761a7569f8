/*
 * Checks how the history database is located, created, upgraded, protected and purged, using real
 * SQLite files under the fixture's folder. A test plants a starting state first, often an older
 * table written with plain SQLite calls, then lets open_db or a store call do its work, and
 * finally reads the result back through Connection and Statement. That order matters, because
 * opening through open_db already upgrades the file. The environment variable, the current owner
 * and the test clock are shared state outside the database, so a test sets the ones it depends on
 * before calling the store.
 */
#include "history/db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "history/fixture.h"
#include "history/store.h"

namespace parlevo::history {
namespace {

using test_support::error_of;
using test_support::HistoryTest;
using test_support::must;

std::vector<std::string> columns(const std::filesystem::path& db_path) {
  Connection db = must(open_db(db_path));
  Statement s = must(Statement::prepare(db, "SELECT name FROM pragma_table_info('history_sessions')"));
  std::vector<std::string> out;
  while (must(s.step())) out.push_back(s.column_text(0));
  return out;
}

// The name filter leaves out the index SQLite builds by itself for the text primary key, which
// starts with sqlite_. Sorting makes the result independent of the order in which the indexes were
// created.
std::vector<std::string> indexes(const Connection& db) {
  Statement s = must(Statement::prepare(
      db, "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%' ORDER BY name"));
  std::vector<std::string> out;
  while (must(s.step())) out.push_back(s.column_text(0));
  return out;
}

// Bypasses open_db so that the given SQL meets the file exactly as it is, without an upgrade.
// Opening a missing path creates the file. A failed ASSERT here returns from this helper only; the
// calling test carries on with its failure recorded.
void raw_exec(const std::filesystem::path& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  // err stays null when the SQL succeeds, and sqlite3_free accepts null.
  sqlite3_free(err);
  sqlite3_close(db);
}

// Writes a row directly, without save_session, so a test can choose the end time and the owner.
// The start, creation and update times are all 0, which means only ended_at_ms can make a row look
// recent to the purge.
void insert_row(const Connection& db, const std::string& id, std::int64_t ended,
                const std::optional<std::string>& owner) {
  Statement s = must(Statement::prepare(
      db,
      "INSERT INTO history_sessions (id, title, started_at_ms, ended_at_ms, source, mode, speaker_count, "
      "token_count, summary_preview, search_index, payload_encrypted, created_at_ms, updated_at_ms, owner_id) "
      "VALUES (?1, 't', 0, ?2, 's', 'm', 0, 0, '', '', 'x:y', 0, 0, ?3)"));
  // Parameters are numbered from 1, while the column readers in these helpers count from 0.
  s.bind(1, id);
  s.bind(2, ended);
  s.bind(3, owner);
  must(s.step());
}

// Counts rows of every owner, deleted or not. COUNT(*) gives exactly one row even for an empty
// table, so a single step is enough.
std::int64_t count_rows(const Connection& db) {
  Statement s = must(Statement::prepare(db, "SELECT COUNT(*) FROM history_sessions"));
  must(s.step());
  return s.column_int64(0);
}

TEST_F(HistoryTest, PathFromTheEnvironment) {
  const auto deep = root / "a" / "b" / "c";
  // The blanks and the tab around the value must be trimmed, and all three missing folder levels
  // created, before the path is returned.
  env.set("ROVIZAZ_EDIRIVO_RAD", "  " + deep.string() + " \t");
  EXPECT_EQ(must(history_db_path()), deep / "history.db");
  EXPECT_TRUE(std::filesystem::is_directory(deep));

  // U+3000 is the ideographic space, several bytes long in UTF-8, so trimming only ASCII blanks
  // would leave it in the path. A value made of nothing but blanks gives the same result as an
  // unset one: the folder under config.
  env.set("ROVIZAZ_EDIRIVO_RAD", " \u3000 ");
  EXPECT_EQ(must(history_db_path()), root / "config" / "zuzove-viru-ruvaze" / "history.db");
  env.set("ROVIZAZ_EDIRIVO_RAD", std::nullopt);
  EXPECT_EQ(must(history_db_path()), root / "config" / "zuzove-viru-ruvaze" / "history.db");

  const auto file = root / "plain-file";
  raw_exec(file, "SELECT 1");  // a file where the folder should be
  env.set("ROVIZAZ_EDIRIVO_RAD", (file / "sub").string());
  // rfind with position 0 is a starts-with test. Only the prefix is fixed, and an empty string,
  // meaning no error, would fail the check too.
  EXPECT_EQ(error_of(history_db_path()).rfind("failed to create overridden history dir: ", 0), 0u);
}

TEST_F(HistoryTest, FreshSchema) {
  const auto path = must(history_db_path());
  const std::vector<std::string> expected = {"id",
                                             "title",
                                             "started_at_ms",
                                             "ended_at_ms",
                                             "source",
                                             "mode",
                                             "quick_profile",
                                             "target_language",
                                             "speaker_count",
                                             "token_count",
                                             "summary_preview",
                                             "search_index",
                                             "payload_encrypted",
                                             "created_at_ms",
                                             "updated_at_ms",
                                             "deleted_at_ms",
                                             "owner_id"};
  EXPECT_EQ(columns(path), expected);
  EXPECT_EQ(columns(path), expected);  // reopening changes nothing
  Connection db = must(open_db(path));
  EXPECT_EQ(indexes(db),
            (std::vector<std::string>{"idx_history_sessions_deleted_at", "idx_history_sessions_owner_live",
                                      "idx_history_sessions_quick_profile", "idx_history_sessions_started_at",
                                      "idx_history_sessions_target_language"}));
  Statement wal = must(Statement::prepare(db, "PRAGMA journal_mode"));
  ASSERT_TRUE(must(wal.step()));
  EXPECT_EQ(wal.column_text(0), "wal");
}

// Two programs may open an older database at the same moment: each must find
// the later columns present rather than fail adding them a second time.
TEST_F(HistoryTest, LegacySchemaOpenedConcurrentlyIsMigratedOnce) {
  // Whether the openers really collide depends on thread timing, so the race is repeated, each
  // round on a new file that has not been upgraded.
  constexpr int kRounds = 12, kOpeners = 6;
  for (int round = 0; round < kRounds; ++round) {
    const auto path = must(history_db_path()).parent_path() / ("legacy-" + std::to_string(round) + ".db");
    raw_exec(path, R"sql(
      CREATE TABLE history_sessions (
        id TEXT PRIMARY KEY, title TEXT NOT NULL, started_at_ms INTEGER NOT NULL, ended_at_ms INTEGER NOT NULL,
        source TEXT NOT NULL, mode TEXT NOT NULL, speaker_count INTEGER NOT NULL, token_count INTEGER NOT NULL,
        summary_preview TEXT NOT NULL, search_index TEXT NOT NULL, payload_encrypted TEXT NOT NULL,
        created_at_ms INTEGER NOT NULL, updated_at_ms INTEGER NOT NULL, deleted_at_ms INTEGER);
    )sql");
    // Sized before any thread starts, so the vector does not reallocate and each thread writes
    // only its own slot without a lock. The slots are read after all the joins.
    std::vector<std::string> failures(kOpeners);
    std::vector<std::thread> openers;
    for (int i = 0; i < kOpeners; ++i) {
      // i is captured by value because the loop goes on changing it while the threads run.
      openers.emplace_back([&, i] { failures[i] = error_of(open_db(path)); });
    }
    for (auto& t : openers) t.join();
    for (const auto& f : failures) EXPECT_EQ(f, "") << "round " << round;
    // The older table has 14 columns and the upgrade adds 3, giving 17. A lost or repeated
    // addition would change the count.
    EXPECT_EQ(columns(path).size(), 17u);
  }
}

TEST_F(HistoryTest, LegacySchemaIsMigratedAndItsRowsStayHidden) {
  const auto path = must(history_db_path());
  raw_exec(path, R"sql(
    CREATE TABLE history_sessions (
      id TEXT PRIMARY KEY, title TEXT NOT NULL, started_at_ms INTEGER NOT NULL, ended_at_ms INTEGER NOT NULL,
      source TEXT NOT NULL, mode TEXT NOT NULL, speaker_count INTEGER NOT NULL, token_count INTEGER NOT NULL,
      summary_preview TEXT NOT NULL, search_index TEXT NOT NULL, payload_encrypted TEXT NOT NULL,
      created_at_ms INTEGER NOT NULL, updated_at_ms INTEGER NOT NULL, deleted_at_ms INTEGER);
    INSERT INTO history_sessions VALUES ('old', 'Old', 1, 1, 'mic', 'm', 0, 0, '', 'old', 'x:y', 1, 1, NULL);
  )sql");
  const auto cols = columns(path);
  ASSERT_EQ(cols.size(), 17u);
  // Added columns land at the end, whereas a fresh table has them at other positions. Column
  // positions therefore differ between new and upgraded databases, and SQL that must work on both
  // has to name its columns.
  EXPECT_EQ(std::vector<std::string>(cols.end() - 3, cols.end()),
            (std::vector<std::string>{"quick_profile", "owner_id", "target_language"}));
  Connection db = must(open_db(path));
  EXPECT_EQ(indexes(db).size(), 5u);
  Statement s = must(
      Statement::prepare(db, "SELECT quick_profile, owner_id, target_language FROM history_sessions WHERE id = 'old'"));
  ASSERT_TRUE(must(s.step()));
  // Rows that existed before the upgrade hold NULL in the added columns, not an empty string.
  EXPECT_FALSE(s.column_optional_text(0) || s.column_optional_text(1) || s.column_optional_text(2));

  // A null owner never matches: the purge leaves the row alone.
  EXPECT_EQ(must(purge_expired_sessions(1)), 0u);
  EXPECT_EQ(count_rows(db), 1);
}

// The table as the build before the search index left it, and rows in it.
constexpr const char* kUnindexedTable = R"sql(
  CREATE TABLE history_sessions (
    id TEXT PRIMARY KEY, title TEXT NOT NULL, started_at_ms INTEGER NOT NULL, ended_at_ms INTEGER NOT NULL,
    source TEXT NOT NULL, mode TEXT NOT NULL, quick_profile TEXT, target_language TEXT,
    speaker_count INTEGER NOT NULL, token_count INTEGER NOT NULL, summary_preview TEXT NOT NULL,
    search_index TEXT NOT NULL, payload_encrypted TEXT NOT NULL, created_at_ms INTEGER NOT NULL,
    updated_at_ms INTEGER NOT NULL, deleted_at_ms INTEGER, owner_id TEXT);
)sql";
// The values are positional and must follow the column order of kUnindexedTable. Two rows contain
// "budget"; old-3 does not, though it is the newest and would head an unfiltered listing.
constexpr const char* kUnindexedRows = R"sql(
  INSERT INTO history_sessions VALUES
    ('old-1', 'Budget', 2, 2, 'mic', 'm', NULL, NULL, 0, 0, '', 'budget review q3', 'x:y', 2, 2, NULL, 'owner-1'),
    ('old-2', 'Sync', 1, 1, 'mic', 'm', NULL, NULL, 0, 0, '', 'weekly budget sync', 'x:y', 1, 1, NULL, 'owner-1'),
    ('old-3', 'Other', 3, 3, 'mic', 'm', NULL, NULL, 0, 0, '', 'unrelated talk', 'x:y', 3, 3, NULL, 'owner-1');
)sql";

// list_sessions is the first store call to meet the planted file, so the upgrade has to happen
// inside it. The capitalised search must find lower-case text, and old-1 comes first because it
// started at 2 and old-2 at 1.
TEST_F(HistoryTest, OlderDatabaseGetsAFilledSearchIndex) {
  const auto path = must(history_db_path());
  raw_exec(path, kUnindexedTable);
  raw_exec(path, kUnindexedRows);
  HistoryQuery q;
  q.search = "Budget";
  std::vector<std::string> listed;
  for (const auto& s : must(list_sessions(q))) listed.push_back(s.id);
  EXPECT_EQ(listed, (std::vector<std::string>{"old-1", "old-2"}));

  Connection db = must(open_db(path));
  // Asks the index table itself, since a correct listing alone would not prove that the index was
  // filled. The join on rowid also shows that each entry points to its own session.
  Statement s = must(
      Statement::prepare(db,
                         "SELECT h.id FROM history_search JOIN history_sessions h ON h.rowid = history_search.rowid "
                         "WHERE history_search MATCH '\"budget\"' ORDER BY h.id"));
  std::vector<std::string> indexed;
  while (must(s.step())) indexed.push_back(s.column_text(0));
  EXPECT_EQ(indexed, (std::vector<std::string>{"old-1", "old-2"}));
  // The index agrees with every row, and opening again keeps it.
  EXPECT_EQ(error_of(db.exec("INSERT INTO history_search (history_search, rank) VALUES ('integrity-check', 1)")), "");
  EXPECT_EQ(error_of(open_db(path)), "");
}

// The words as spoken as the build before the creation time was kept beside
// them left them: one row with its entry, one written before there were any.
TEST_F(HistoryTest, EarlierRowsListWithTheirOwnCreationTime) {
  const auto path = must(history_db_path());
  raw_exec(path, kUnindexedTable);
  // The first row inserted into the empty table gets rowid 1, which is what the history_spoken
  // entry refers to; "unkept" gets 2 and has no entry. Creation times 222 and 111 differ from the
  // start times 2 and 1, so mixing the two up would show.
  raw_exec(path, R"sql(
    CREATE TABLE history_spoken (session_rowid INTEGER PRIMARY KEY, spoken_text TEXT NOT NULL);
    INSERT INTO history_sessions VALUES
      ('spoken', 'T', 2, 2, 'mic', 'm', NULL, NULL, 0, 0, '', 'budget review', 'x:y', 222, 2, NULL, 'owner-1'),
      ('unkept', 'T', 1, 1, 'mic', 'm', NULL, NULL, 0, 0, '', 'weekly budget', 'x:y', 111, 1, NULL, 'owner-1');
    INSERT INTO history_spoken VALUES (1, 'Budget Review');
  )sql");
  SaveSessionPayload p;
  p.owner_id = "owner-1";
  p.source = "mic";
  p.mode = "m";
  // A later start than both planted rows puts the new session at the head of the listings below.
  p.started_at_ms = 3;
  p.final_tokens = {test_support::tok("Budget"), test_support::tok("Now")};
  const HistorySessionSummary saved = must(save_session(p));

  // Each row as "id created preview".
  auto listed = [](const HistoryQuery& q) {
    std::vector<std::string> out;
    for (const auto& s : must(list_sessions(q))) {
      // The dash marks a missing preview, which is what a listing without a search gives.
      out.push_back(s.id + " " + std::to_string(s.created_at_ms) + " " + s.match_preview.value_or("-"));
    }
    return out;
  };
  const std::string created = std::to_string(saved.created_at_ms);
  EXPECT_EQ(listed({}), (std::vector<std::string>{saved.id + " " + created + " -", "spoken 222 -", "unkept 111 -"}));
  HistoryQuery q;
  q.search = "BUDGET";
  // "spoken" shows the capitals kept in its history_spoken entry, while "unkept" has none and
  // shows the lower-case text of its search_index.
  EXPECT_EQ(listed(q), (std::vector<std::string>{saved.id + " " + created + " Budget Now Budget Now Budget Now",
                                                 "spoken 222 Budget Review", "unkept 111 weekly budget"}));

  // The earlier entry keeps no creation time; the new row's entry has its own.
  Connection db = must(open_db(path));
  // SQLite reads NULL as integer 0, so coalesce turns it into -1 to tell "no time kept" from a
  // stored 0.
  Statement kept =
      must(Statement::prepare(db, "SELECT coalesce(created_at_ms, -1) FROM history_spoken ORDER BY session_rowid"));
  std::vector<std::int64_t> kept_created;
  while (must(kept.step())) kept_created.push_back(kept.column_int64(0));
  // Two entries for three sessions: "unkept" is not given one by the upgrade or by the listings.
  EXPECT_EQ(kept_created, (std::vector<std::int64_t>{-1, saved.created_at_ms}));
}

// Keeps only the permission bits and drops the file type. If stat fails the zeroed struct gives 0,
// which cannot pass for 0600.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// An older build's database: written in WAL mode and closed without a
// checkpoint, so its log and shared-memory files stay beside it; all three 0644.
void make_readable_database(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // Has to be set before the close: normally the last connection to close checkpoints the log and
  // deletes both side files.
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  EXPECT_EQ(sqlite3_exec(db, "PRAGMA journal_mode = WAL; CREATE TABLE t (x); INSERT INTO t VALUES (1);", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  // chmod is not subject to the umask, so the three files are 0644 whatever the process setting.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    ASSERT_EQ(::chmod((path.string() + suffix).c_str(), 0644), 0) << suffix;
  }
}

TEST_F(HistoryTest, DatabaseFilesAreReadableByTheOwnerOnly) {
  // The umask belongs to the whole process, so the destructor restores it even when a failed
  // ASSERT leaves the test early. A stricter value such as 077 would produce 0600 by itself and
  // hide an open_db that sets no modes.
  struct Umask {
    mode_t saved = ::umask(022);  // the usual desktop umask, whatever the test runner's
    ~Umask() { ::umask(saved); }
  } umask_guard;
  struct Case {
    const char* name;
    bool older_build;
  };
  for (const Case& c : {Case{"fresh", false}, Case{"older", true}}) {
    SCOPED_TRACE(c.name);
    const auto dir = root / c.name;
    std::filesystem::create_directories(dir);
    const auto path = dir / "history.db";
    if (c.older_build) make_readable_database(path);
    Connection db = must(open_db(path));
    insert_row(db, "r", 0, "owner-1");  // a write brings the log and the shared memory
    // Checked while db is still open, because closing the last connection would normally remove
    // the log and shared-memory files.
    for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_EQ(mode_of(path.string() + suffix), 0600u) << suffix;
  }
}

TEST_F(HistoryTest, OpenFailureIsWorded) {
  const auto dir = root / "not-a-db";
  std::filesystem::create_directories(dir / "history.db");  // a folder in place of the file
  const std::string error = error_of(open_db(dir / "history.db"));
  EXPECT_EQ(error.rfind("failed to open history db: ", 0), 0u) << error;
}

TEST_F(HistoryTest, PurgeBoundaries) {
  core::FakeClock clock(1'800'000'000'000);
  set_clock_for_tests(&clock);
  // Two days are 172,800,000 ms, so the cutoff is 1,799,827,200,000. The rows below sit exactly on
  // it, one millisecond before it and one day after it.
  const std::int64_t cutoff = clock.wall_ms() - 2 * 86'400'000LL;
  {
    Connection db = must(open_history_db());
    insert_row(db, "at-cutoff", cutoff, "owner-1");
    insert_row(db, "one-ms-older", cutoff - 1, "owner-1");
    insert_row(db, "recent", cutoff + 86'400'000LL, "owner-1");
    insert_row(db, "other-owner-old", 0, "owner-2");
  }
  // Zero days deletes nothing, although owner-1 or owner-2 rows past any short limit are present.
  EXPECT_EQ(must(purge_expired_sessions(0)), 0u);
  must(set_current_owner(std::nullopt));
  // With no current owner the same two-day purge finds nothing to delete.
  EXPECT_EQ(must(purge_expired_sessions(2)), 0u);
  must(set_current_owner(std::string("owner-1")));
  // Only "one-ms-older" goes: the comparison is strict, so the row at the cutoff stays, and the
  // much older row of owner-2 is out of reach.
  EXPECT_EQ(must(purge_expired_sessions(2)), 1u);
  Connection db = must(open_history_db());
  Statement s = must(Statement::prepare(db, "SELECT id FROM history_sessions ORDER BY id"));
  std::vector<std::string> left;
  while (must(s.step())) left.push_back(s.column_text(0));
  EXPECT_EQ(left, (std::vector<std::string>{"at-cutoff", "other-owner-old", "recent"}));
  // Nothing of owner-1 is past the limit any more; retention must still report success when there
  // is nothing to remove.
  EXPECT_TRUE(apply_retention(2).ok());
}

// Resolving the database path creates its folder, as the path test shows, so the missing folder
// proves that a zero-day purge returns before it gets that far.
TEST_F(HistoryTest, PurgeOfZeroDaysTouchesNoFile) {
  const auto dir = root / "never-made";
  env.set("ROVIZAZ_EDIRIVO_RAD", dir.string());
  EXPECT_EQ(must(purge_expired_sessions(0)), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir));
}

// A blank owner becomes the empty string and stays distinct from no owner at all, unlike the
// folder variable, where a blank value counts as unset.
TEST_F(HistoryTest, OwnerSlotTrims) {
  must(set_current_owner(std::string("  acct-7 \n")));
  EXPECT_EQ(current_owner(), "acct-7");
  must(set_current_owner(std::string("   ")));
  EXPECT_EQ(current_owner(), "");  // the empty owner is an owner like any other
  must(set_current_owner(std::nullopt));
  EXPECT_EQ(current_owner(), std::nullopt);
}

}  // namespace
}  // namespace parlevo::history
