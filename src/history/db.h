// The history database: where it lives, how a connection is opened (schema and
// migrations included), the process-wide current owner that scopes every
// statement, and the retention purge.
//
// Writes open their own connection and close it when they return; the list
// reads through one kept connection (lease_reader).
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace parlevo::core {
class Clock;
}

namespace parlevo::history {

// Every public operation answers core::Result with the text the calling
// command answers.

// A database failure carrying the database's own message; callers word it.
struct DbError {
  std::string message;
  // The extended result code, 0 when the failure is not one of the database's.
  int code = 0;
};

template <typename T>
using DbResult = core::Result<T, DbError>;
using DbStatus = DbResult<core::Unit>;

// A caller's words before the database's message, as the caller answers it.
inline core::Error<std::string> worded(std::string_view words, const DbError& e) {
  return core::err(std::string(words) + e.message);
}

// Message of a query that was expected to return a row and returned none.
inline constexpr std::string_view kNoRows = "Query returned no rows";

// One open connection; closed on destruction.
class Connection {
 public:
  explicit Connection(sqlite3* db) : db_(db) {}
  Connection(Connection&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  Connection& operator=(Connection&&) = delete;
  Connection(const Connection&) = delete;
  ~Connection();

  sqlite3* get() const { return db_; }
  // Runs statements that take no parameters.
  DbStatus exec(const char* sql);
  // Rows changed by the last statement.
  std::int64_t changes() const;

 private:
  sqlite3* db_;
};

// One prepared statement; parameters are numbered from 1, columns from 0.
// A bind or a column read that fails keeps the first failure, and the next
// step() or status() answers it: a run of binds, or the reads of one row, is
// checked once after it.
class Statement {
 public:
  static DbResult<Statement> prepare(const Connection& db, const char* sql);
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void bind(int index, std::string_view value);
  void bind(int index, const std::string& value) { bind(index, std::string_view(value)); }
  void bind(int index, const char* value) { bind(index, std::string_view(value)); }
  void bind(int index, std::int64_t value);
  void bind_null(int index);
  void bind(int index, const std::optional<std::string>& value);
  void bind(int index, const std::optional<std::int64_t>& value);
  // A list of row ids, sorted, for in_ids(?, rowid) on the kept reader; the
  // list must outlive the statement's run.
  void bind_ids(int index, const std::vector<std::int64_t>& sorted);

  // Back before its first step, its parameters cleared and its failure
  // forgotten; ends the read it was doing.
  void reset();
  // Back before its first step, keeping its parameters and the failure of
  // one: the next run binds only those that change.
  void rewind();

  // True when a row is ready, false when the statement is done.
  DbResult<bool> step();
  // The first failure of a bind or a column read, if any.
  DbStatus status() const;

  // A column that does not hold the type reads as empty (or 0) and is kept as
  // the failure.
  std::string column_text(int index) const;
  std::optional<std::string> column_optional_text(int index) const;
  // The text in place, valid until the next step or reset; a null reads as
  // empty, and as the failure unless `null_ok`.
  std::string_view column_view(int index, bool null_ok = false) const;
  std::int64_t column_int64(int index) const;
  std::uint64_t column_unsigned(int index) const;

 private:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  void keep_failure(int rc);
  void fail_column(int index, const char* wanted) const;
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  mutable std::optional<DbError> failure_;
};

// The one row a query of a row id (?1) and its owner (?2) finds, the statement
// standing on it; kNoRows when there is none.
DbResult<Statement> owned_row(const Connection& db, const char* sql, std::string_view id,
                              const std::optional<std::string>& owner);

// Path of history.db: `ROVIZAZ_EDIRIVO_RAD` (trimmed) when set and not blank,
// else the program's folder in the platform configuration folder. The folder is
// created with its missing parents.
core::Result<std::filesystem::path> history_db_path();

// Opens (and creates) the database and ensures its schema and search index. The
// database files are kept readable by their owner only.
core::Result<Connection> open_db(const std::filesystem::path& path);
// The same at history_db_path().
core::Result<Connection> open_history_db();

// The kept read connection of history_db_path(), held by one caller at a time
// for one operation. It is opened at the first lease and opened again when the
// path names another file (another folder, or the file was replaced or
// removed), after the owner changed and after close_reader(). Statements it
// prepared are kept with it, and may ask in_ids(list, rowid): whether the row
// id is in a list bound by bind_ids. A lease's statements read in one
// transaction (one snapshot), ended with their reset when the lease ends, so no
// read stays open between operations.
class ReadLease {
 public:
  ReadLease(ReadLease&& other) noexcept = default;
  ReadLease& operator=(ReadLease&&) = delete;
  ~ReadLease();
  const Connection& db() const;
  // The kept statement of `sql` (a string that outlives the program, compared
  // by address), prepared at its first use.
  DbResult<Statement*> statement(const char* sql);

 private:
  friend core::Result<ReadLease> lease_reader();
  explicit ReadLease(std::unique_lock<std::mutex> lock) : lock_(std::move(lock)) {}
  std::unique_lock<std::mutex> lock_;
};

// Fails as open_history_db() fails.
core::Result<ReadLease> lease_reader();
// Closes the kept connection (the next lease opens it again).
void close_reader();

// Adds the columns that older databases lack.
core::Status ensure_history_schema(Connection& db);

// Milliseconds since the Unix epoch; 0 before it.
std::int64_t current_ts_ms_i64();
// Replaces the wall clock used by the store (tests); nullptr restores the system's.
void set_clock_for_tests(const core::Clock* clock);

// The current owner slot. Reads copy the value under the lock; an edit holds the
// lock for its whole run through OwnerLock.
std::optional<std::string> current_owner();
// Stores the owner (trimmed of Unicode white space) or clears it; "history
// owner lock failed" when the slot cannot be locked.
core::Status set_current_owner(const std::optional<std::string>& owner_id);

class OwnerLock {
 public:
  // "history owner lock failed" when the slot cannot be locked.
  static core::Result<OwnerLock> take();
  const std::optional<std::string>& owner() const;

 private:
  explicit OwnerLock(std::unique_lock<std::mutex> lock) : lock_(std::move(lock)) {}
  std::unique_lock<std::mutex> lock_;
};

// Deletes the current owner's rows that ended more than `days` days ago and
// answers how many went; 0 days keeps everything and touches nothing.
core::Result<std::uint64_t> purge_expired_sessions(std::uint32_t days);

// The purge as the settings save calls it after storing a retention (the save
// ignores an error).
core::Status apply_retention(std::uint32_t days) noexcept;

}  // namespace parlevo::history
