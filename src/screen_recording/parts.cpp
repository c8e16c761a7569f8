/*
 * Turns a growing video file into numbered part files and tells a sink about them.
 * PartSplitter::poll hands out each byte range once, cut_parts wraps the ranges into jobs, and
 * write_parts runs the jobs in order, copying through write_part and announcing what succeeded.
 * For writing, the part folders are reached one level at a time through open descriptors, so the
 * folder that was checked is the one written to. delete_parts removes a recording's folder by
 * path, after checking the id and the root.
 */
#include "screen_recording/parts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/fs.h"
#include "core/paths.h"
#include "core/text.h"

namespace parlevo::screen_recording {
namespace {

constexpr const char* kRootParent = "parlevo";
constexpr const char* kRootName = "screen-recording-parts";

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

// Owns one descriptor and closes it when destroyed; -1 stands for none. Moving leaves -1 behind,
// so a descriptor is closed once.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Opens (creating it 0700 when missing) the folder `name` inside `parent`
// without following a link, and checks that it is a folder of this user that
// nobody else can enter; a folder of this user left open is tightened.
core::Result<Fd> open_private_dir(int parent, const char* name, const stdfs::path& shown) {
  if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) {
    return core::err("failed to create " + shown.string() + ": " + errno_text(errno));
  }
  Fd fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.ok()) return core::err("failed to open " + shown.string() + ": " + errno_text(errno));
  // From here on the descriptor is used and not the name, so swapping the name cannot change what
  // is checked.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return core::err("failed to inspect " + shown.string() + ": " + errno_text(errno));
  if (st.st_uid != ::geteuid()) return core::err(shown.string() + " belongs to another user");
  // Mode 0755 has 055 for group and others, so it is cut to 0700; the mask only takes bits away
  // and adds none.
  if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), st.st_mode & 0700) != 0) {
    return core::err("failed to restrict " + shown.string() + ": " + errno_text(errno));
  }
  return fd;
}

// The recording's parts folder, opened; the root and the folder are made when missing.
core::Result<Fd> open_parts_dir(std::string_view recording_id) {
  const stdfs::path cache = core::paths::xdg_cache_home();
  if (auto made = core::fs::ensure_dir(cache, 0700); !made) {
    return core::err("failed to create " + cache.string() + ": " + made.error().message);
  }
  Fd base(::open(cache.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!base.ok()) return core::err("failed to open " + cache.string() + ": " + errno_text(errno));
  auto top = PARLEVO_TRY(open_private_dir(base.get(), kRootParent, cache / kRootParent));
  auto root = PARLEVO_TRY(open_private_dir(top.get(), kRootName, parts_root()));
  // The calls need a terminated string, which a string_view does not promise. The id must have
  // passed is_plain_recording_id, or it could name another folder.
  const std::string id(recording_id);
  return open_private_dir(root.get(), id.c_str(), parts_dir_for(recording_id));
}

}  // namespace

stdfs::path parts_root() { return core::paths::xdg_cache_home() / kRootParent / kRootName; }

stdfs::path parts_dir_for(std::string_view recording_id) { return parts_root() / std::string(recording_id); }

bool is_plain_recording_id(std::string_view id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos && !core::fs::has_nul(id);
}

std::string part_file_name(std::string_view recording_id, std::uint32_t seq) {
  std::string digits = std::to_string(seq);
  if (digits.size() < 5) digits.insert(0, 5 - digits.size(), '0');
  return std::string(recording_id) + "-" + digits + ".part";
}

// With parts of 100 bytes, a file of 250 gives {0, 100, 1} and {100, 100, 2}; a final poll at 250
// then gives the tail {200, 50, 3}. Offset and number move on with each range, so a later poll
// does not repeat one.
std::vector<PartRange> PartSplitter::poll(std::uint64_t file_size, bool final) {
  std::vector<PartRange> out;
  // A size of zero would keep the loop below running for ever.
  if (part_size_ == 0) return out;
  // The first test keeps the unsigned subtraction from wrapping when the file is reported shorter
  // than what was already cut.
  while (file_size > next_offset_ && file_size - next_offset_ >= part_size_) {
    out.push_back({next_offset_, part_size_, next_seq_});
    next_offset_ += part_size_;
    ++next_seq_;
  }
  if (final && next_offset_ < file_size) {
    out.push_back({next_offset_, file_size - next_offset_, next_seq_});
    next_offset_ = file_size;
    ++next_seq_;
  }
  return out;
}

