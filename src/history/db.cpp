#include "history/db.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/fs.h"
#include "core/paths.h"
#include "core/text.h"
#include "history/text.h"

namespace parlevo::history {
namespace {

std::string db_message(sqlite3* db) {
  const char* m = db ? sqlite3_errmsg(db) : nullptr;
  return m ? m : "unknown database error";
}

DbError db_error(sqlite3* db, int rc) {
  return DbError{db ? db_message(db) : sqlite3_errstr(rc), db ? sqlite3_extended_errcode(db) : rc};
}

struct OwnerSlot {
  std::mutex mutex;
  std::optional<std::string> owner;
};

OwnerSlot& owner_slot() {
  static OwnerSlot slot;
  return slot;
}

core::Result<std::unique_lock<std::mutex>> lock_owner_slot() {
  try {
    return std::unique_lock<std::mutex>(owner_slot().mutex);
  } catch (const std::system_error&) {  // std::mutex reports a failed lock only by throwing
    return core::err("history owner lock failed");
  }
}

// The columns a fresh database creates; owner_id is always added by migration.
//
// The owner, deletion and creation columns lie behind the large payload
// column: reading one of them from the table costs a walk over the whole
// payload. What a listed row shows beyond the columns before its payload is
// kept in history_spoken, keyed by the row's rowid, written with the row and
// deleted with it: the search text's words as they were written (not
// lower-cased), which a match preview shows, and the creation time. A row
// written before they were kept has no entry, and an entry written before the
// creation time was kept has none; those are read from the row itself.
constexpr const char* kSchema = R"sql(
PRAGMA journal_mode = WAL;
PRAGMA journal_size_limit = 4194304;
CREATE TABLE IF NOT EXISTS history_sessions (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  started_at_ms INTEGER NOT NULL,
  ended_at_ms INTEGER NOT NULL,
  source TEXT NOT NULL,
  mode TEXT NOT NULL,
  quick_profile TEXT,
  target_language TEXT,
  speaker_count INTEGER NOT NULL,
  token_count INTEGER NOT NULL,
  summary_preview TEXT NOT NULL,
  search_index TEXT NOT NULL,
  payload_encrypted TEXT NOT NULL,
  created_at_ms INTEGER NOT NULL,
  updated_at_ms INTEGER NOT NULL,
  deleted_at_ms INTEGER
);
CREATE INDEX IF NOT EXISTS idx_history_sessions_started_at ON history_sessions (started_at_ms DESC);
CREATE INDEX IF NOT EXISTS idx_history_sessions_deleted_at ON history_sessions (deleted_at_ms);
CREATE TABLE IF NOT EXISTS history_spoken (
  session_rowid INTEGER PRIMARY KEY,
  spoken_text TEXT NOT NULL,
  created_at_ms INTEGER
);
)sql";

// The owner's live rows, newest first, are kept in an index of their own, which
// the list reads instead of the owner behind the payload.
constexpr const char* kLaterIndexes = R"sql(
CREATE INDEX IF NOT EXISTS idx_history_sessions_target_language ON history_sessions (target_language);
CREATE INDEX IF NOT EXISTS idx_history_sessions_quick_profile ON history_sessions (quick_profile);
CREATE INDEX IF NOT EXISTS idx_history_sessions_owner_live ON history_sessions (owner_id, started_at_ms DESC)
  WHERE deleted_at_ms IS NULL;
CREATE TRIGGER IF NOT EXISTS history_spoken_delete AFTER DELETE ON history_sessions BEGIN
  DELETE FROM history_spoken WHERE session_rowid = old.rowid;
END;
)sql";

// The substring index of search_index. It reads the text from the table itself,
// keyed by rowid (which nothing renumbers: rows are only inserted, updated in
// place and deleted, and a vacuum keeps the rowids of a table with an index),
// so the triggers hand it every change: the old text leaves with the row, the
// new text comes with it. Folding ASCII and other case makes it find at least
// every row that LIKE finds.
constexpr const char* kSearchIndex = R"sql(
CREATE VIRTUAL TABLE history_search USING fts5(
  search_index, content = 'history_sessions', content_rowid = 'rowid', tokenize = 'trigram case_sensitive 0');
CREATE TRIGGER history_search_insert AFTER INSERT ON history_sessions BEGIN
  INSERT INTO history_search (rowid, search_index) VALUES (new.rowid, new.search_index);
END;
CREATE TRIGGER history_search_delete AFTER DELETE ON history_sessions BEGIN
  INSERT INTO history_search (history_search, rowid, search_index) VALUES ('delete', old.rowid, old.search_index);
