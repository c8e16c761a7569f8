/*
 * Wraps POSIX file calls so that failures come back as values or as errno, and writes files by
 * filling a temporary file, flushing it and renaming it over the target. There are two ways to
 * reach a file: by its path as the system resolves it, or by walking from the root one folder at a
 * time and refusing links. The second way works relative to the descriptor of the last folder, so
 * later changes to the path do not redirect it. Temporary names carry the writer's process id,
 * which the cleanup of leftovers reads back to see whether that writer still runs.
 */
#include "core/fs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <random>
#include <string>

namespace parlevo::core::fs {
namespace {

// Must run directly after the failed call, before anything else can change errno.
Error<FileError> last_error() { return err(file_error(errno)); }
Error<FileError> errno_error(int e) { return err(file_error(e)); }

// Closes a descriptor at the end of its scope, keeping errno as it was.
struct FdCloser {
  int fd;
  // open_read_nofollow returns through this destructor and its callers read errno afterwards, so a
  // close that fails here must not replace the error of openat.
  ~FdCloser() {
    if (fd < 0) return;
    const int saved = errno;
    ::close(fd);
    errno = saved;
  }
};

// A single name inside one folder: no separator, no NUL, not "." or "..".
bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos && !has_nul(name);
}

// Reads the whole regular file open as `fd` and closes it.
Result<std::string, FileError> read_whole(int fd) {
  struct stat st {};
  int refused = 0;
  // Asks about the open descriptor and not the path, so the file checked is the one read below.
  if (::fstat(fd, &st) != 0) {
    refused = errno;
  } else if (S_ISDIR(st.st_mode)) {
    refused = EISDIR;  // as reading it would answer
  } else if (!S_ISREG(st.st_mode)) {
    refused = EINVAL;
  }
  if (refused != 0) {
    ::close(fd);
    return errno_error(refused);
  }
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Captured before close, which may set errno itself.
      auto failed = last_error();
      ::close(fd);
      return failed;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// How the temporary files beside `path` begin; the writer's process id follows.
std::string temp_prefix(const stdfs::path& path) { return "." + path.filename().string() + ".tmp-"; }

}  // namespace

FileError file_error(int e) {
  return {static_cast<std::errc>(e), std::error_code(e, std::generic_category()).message()};
}

int write_all(int fd, std::string_view data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // write may take fewer bytes than it was given; the loop goes on with the rest.
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

FileStatus ensure_dir(const stdfs::path& dir, unsigned mode) {
  if (dir.empty()) return Unit{};
  struct stat st {};
  // stat follows links, so a link to a folder counts as an existing folder.
  if (::stat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return errno_error(ENOTDIR);
    return Unit{};
  }
  // Ends the recursion at the root, since "/" is its own parent, and at a relative name of one
  // component, which has none.
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    PARLEVO_TRY(ensure_dir(dir.parent_path(), mode));
  }
  // EEXIST is accepted because another process may create the folder between the stat and this
  // call.
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return last_error();
  ::chmod(dir.c_str(), mode);  // not subject to the umask
  return Unit{};
}

void tighten_dir(const stdfs::path& dir, unsigned mode) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return;
  const mode_t bits = st.st_mode & 07777;
  // Bits are only taken away: with mode 0700, a folder of 0750 becomes 0700, while one of 0500 has
  // nothing beyond the mode and stays as it is.
  if ((bits & ~static_cast<mode_t>(mode)) != 0) ::chmod(dir.c_str(), bits & static_cast<mode_t>(mode));
}

Result<std::string, FileError> read_file(const stdfs::path& path) {
  // Without blocking: opening a FIFO would wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return last_error();
  return read_whole(fd);
}

Result<std::string, FileError> read_file_nofollow(const stdfs::path& path) {
  const int fd = open_read_nofollow(path, O_NONBLOCK);
  if (fd < 0) return last_error();
  return read_whole(fd);
}

stdfs::path unique_temp_sibling(const stdfs::path& path) {
  static std::atomic<unsigned long> counter{0};
  // One generator per thread, so drawing a number needs no lock.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  // For "a.json" in process 42 this gives a name like ".a.json.tmp-42-0-1234". The counter tells
  // the threads of a process apart. remove_stale_temp_siblings relies on the process id coming
  // first with a dash after it, so the two must change together.
  std::string name = temp_prefix(path) + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + "-" +
                     std::to_string(rng() & 0xFFFFFF);
  return path.parent_path() / name;
}

