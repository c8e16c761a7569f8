/*
 * Starts child processes with posix_spawn, collects their output and exit codes, and locates files
 * beside the running program. spawn() connects the three standard streams and returns the pid with
 * the parent's ends, -1 where there is no pipe; closing those and reaping the child is then up to
 * the caller. run() does that whole round itself, while reap_within() and kill_and_reap() serve
 * callers that hold a pid. Failures to start are errno values, and a child that did not exit
 * normally counts as status -1.
 */
#include "platform/linux/process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

extern char** environ;

namespace parlevo::platform::linux::process {
namespace {

// Resetting to -1 makes a second call harmless, which spawn() relies on when close_all follows the
// closing of the child's ends.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Our and the child's end of one standard stream.
struct Ends {
  int ours = -1;
  int theirs = -1;
};

// A pipe whose ends are both close-on-exec (the child gets its end through
// dup2, which clears the flag on the copy); `child_reads` tells the direction.
int make_ends(Stdio kind, bool child_reads, Ends& ends) {
  if (kind == Stdio::Null) {
    ends.theirs = ::open("/dev/null", (child_reads ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
    return ends.theirs < 0 ? errno : 0;
  }
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return errno;
  ends.ours = child_reads ? p[1] : p[0];
  ends.theirs = child_reads ? p[0] : p[1];
  return 0;
}

int status_of(int wait_status) { return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1; }

// waitpid without WNOHANG, again after an interruption.
int wait_blocking(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status_of(status);
}

bool holds_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

}  // namespace

std::string os_error(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

core::Result<Child, int> spawn(const std::string& path, const std::vector<std::string>& args, Streams streams) {
  // posix_spawn takes C strings, so an embedded NUL would silently cut the path or an argument
  // short.
  if (path.empty() || holds_nul(path)) return core::err(EINVAL);
  for (const std::string& a : args) {
    if (holds_nul(a)) return core::err(EINVAL);
  }
  if (streams.in == Stdio::Pipe) {
    // Writing to a pipe whose reader has gone raises SIGPIPE, which by default ends the process;
    // ignored, the write fails with EPIPE instead. The setting is process-wide, so once is enough.
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
  }

  std::array<Ends, 3> ends;
  const std::array<Stdio, 3> kinds = {streams.in, streams.out, streams.err};
  auto close_all = [&] {
    for (Ends& e : ends) {
      close_fd(e.ours);
      close_fd(e.theirs);
    }
  };
  for (int i = 0; i < 3; ++i) {
    if (int e = make_ends(kinds[i], i == 0, ends[i])) {
      close_all();
      return core::err(e);
    }
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  for (int i = 0; i < 3; ++i) posix_spawn_file_actions_adddup2(&fa, ends[i].theirs, i);
  // File actions run in the order added, so this must follow the dup2 calls: the other way round,
  // the pipe ends would be closed before being copied.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so the child gets the default back.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, path.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // While the parent holds a copy of a pipe's write end, reading the other end never reaches the
  // end of data.
  for (Ends& e : ends) close_fd(e.theirs);
  if (rc != 0) {
    close_all();
    return core::err(rc);
  }
  return Child{pid, ends[0].ours, ends[1].ours, ends[2].ours};
}

int reap_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) return status_of(status);
    if (got < 0 && errno != EINTR) return -1;
    // Tested after waitpid, so even a zero limit checks the child once, and one that exits during
    // the last sleep is still collected.
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill_and_reap(pid);
  return -1;
}

void kill_and_reap(pid_t pid) {
  // kill() takes zero and negative values as process groups or, for -1, every process it may
  // signal.
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  (void)wait_blocking(pid);
}

core::Result<Completed, int> run(const std::string& path, const std::vector<std::string>& args) {
  Child child = PARLEVO_TRY(spawn(path, args, {Stdio::Null, Stdio::Pipe, Stdio::Pipe}));
  Completed done;
  std::array<pollfd, 2> fds = {pollfd{child.out, POLLIN, 0}, pollfd{child.err, POLLIN, 0}};
  std::array<std::string*, 2> into = {&done.out, &done.err};
  char buf[8192];
  // Both pipes are served together: reading one to its end first could hang once the child blocks
  // on the other, full one.
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // A hang-up sets revents too, so read() takes any remaining bytes before its 0 closes the
      // pipe. poll() skips the descriptor once it is -1.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        continue;
      }
      into[i]->append(buf, static_cast<std::size_t>(n));
    }
  }
  for (pollfd& p : fds) close_fd(p.fd);
  done.status = wait_blocking(child.pid);
  return done;
}

std::optional<std::filesystem::path> program_dir() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

std::optional<std::filesystem::path> bundled_helper(std::string_view name) {
  const auto dir = program_dir();
  if (!dir) return std::nullopt;
  std::filesystem::path candidate = *dir / std::filesystem::path(name);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(candidate, ec)) return std::nullopt;
  return candidate;
}

}  // namespace parlevo::platform::linux::process