END;
CREATE TRIGGER history_search_update AFTER UPDATE OF search_index ON history_sessions BEGIN
  INSERT INTO history_search (history_search, rowid, search_index) VALUES ('delete', old.rowid, old.search_index);
  INSERT INTO history_search (rowid, search_index) VALUES (new.rowid, new.search_index);
END;
INSERT INTO history_search (history_search) VALUES ('rebuild');
)sql";

DbResult<bool> has_search_index(const Connection& db) {
  auto stmt = PARLEVO_TRY(
      Statement::prepare(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'history_search'"));
  return stmt.step();
}

void rollback(Connection& db) { sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr); }

DbStatus create_search_index(Connection& db) {
  auto present = PARLEVO_TRY(has_search_index(db));
  if (!present) PARLEVO_TRY(db.exec(kSearchIndex));
  return db.exec("COMMIT");
}

// Creates the search index with its triggers and fills it from the rows already
// stored, all in one transaction, once per database.
core::Status ensure_search_index(Connection& db) {
  constexpr std::string_view kFailed = "failed to initialize history search index: ";
  auto present = has_search_index(db);
  if (!present) return worded(kFailed, present.error());
  if (*present) return core::ok_status();
  if (auto begun = db.exec("BEGIN IMMEDIATE"); !begun) return worded(kFailed, begun.error());
  if (auto created = create_search_index(db); !created) {
    rollback(db);
    return worded(kFailed, created.error());
  }
  return core::ok_status();
}

// The database and its log and shared-memory files hold transcript text. The
// database file is created owner-only before the database opens it (the log and
// shared-memory files then take its mode), and files an older build left
// readable by others are narrowed. Anything that cannot be opened here is left
// for the database to report.
void restrict_db_files(const std::filesystem::path& path) {
  const std::string db_file = path.string();
  for (const std::string& name : {db_file, db_file + "-wal", db_file + "-shm"}) {
    const int create = name == db_file ? O_CREAT : 0;
    const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | create, 0600);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) ::fchmod(fd, st.st_mode & 0600);
    ::close(fd);
  }
}

}  // namespace

// ---- Connection and Statement ----

Connection::~Connection() {
  if (db_) sqlite3_close_v2(db_);
}

DbStatus Connection::exec(const char* sql) {
  char* err = nullptr;
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : db_message(db_);
    sqlite3_free(err);
    return core::err(DbError{std::move(msg), sqlite3_extended_errcode(db_)});
  }
  return core::Unit{};
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

DbResult<Statement> Statement::prepare(const Connection& db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(db.get(), sql, -1, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return core::err(db_error(db.get(), rc));
  }
  return Statement(db.get(), stmt);
}

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(other.stmt_), failure_(std::move(other.failure_)) {
  other.stmt_ = nullptr;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::keep_failure(int rc) {
  if (rc != SQLITE_OK && !failure_) failure_ = db_error(db_, rc);
}

DbStatus Statement::status() const {
  if (failure_) return core::err(*failure_);
  return core::Unit{};
}

void Statement::bind(int index, std::string_view value) {
  keep_failure(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  failure_.reset();
}

void Statement::rewind() { sqlite3_reset(stmt_); }

void Statement::bind(int index, std::int64_t value) { keep_failure(sqlite3_bind_int64(stmt_, index, value)); }

void Statement::bind_null(int index) { keep_failure(sqlite3_bind_null(stmt_, index)); }

void Statement::bind(int index, const std::optional<std::string>& value) {
  if (value) {
    bind(index, std::string_view(*value));
  } else {
    bind_null(index);
  }
}

namespace {

// The pointer type of a list bound by bind_ids; in_ids reads no other.
constexpr const char* kIdsType = "parlevo_history_ids";

// in_ids(list, rowid): 1 when the row id is in the sorted list, else 0 (also
// for a list not bound by bind_ids).
void in_ids(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const auto* ids = static_cast<const std::vector<std::int64_t>*>(sqlite3_value_pointer(argv[0], kIdsType));
  sqlite3_result_int(ctx, ids && std::binary_search(ids->begin(), ids->end(), sqlite3_value_int64(argv[1])));
}

}  // namespace

void Statement::bind_ids(int index, const std::vector<std::int64_t>& sorted) {
  keep_failure(sqlite3_bind_pointer(stmt_, index, const_cast<std::vector<std::int64_t>*>(&sorted), kIdsType, nullptr));
}

void Statement::bind(int index, const std::optional<std::int64_t>& value) {
  if (value) {
    bind(index, *value);
  } else {
    bind_null(index);
  }
}

DbResult<bool> Statement::step() {
  PARLEVO_TRY(status());
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return core::err(db_error(db_, rc));
}

void Statement::fail_column(int index, const char* wanted) const {
  if (failure_) return;
  static const char* const kTypes[] = {"?", "Integer", "Real", "Text", "Blob", "Null"};
  const int t = sqlite3_column_type(stmt_, index);
  const char* name = sqlite3_column_name(stmt_, index);
  failure_ = DbError{std::string("Invalid column type ") + kTypes[t >= 1 && t <= 5 ? t : 0] + " at index: " +
                     std::to_string(index) + ", name: " + (name ? name : "?") + " (expected " + wanted + ")"};
}

std::string Statement::column_text(int index) const { return std::string(column_view(index)); }

std::string_view Statement::column_view(int index, bool null_ok) const {
  const int type = sqlite3_column_type(stmt_, index);
  if (type != SQLITE_TEXT) {
    if (!(null_ok && type == SQLITE_NULL)) fail_column(index, "Text");
    return {};
  }
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index))) : std::string_view{};
}

