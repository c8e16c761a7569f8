// A burst of saves in a child process killed with SIGKILL leaves a database
// that opens and lists every save that returned before the kill.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>

#include "history/fixture.h"
#include "history/store.h"

namespace parlevo::history {
namespace {

using test_support::error_of;
using test_support::HistoryTest;
using test_support::must;

[[noreturn]] void save_forever(int out) {
  for (int i = 0;; ++i) {
    SaveSessionPayload p;
    p.owner_id = "owner-1";
    p.source = "microphone";
    p.mode = "transcribe_only";
    p.started_at_ms = i;
    for (int k = 0; k < 200; ++k) p.final_tokens.push_back(test_support::tok("word" + std::to_string(k)));
    const auto saved = save_session(p);
    const std::string line = (saved ? saved->id : "error " + saved.error()) + "\n";
    if (::write(out, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(3);
  }
}

// Reads whole lines until `want` ids arrived, the pipe closes or the deadline passes.
void read_ids(int fd, std::string& buffer, std::set<std::string>& ids, std::size_t want, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (ids.size() < want) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return;
    char chunk[4096];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return;
    buffer.append(chunk, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = buffer.find('\n')) != std::string::npos; buffer.erase(0, nl + 1)) {
      const std::string line = buffer.substr(0, nl);
      ASSERT_EQ(line.rfind("hist-", 0), 0u) << line;
      ids.insert(line);
    }
  }
}

TEST_F(HistoryTest, KilledSaverLeavesEveryReturnedSave) {
  must(history_db_path());  // create the folder before the child starts
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    save_forever(fds[1]);
  }
  ::close(fds[1]);
  std::string buffer;
  std::set<std::string> ids;
  read_ids(fds[0], buffer, ids, 40, 30'000);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status));
  read_ids(fds[0], buffer, ids, SIZE_MAX, 1000);  // whatever was acknowledged before the kill
  ::close(fds[0]);
  ASSERT_GE(ids.size(), 40u);
  ASSERT_LE(ids.size(), 200u) << "the listing below answers at most 200 rows";

  HistoryQuery all;
  all.limit = 200;
  std::set<std::string> listed;
  for (const auto& s : must(list_sessions(all))) listed.insert(s.id);
  for (const std::string& id : ids) {
    EXPECT_TRUE(listed.count(id)) << id;
  }
  EXPECT_EQ(must(get_session(*ids.rbegin())).final_tokens.size(), 200u);
  // The database still takes writes.
  SaveSessionPayload p;
  p.owner_id = "owner-1";
  p.source = "s";
  p.mode = "m";
  EXPECT_EQ(error_of(save_session(p)), "");
}

}  // namespace
}  // namespace parlevo::history
