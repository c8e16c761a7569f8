/*
 * Lets one launch of a program hold the field and take over the arguments of later ones. An
 * exclusive file lock decides which launch is first; the socket beside it only carries messages.
 * The lock holder listens at once but answers only after serve has started the guard's thread. A
 * later launch sends one JSON object, closes its sending side and waits for the text ok. Lock,
 * sockets, wake pipe and thread share one Impl, whose destructor takes them down in a fixed order.
 */
#include "platform/linux/single_instance/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/diag.h"
#include "core/json.h"
#include "core/result.h"

namespace parlevo::platform::single_instance {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// The limit is checked after each read is added: 1048576 bytes still pass, one more refuses the
// whole message.
constexpr std::size_t kMaxMessage = 1 << 20;
// The whole of one exchange, however the peer spaces its bytes: the running
// program serves one launch at a time, so a peer that trickles must not hold
// off the next. A launch may wait behind one such peer before its own turn.
constexpr auto kServeDeadline = std::chrono::seconds(3);
// Nine seconds, counted from the connect: up to three behind a slow peer, three for this launch's
// own exchange, and three to spare.
constexpr auto kForwardDeadline = 3 * kServeDeadline;
constexpr auto kConnectPatience = std::chrono::seconds(3);

std::string errno_text() { return std::strerror(errno); }

// Fails rather than cut a path short. The longest path accepted is one byte less than sun_path, so
// the zeroed structure keeps a terminating zero.
bool socket_address(const fs::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string p = path.string();
  if (p.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, p.c_str(), p.size());
  return true;
}

// Waits for `fd` to become ready for `events`; false once `deadline` has
// passed or on error.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  pollfd p{fd, events, 0};
  int rc;
  do {
    // Rounded up, so 0.4 ms left waits 1 ms instead of counting as expired, and worked out again
    // after an interrupting signal, so signals do not stretch the deadline.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    rc = ::poll(&p, 1, static_cast<int>(left));
  } while (rc < 0 && errno == EINTR);
  return rc > 0;
}

bool send_all(int fd, const std::string& data, Clock::time_point deadline) {
  std::size_t off = 0;
  while (off < data.size()) {
    if (!wait_ready(fd, POLLOUT, deadline)) return false;
    // MSG_NOSIGNAL turns a vanished peer into an error return; otherwise SIGPIPE would by default
    // end the program. A send may take only part of the data, hence the loop.
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads until the peer closes its side; nothing when it sends too much or
// has not finished by `deadline`.
std::optional<std::string> recv_all(int fd, Clock::time_point deadline) {
  std::string out;
  char buf[4096];
  while (true) {
    if (!wait_ready(fd, POLLIN, deadline)) return std::nullopt;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > kMaxMessage) return std::nullopt;
  }
}

// Retries a failed connect every 50 ms for about three seconds. Once connected there is no second
// attempt: a timeout or any answer other than exactly ok is an error.
core::Status forward(const fs::path& socket_path, const std::vector<std::string>& args, const std::string& cwd) {
  sockaddr_un addr;
  if (!socket_address(socket_path, addr)) return core::err("socket path too long: " + socket_path.string());
  std::string message = core::json::write(nlohmann::json{{"args", args}, {"cwd", cwd}});
  auto until = Clock::now() + kConnectPatience;
  std::string last_error;
  // The running program may still be setting up its socket.
  while (true) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return core::err("failed to create a socket: " + errno_text());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      auto deadline = Clock::now() + kForwardDeadline;
      // The server reads until end of file, so without this shutdown it would wait out its
      // deadline and refuse the message.
      bool ok = send_all(fd, message, deadline) && ::shutdown(fd, SHUT_WR) == 0;
      std::optional<std::string> answer = ok ? recv_all(fd, deadline) : std::nullopt;
      ::close(fd);
      if (answer && *answer == "ok") return core::ok_status();
      return core::err("the running instance did not take the arguments");
    }
    // Saved before close, which may change errno.
    last_error = errno_text();
    ::close(fd);
    if (Clock::now() >= until) return core::err("failed to reach the running instance: " + last_error);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

struct Guard::Impl {
  int lock_fd = -1;
  int listen_fd = -1;
  // The thread polls the read end, wake[0], beside the listening socket; one byte written to
  // wake[1] ends it.
  int wake[2] = {-1, -1};
  fs::path socket_path;
  std::thread thread;

  // The thread is joined before the descriptors it polls are closed. The lock goes last: were it
  // released before the unlink, a new first launch could bind its socket and have that file
  // removed here. Without a listening socket the file is left alone, since it may belong to the
  // running program.
  ~Impl() {
    if (thread.joinable()) {
      char c = 0;
      [[maybe_unused]] auto n = ::write(wake[1], &c, 1);
      thread.join();
    }
    if (listen_fd >= 0) {
      ::close(listen_fd);
      ::unlink(socket_path.c_str());
    }
    for (int fd : wake)
      if (fd >= 0) ::close(fd);
    if (lock_fd >= 0) ::close(lock_fd);
  }

  void run(const OnSecondLaunch& on_launch) {
    while (true) {
      pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
      int rc = ::poll(fds, 2, -1);
      if (rc < 0 && errno == EINTR) continue;
      if (rc < 0 || (fds[1].revents & POLLIN)) return;
      int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // Only this user's own launches are listened to.
      ucred cred{};
      socklen_t len = sizeof cred;
      if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
        ::close(fd);
        continue;
      }
      auto deadline = Clock::now() + kServeDeadline;
      auto text = recv_all(fd, deadline);
      std::vector<std::string> args;
      std::string cwd;
      bool ok = false;
      if (text) {
        // Text that is no JSON is not a launch message: refused below.
        auto parsed = core::json::parse_strict(*text, core::json::Duplicates::LastWins);
        nlohmann::json msg = parsed ? std::move(parsed).value() : nlohmann::json();
        if (msg.is_object() && msg.contains("args") && msg["args"].is_array()) {
          ok = true;
          // One entry that is not a string refuses the whole message; a missing cwd does not, and
          // is passed on empty.
          for (const auto& a : msg["args"]) {
            if (!a.is_string())
              ok = false;
            else
              args.push_back(a.get<std::string>());
          }
          if (msg.contains("cwd") && msg["cwd"].is_string()) cwd = msg["cwd"].get<std::string>();
        }
      }
      // Answered before the handler runs, so the launching process need not wait for it.
      if (ok) send_all(fd, "ok", deadline);
      ::close(fd);
      if (ok && on_launch) {
        try {
          on_launch(std::move(args), std::move(cwd));
        } catch (const std::exception& e) {  // the guard thread's root: one launch's failure ends only that launch
          core::diag::eprintln(std::string("Failed to handle a second launch: ") + e.what());
        }
      }
    }
  }
};