std::optional<std::string> Statement::column_optional_text(int index) const {
  if (sqlite3_column_type(stmt_, index) == SQLITE_NULL) return std::nullopt;
  return column_text(index);
}

std::int64_t Statement::column_int64(int index) const {
  if (sqlite3_column_type(stmt_, index) != SQLITE_INTEGER) {
    fail_column(index, "Integer");
    return 0;
  }
  return sqlite3_column_int64(stmt_, index);
}

std::uint64_t Statement::column_unsigned(int index) const {
  const std::int64_t v = column_int64(index);
  if (v < 0) {
    if (!failure_)
      failure_ = DbError{"Integer " + std::to_string(v) + " out of range at index " + std::to_string(index)};
    return 0;
  }
  return static_cast<std::uint64_t>(v);
}

DbResult<Statement> owned_row(const Connection& db, const char* sql, std::string_view id,
                              const std::optional<std::string>& owner) {
  auto stmt = PARLEVO_TRY(Statement::prepare(db, sql));
  stmt.bind(1, id);
  stmt.bind(2, owner);
  auto row = PARLEVO_TRY(stmt.step());
  if (!row) return core::err(DbError{std::string(kNoRows)});
  return stmt;
}

// ---- Location and opening ----

core::Result<std::filesystem::path> history_db_path() {
  if (const char* raw = std::getenv("ROVIZAZ_EDIRIVO_RAD"); raw && core::text::is_valid_utf8(raw)) {
    const std::string_view dir = text::trim(raw);
    if (!dir.empty()) {
      const std::filesystem::path folder{std::string(dir)};
      if (auto made = core::fs::ensure_dir(folder); !made) {
        return core::err("failed to create overridden history dir: " + made.error().message);
      }
      return folder / "history.db";
    }
  }
  const std::filesystem::path base = core::paths::xdg_config_home();
  if (base.empty()) return core::err("failed to resolve config directory");
  const std::filesystem::path folder = base / core::paths::kConfigFolderName;
  if (auto made = core::fs::ensure_dir(folder); !made)
    return core::err("failed to create app config dir: " + made.error().message);
  return folder / "history.db";
}

namespace {

struct LaterColumns {
  bool quick_profile = false, owner = false, target_language = false, spoken_created = false;
  bool all() const { return quick_profile && owner && target_language && spoken_created; }
};

// The columns of history_sessions, then those of history_spoken after the
// table's name.
constexpr const char* kColumnsSql =
    "SELECT name FROM pragma_table_info('history_sessions') "
    "UNION ALL SELECT 'history_spoken.' || name FROM pragma_table_info('history_spoken')";

core::Result<LaterColumns> read_later_columns(Connection& db) {
  LaterColumns have;
  auto stmt = Statement::prepare(db, kColumnsSql);
  if (!stmt) return worded("failed to inspect history schema: ", stmt.error());
  for (;;) {
    auto row = stmt->step();
    if (!row) return worded("failed to read history schema rows: ", row.error());
    if (!*row) break;
    const std::string name = stmt->column_text(0);
    if (auto read = stmt->status(); !read) return worded("failed to parse history schema rows: ", read.error());
    have.quick_profile |= name == "quick_profile";
    have.owner |= name == "owner_id";
    have.target_language |= name == "target_language";
    have.spoken_created |= name == "history_spoken.created_at_ms";
  }
  return have;
}

}  // namespace