void remove_stale_temp_siblings(const stdfs::path& path) {
  const std::string prefix = temp_prefix(path);
  const stdfs::path parent = path.has_parent_path() ? path.parent_path() : stdfs::path(".");
  std::error_code ec;
  for (const auto& entry : stdfs::directory_iterator(parent, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix)) continue;
    // The writer's process id follows the prefix.
    pid_t pid = 0;
    const char* first = name.data() + prefix.size();
    const char* last = name.data() + name.size();
    const auto [end, err] = std::from_chars(first, last, pid);
    // From ".a.json.tmp-42-0-1234" this takes 42. Names without a positive number and a dash are
    // left alone; an id of 0 or less would also make kill address a group of processes.
    if (err != std::errc() || end == first || end == last || *end != '-' || pid <= 0) continue;
    // Signal 0 sends nothing and only tests whether the process exists. Just ESRCH proves it gone:
    // EPERM means that it runs under another user, so its file stays.
    if (pid == ::getpid() || (::kill(pid, 0) != 0 && errno == ESRCH)) ::unlink(entry.path().c_str());
  }
}

FileStatus write_file_atomic(const stdfs::path& path, std::string_view data, unsigned mode) {
  const stdfs::path tmp = unique_temp_sibling(path);
  // O_EXCL fails if the name exists, even as a link, so no other file is opened by accident. The
  // umask may narrow the mode given here, which is why fchmod sets it again.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return last_error();
  ::fchmod(fd, mode);
  if (const int e = write_all(fd, data)) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return errno_error(e);
  }
  // The descriptor is closed whether or not the flush worked.
  int failed = ::fsync(fd) != 0 ? errno : 0;
  if (::close(fd) != 0 && failed == 0) failed = errno;
  if (failed != 0) {
    ::unlink(tmp.c_str());
    return errno_error(failed);
  }
  // Comes after the flush: otherwise a crash could leave the final name on a file whose data never
  // reached the disk.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    auto renamed = last_error();
    ::unlink(tmp.c_str());
    return renamed;
  }
  const stdfs::path parent = path.has_parent_path() ? path.parent_path() : stdfs::path(".");
  // Flushing the folder makes the rename itself last through a crash. A failure here is not
  // reported, since the new file is already in place.
  if (const int dfd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return Unit{};
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

bool begins_with_folder(const stdfs::path& path, const stdfs::path& folder) {
  if (folder.empty()) return false;
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f) {
    if (f->empty()) continue;  // a trailing separator
    // Whole components are compared, so "/a/b" begins "/a/b/c" but not "/a/bc".
    if (p == path.end() || *p != *f) return false;
    ++p;
  }
  return true;
}

int open_dir_nofollow(const stdfs::path& dir) {
  if (!dir.is_absolute() || has_nul(dir.native())) {
    errno = EINVAL;
    return -1;
  }
  // O_PATH: a folder on the way may allow passing through without listing.
  int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  for (const stdfs::path& part : dir.relative_path()) {
    const std::string& name = part.native();
    if (name.empty() || name == ".") continue;
    // Refused and not resolved, because the walk only ever goes down.
    if (name == "..") {
      ::close(fd);
      errno = EINVAL;
      return -1;
    }
    // Looks up a single name in the folder already held open. O_NOFOLLOW covers just the last
    // component of a path, so the walk must go name by name.
    const int next = ::openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Kept before close can change it.
    const int err = errno;
    ::close(fd);
    if (next < 0) {
      errno = err;  // a link on the way: ENOTDIR
      return -1;
    }
    fd = next;
  }
  return fd;
}

int open_read_nofollow(const stdfs::path& path, int extra_flags) {
  const std::string name = path.filename().native();
  if (!is_plain_name(name)) {
    errno = EINVAL;
    return -1;
  }
  const int dfd = open_dir_nofollow(path.parent_path());
  if (dfd < 0) return -1;
  FdCloser dir{dfd};
  // extra_flags matter for read_file_nofollow, which passes O_NONBLOCK so that opening a FIFO does
  // not wait.
  return ::openat(dfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | extra_flags);
}

FileStatus write_file_in_dir(const stdfs::path& dir, std::string_view name, std::string_view data, unsigned mode) {
  if (!is_plain_name(name)) return errno_error(EINVAL);
  const int dfd = open_dir_nofollow(dir);
  if (dfd < 0) return last_error();
  FdCloser dir_closer{dfd};
  // Given a bare name, the helper yields a bare name, which openat then places in the folder
  // behind dfd. Both ends of the rename thus lie in one folder.
  const std::string tmp = unique_temp_sibling(stdfs::path(std::string(name))).filename().native();
  const int fd = ::openat(dfd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return last_error();
  ::fchmod(fd, mode);
  // err keeps the first failure. Flush and rename are skipped once it is set, but close runs in
  // any case.
  int err = write_all(fd, data);
  if (!err && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && ::renameat(dfd, tmp.c_str(), dfd, std::string(name).c_str()) != 0) err = errno;
  if (err) {
    ::unlinkat(dfd, tmp.c_str(), 0);
    return errno_error(err);
  }
  // dfd was opened with O_PATH, which does not allow fsync, so the same folder is opened once more
  // for reading.
  if (const int sync_fd = ::openat(dfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); sync_fd >= 0) {
    ::fsync(sync_fd);
    ::close(sync_fd);
  }
  return Unit{};
}

}  // namespace parlevo::core::fs