Guard::Guard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Guard::~Guard() = default;

// A second call does nothing. The thread keeps a bare pointer to the Impl, which stays valid
// because the Impl's destructor joins it.
void Guard::serve(OnSecondLaunch on_launch) {
  if (impl_->thread.joinable()) return;
  Impl* impl = impl_.get();
  impl->thread = std::thread([impl, on_launch = std::move(on_launch)] { impl->run(on_launch); });
}

fs::path runtime_dir() {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg && fs::path(xdg).is_absolute()) return xdg;
  fs::path dir = "/tmp/parlevo-" + std::to_string(::getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
  struct stat st {};
  // lstat does not follow links, so a symbolic link of this name is refused even when it points to
  // a proper folder.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 022))
    return {};
  return dir;
}

Claim claim(const fs::path& dir, const std::string& name, const std::vector<std::string>& args,
            const std::string& cwd) {
  Claim out;
  if (dir.empty()) {
    out.error = "no private runtime folder";
    return out;
  }
  auto impl = std::make_unique<Guard::Impl>();
  fs::path lock_path = dir / (name + ".lock");
  impl->socket_path = dir / (name + ".sock");
  // The lock belongs to this open file and vanishes with the process, so a leftover .lock file
  // blocks nobody. O_CLOEXEC keeps a program started from here from inheriting it.
  impl->lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (impl->lock_fd < 0) {
    out.error = "failed to open " + lock_path.string() + ": " + errno_text();
    return out;
  }
  if (::flock(impl->lock_fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) {
      out.error = "failed to lock " + lock_path.string() + ": " + errno_text();
      return out;
    }
    if (auto forwarded = forward(impl->socket_path, args, cwd); !forwarded) {
      out.error = forwarded.error();
      return out;
    }
    out.forwarded = true;
    return out;
  }
  // The lock is ours: a socket file left by a program that ended is stale.
  ::unlink(impl->socket_path.c_str());
  sockaddr_un addr;
  if (!socket_address(impl->socket_path, addr)) {
    out.error = "socket path too long: " + impl->socket_path.string();
    return out;
  }
  impl->listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int bound = impl->listen_fd < 0 ? -1 : ::bind(impl->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (bound == 0) ::chmod(impl->socket_path.c_str(), 0600);
  if (bound != 0 || ::listen(impl->listen_fd, 16) != 0 || ::pipe2(impl->wake, O_CLOEXEC) != 0) {
    out.error = "failed to listen on " + impl->socket_path.string() + ": " + errno_text();
    return out;
  }
  out.guard = std::make_unique<Guard>(std::move(impl));
  return out;
}

}  // namespace parlevo::platform::single_instance