// Adds the columns later builds introduced. Two programs (or two threads) may
// open an older database at once: the columns are looked at again and added
// under one write lock, so the second opener finds them present instead of
// failing to add them twice.
namespace {

// The part of ensure_history_schema that runs under the write lock.
core::Status add_later_columns(Connection& db) {
  auto have = PARLEVO_TRY(read_later_columns(db));
  struct Column {
    bool present;
    const char* sql;
    const char* failure;
  };
  const Column columns[] = {
      {have.quick_profile, "ALTER TABLE history_sessions ADD COLUMN quick_profile TEXT",
       "failed to add quick_profile column: "},
      {have.owner, "ALTER TABLE history_sessions ADD COLUMN owner_id TEXT", "failed to add owner_id column: "},
      {have.target_language, "ALTER TABLE history_sessions ADD COLUMN target_language TEXT",
       "failed to add target_language column: "},
      {have.spoken_created, "ALTER TABLE history_spoken ADD COLUMN created_at_ms INTEGER",
       "failed to add created_at_ms column: "},
  };
  for (const Column& c : columns) {
    if (c.present) continue;
    if (auto added = db.exec(c.sql); !added) return worded(c.failure, added.error());
  }
  if (auto committed = db.exec("COMMIT"); !committed) return core::err(committed.error().message);
  return core::ok_status();
}

}  // namespace

core::Status ensure_history_schema(Connection& db) {
  auto have = PARLEVO_TRY(read_later_columns(db));
  if (have.all()) return core::ok_status();
  if (auto begun = db.exec("BEGIN IMMEDIATE"); !begun) {
    return worded("failed to inspect history schema: ", begun.error());
  }
  auto added = add_later_columns(db);
  if (!added) rollback(db);
  return added;
}