core::Result<stdfs::path> write_part(const stdfs::path& source, std::string_view recording_id, const PartRange& range) {
  if (!is_plain_recording_id(recording_id)) return core::err("invalid recording id for a parts folder");
  auto dir = PARLEVO_TRY(open_parts_dir(recording_id));
  const std::string name = part_file_name(recording_id, range.seq);
  const stdfs::path path = parts_dir_for(recording_id) / name;

  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.ok()) return core::err("failed to open " + source.string() + ": " + errno_text(errno));
  if (::lseek(in.get(), static_cast<off_t>(range.offset), SEEK_SET) < 0) {
    return core::err("failed to seek in " + source.string() + ": " + errno_text(errno));
  }
  // Created relative to the checked folder; path serves only the messages and the answer. Writing
  // the same part again starts it from empty.
  Fd out(::openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.ok()) return core::err("failed to create " + path.string() + ": " + errno_text(errno));

  const auto buffer = std::make_unique<char[]>(kPartCopyBufferBytes);
  std::uint64_t remaining = range.size;
  while (remaining > 0) {
    // Never asks past the range: 600000 bytes are read as 262144, 262144 and 75712 when each read
    // is filled.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kPartCopyBufferBytes));
    const ssize_t got = ::read(in.get(), buffer.get(), want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return core::err("failed to read " + source.string() + ": " + errno_text(errno));
    }
    if (got == 0) return core::err("recording file shorter than the announced part");
    const char* p = buffer.get();
    std::size_t left = static_cast<std::size_t>(got);
    while (left > 0) {
      const ssize_t n = ::write(out.get(), p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        return core::err("failed to write " + path.string() + ": " + errno_text(errno));
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    remaining -= static_cast<std::uint64_t>(got);
  }
  return path;
}

std::vector<PartJob> cut_parts(const std::string& recording_id, const stdfs::path& source,
                               const std::vector<PartRange>& ranges, bool final) {
  std::vector<PartJob> jobs;
  jobs.reserve(ranges.size());
  for (const PartRange& r : ranges) jobs.push_back({recording_id, source, r, false});
  // back() may not be called on an empty list, which a poll with nothing left to cut gives.
  if (final && !jobs.empty()) jobs.back().is_last = true;
  return jobs;
}

void write_parts(const std::vector<PartJob>& jobs, EventSink& sink) {
  for (const PartJob& job : jobs) {
    auto path = write_part(job.source, job.recording_id, job.range);
    if (!path) {
      std::fprintf(stderr, "[screen-recording] failed to write part %s: %s\n", std::to_string(job.range.seq).c_str(),
                   path.error().c_str());
      continue;
    }
    // Announced only after the copy has finished and its descriptors are closed. A path may hold
    // bytes that are not UTF-8, hence utf8_lossy.
    sink.emit_part({job.recording_id, job.range.seq, core::text::utf8_lossy(path->string()), job.range.offset,
                    job.range.size, job.is_last});
  }
}

core::Result<core::Unit, RecordingError> delete_parts(std::string_view recording_id) {
  // An empty id would name the parts root itself and ".." its parent, so remove_all must not see
  // them.
  if (!is_plain_recording_id(recording_id)) return core::Unit{};
  const stdfs::path dir = parts_dir_for(recording_id);
  const auto failed = [&](const std::string& why) {
    return core::err(write_failed("failed to delete parts dir " + dir.string() + ": " + why));
  };
  // Only inside a root that is a real folder of this user.
  struct stat st {};
  // lstat shows a link as a link, so a root replaced by one fails the folder test below. No root
  // means there is nothing to delete.
  if (::lstat(parts_root().c_str(), &st) != 0) {
    if (errno == ENOENT) return core::Unit{};
    return failed(errno_text(errno));
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return failed("the parts folder is not a folder of this user");
  std::error_code ec;
  stdfs::remove_all(dir, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return failed(ec.message());
  return core::Unit{};
}

}  // namespace parlevo::screen_recording
