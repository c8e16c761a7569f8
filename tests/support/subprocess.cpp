/*
 * Starts a program with posix_spawn, its input from /dev/null and its two output streams on pipes,
 * and gathers both until they close. One poll loop reads the pipes, watches the deadline and looks
 * for the text that triggers an early kill. The child is then reaped, and its exit status and run
 * time go into the result.
 */
#include "support/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace parlevo::test_support {

ChildResult run_child(const std::string& program, const ChildOptions& options) {
  ChildResult result;
  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }

  std::vector<std::string> argv_s{program};
  argv_s.insert(argv_s.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  // The pointers are taken once `argv_s` is complete, since a later insertion could move the
  // strings they point into.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s;
  for (const auto& [k, v] : options.env) {
    if (v) env_s.push_back(k + "=" + *v);
  }
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // dup2 gives descriptors without close-on-exec, so 1 and 2 survive the exec while the original
  // pipe ends close in the child.
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write ends left open, the reads below would never see end of file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    result.err = "spawn failed: " + std::to_string(rc);
    return result;
  }

  const auto deadline = start + options.timeout;
  bool killed = false;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_fds = 2;
  while (open_fds > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      if (!killed) {
        kill(pid, SIGKILL);
        killed = true;
        result.timed_out = true;
      }
    }
    // With 12 s of a 30 s time-out used, this waits at most 18000 ms; after a kill, one silent
    // second ends the loop.
    const int n = poll(fds, 2, killed ? 1000 : static_cast<int>(std::max<long>(1, left.count())));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (killed) break;  // a grandchild may hold the pipes open
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      const ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll skips negative descriptors, so a finished pipe stays in the array.
        fds[i].fd = -1;
        --open_fds;
      }
    }
    // Searching all the output so far finds text split between two reads. A kill here leaves
    // `timed_out` false.
    if (!killed && options.kill_when_out_contains &&
        result.out.find(*options.kill_when_out_contains) != std::string::npos) {
      kill(pid, SIGKILL);
      killed = true;
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return result;
}

}  // namespace parlevo::test_support