core::Result<Connection> open_db(const std::filesystem::path& path) {
  restrict_db_files(path);
  sqlite3* raw = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  if (rc != SQLITE_OK) {
    const std::string msg = raw ? db_message(raw) : sqlite3_errstr(rc);
    if (raw) sqlite3_close_v2(raw);
    return core::err("failed to open history db: " + msg);
  }
  Connection db(raw);
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, 5000);
  // Every operation closes its connection; a checkpoint on each close would cost
  // each save a second synchronous write. The write-ahead log keeps committed
  // data durable, is checkpointed automatically as it grows and is cut back to
  // a few megabytes when it restarts (journal_size_limit below).
  sqlite3_db_config(raw, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  // Two programs opening an older database at once may both hold a read lock
  // and want the write lock to switch the journal; SQLite then answers busy at
  // once to one of them instead of waiting (waiting would deadlock). That one
  // lets go and tries again, within the same five seconds the busy wait allows.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    auto created = db.exec(kSchema);
    if (created) break;
    if ((created.error().code & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= give_up)
      return worded("failed to initialize history db: ", created.error());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  PARLEVO_TRY(ensure_history_schema(db));
  if (auto indexed = db.exec(kLaterIndexes); !indexed) {
    return worded("failed to initialize history indexes: ", indexed.error());
  }
  PARLEVO_TRY(ensure_search_index(db));
  return db;
}

core::Result<Connection> open_history_db() {
  auto path = PARLEVO_TRY(history_db_path());
  return open_db(path);
}

// ---- The kept reader ----

namespace {

struct KeptReader {
  std::mutex mutex;
  std::optional<Connection> db;
  std::filesystem::path path;
  dev_t dev = 0;
  ino_t ino = 0;
  std::vector<std::pair<const char*, std::unique_ptr<Statement>>> statements;

  void close() {
    statements.clear();
    db.reset();
  }
};

KeptReader& kept_reader() {
  static KeptReader reader;
  return reader;
}

// Set where the reader must not be reused but its lock cannot be taken (the
// owner slot is locked while it is set; a lease locks the two the other way).
std::atomic<bool> g_reader_stale{false};

}  // namespace

ReadLease::~ReadLease() {
  if (!lock_.owns_lock()) return;
  KeptReader& r = kept_reader();
  for (auto& kept : r.statements) kept.second->reset();
  if (r.db && !sqlite3_get_autocommit(r.db->get())) (void)r.db->exec("COMMIT");
}

const Connection& ReadLease::db() const { return *kept_reader().db; }

DbResult<Statement*> ReadLease::statement(const char* sql) {
  auto& statements = kept_reader().statements;
  for (auto& kept : statements) {
    if (kept.first == sql) {
      kept.second->reset();
      return kept.second.get();
    }
  }
  auto prepared = PARLEVO_TRY(Statement::prepare(db(), sql));
  statements.emplace_back(sql, std::make_unique<Statement>(std::move(prepared)));
  return statements.back().second.get();
}

core::Result<ReadLease> lease_reader() {
  auto path = PARLEVO_TRY(history_db_path());
  KeptReader& r = kept_reader();
  std::unique_lock<std::mutex> lock(r.mutex);
  struct stat st {};
  const bool present = ::stat(path.c_str(), &st) == 0;
  const bool stale = g_reader_stale.exchange(false);
  if (r.db && (stale || !present || path != r.path || st.st_dev != r.dev || st.st_ino != r.ino)) r.close();
  if (!r.db) {
    auto db = PARLEVO_TRY(open_db(path));
    if (::stat(path.c_str(), &st) != 0)
      return core::err("failed to open history db: " + std::string(std::strerror(errno)));
    // The reader never writes; a statement that would is refused. It maps the
    // file instead of copying each page it reads, so a row read past its long
    // payload costs no system call a page.
    if (auto read_only = db.exec("PRAGMA query_only = 1; PRAGMA mmap_size = 1073741824; PRAGMA cache_size = -16384");
        !read_only)
      return worded("failed to open history db: ", read_only.error());
    if (const int rc = sqlite3_create_function_v2(db.get(), "in_ids", 2, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr,
                                                  in_ids, nullptr, nullptr, nullptr);
        rc != SQLITE_OK)
      return core::err("failed to open history db: " + db_error(db.get(), rc).message);
    r.db.emplace(std::move(db));
    r.path = path;
    r.dev = st.st_dev;
    r.ino = st.st_ino;
  }
  // The lease's statements read one snapshot in one transaction: they see the
  // same rows, and the locks of a read are taken once for all of them.
  if (auto begun = r.db->exec("BEGIN"); !begun) {
    r.close();
    return worded("failed to open history db: ", begun.error());
  }
  return ReadLease(std::move(lock));
}

void close_reader() {
  KeptReader& r = kept_reader();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.close();
}

namespace {
std::atomic<const core::Clock*> g_test_clock{nullptr};
}

std::int64_t current_ts_ms_i64() {
  std::int64_t ms;
  if (const core::Clock* clock = g_test_clock.load()) {
    ms = clock->wall_ms();
  } else {
    ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
             .count();
  }
  return ms < 0 ? 0 : ms;
}

void set_clock_for_tests(const core::Clock* clock) { g_test_clock.store(clock); }

// ---- Owner slot ----

std::optional<std::string> current_owner() {
  OwnerSlot& slot = owner_slot();
  std::unique_lock<std::mutex> lock(slot.mutex, std::defer_lock);
  try {
    lock.lock();
  } catch (const std::system_error&) {  // std::mutex reports a failed lock only by throwing
    return std::nullopt;
  }
  return slot.owner;
}

core::Status set_current_owner(const std::optional<std::string>& owner_id) {
  const auto lock = PARLEVO_TRY(lock_owner_slot());
  g_reader_stale.store(true);
  if (owner_id) {
    owner_slot().owner = std::string(text::trim(*owner_id));
  } else {
    owner_slot().owner.reset();
  }
  return core::ok_status();
}

core::Result<OwnerLock> OwnerLock::take() {
  auto lock = PARLEVO_TRY(lock_owner_slot());
  return OwnerLock(std::move(lock));
}

const std::optional<std::string>& OwnerLock::owner() const { return owner_slot().owner; }

// ---- Retention ----

core::Result<std::uint64_t> purge_expired_sessions(std::uint32_t days) {
  if (days == 0) return std::uint64_t{0};
  auto db = PARLEVO_TRY(open_history_db());
  const std::int64_t cutoff = current_ts_ms_i64() - static_cast<std::int64_t>(days) * 86'400'000;
  const std::optional<std::string> owner = current_owner();
  auto stmt = Statement::prepare(db, "DELETE FROM history_sessions WHERE ended_at_ms < ?1 AND owner_id = ?2");
  if (!stmt) return worded("failed to purge expired history sessions: ", stmt.error());
  stmt->bind(1, cutoff);
  stmt->bind(2, owner);
  if (auto done = stmt->step(); !done) return worded("failed to purge expired history sessions: ", done.error());
  return static_cast<std::uint64_t>(db.changes());
}

core::Status apply_retention(std::uint32_t days) noexcept {
  PARLEVO_TRY(purge_expired_sessions(days));
  return core::ok_status();
}

}  // namespace parlevo::history
