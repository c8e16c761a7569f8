// The history database: where it lives, how a connection is opened (schema and
// migrations included), the process-wide current owner that scopes every
// statement, and the retention purge.
//
// There is no long-lived connection: every operation opens its own and closes it
// when it returns.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace parlevo::core {
class Clock;
}

namespace parlevo::history {

// A failure with the text the calling command answers.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A database failure carrying the database's own message; callers word it.
class DbError : public std::runtime_error {
 public:
  DbError(std::string message, int code = 0) : std::runtime_error(std::move(message)), code_(code) {}
  // The extended result code, 0 when the failure is not one of the database's.
  int code() const { return code_; }

 private:
  int code_;
};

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
  // Runs statements that take no parameters; throws DbError.
  void exec(const char* sql);
  // Rows changed by the last statement.
  std::int64_t changes() const;

 private:
  sqlite3* db_;
};

// One prepared statement; parameters are numbered from 1, columns from 0.
// Every failure throws DbError with the database's message.
class Statement {
 public:
  Statement(const Connection& db, const char* sql);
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

  // True when a row is ready, false when the statement is done.
  bool step();

  std::string column_text(int index) const;
  std::optional<std::string> column_optional_text(int index) const;
  std::int64_t column_int64(int index) const;
  std::uint64_t column_unsigned(int index) const;

 private:
  [[noreturn]] void fail_column(int index, const char* wanted) const;
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Path of history.db: `ROVIZAZ_EDIRIVO_RAD` (trimmed) when set and not blank,
// else the program's folder in the platform configuration folder. The folder is
// created with its missing parents. Throws Error.
std::filesystem::path history_db_path();

// Opens (and creates) the database and ensures its schema and search index. The
// database files are kept readable by their owner only. Throws Error.
Connection open_db(const std::filesystem::path& path);

// Adds the columns that older databases lack. Throws Error.
void ensure_history_schema(Connection& db);

// Milliseconds since the Unix epoch; 0 before it.
std::int64_t current_ts_ms_i64();
// Replaces the wall clock used by the store (tests); nullptr restores the system's.
void set_clock_for_tests(const core::Clock* clock);

// The current owner slot. Reads copy the value under the lock; an edit holds the
// lock for its whole run through OwnerLock.
std::optional<std::string> current_owner();
// Stores the owner (trimmed of Unicode white space) or clears it. Throws Error
// ("history owner lock failed") when the slot cannot be locked.
void set_current_owner(const std::optional<std::string>& owner_id);

class OwnerLock {
 public:
  // Throws Error ("history owner lock failed") when the slot cannot be locked.
  OwnerLock();
  const std::optional<std::string>& owner() const;

 private:
  std::unique_lock<std::mutex> lock_;
};

// Deletes the current owner's rows that ended more than `days` days ago and
// answers how many went; 0 days keeps everything and touches nothing.
// Throws Error.
std::uint64_t purge_expired_sessions(std::uint32_t days);

// The purge as the settings save calls it after storing a retention: nothing, or
// the error text (which the save ignores).
std::optional<std::string> apply_retention(std::uint32_t days) noexcept;

}  // namespace parlevo::history
