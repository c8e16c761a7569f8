/*
 * Works out how many processors this process may use and how busy other programs keep them. The
 * first answer starts from the CPU affinity and is lowered by the tightest cgroup quota found,
 * then kept for the life of the process. The second compares two readings of /proc/stat and
 * subtracts the process's own CPU time, so LoadMeter needs an earlier reading before it can
 * measure. Files that cannot be read or understood give an empty optional, which the quota code
 * treats as no limit.
 */
#include "core/processors.h"

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>
#include <thread>

#include "core/fs.h"
#include "core/text.h"

namespace parlevo::core::processors {
namespace {

namespace stdfs = std::filesystem;

// The whole trimmed text must be the number: "100k" or an empty text gives nothing.
template <typename T>
std::optional<T> whole_number(std::string_view text) {
  text = text::trim(text);
  T v{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// Rounds up to whole processors: a quota of 150000 in a period of 100000 gives 249999 / 100000 =
// 2, and 50000 gives 1. A quota of -1, which cgroup v1 uses for no limit, gives nothing.
std::optional<unsigned> processors_of(std::int64_t quota, std::int64_t period) {
  if (quota <= 0 || period <= 0) return std::nullopt;
  return static_cast<unsigned>(std::max<std::int64_t>(1, (quota + period - 1) / period));
}

std::optional<std::string> read_text(const stdfs::path& file) {
  auto text = fs::read_file(file);
  if (!text) return std::nullopt;
  return std::move(text).value();
}

// An empty `best` stands for no limit so far, and an empty `v` changes nothing.
void keep_smaller(std::optional<unsigned>& best, std::optional<unsigned> v) {
  if (v && (!best || *v < *best)) best = v;
}

// The folders from the process's own group up to the mount's root, or the root
// alone when the group is not visible there.
std::vector<stdfs::path> groups_upwards(const stdfs::path& mount, std::string_view group) {
  // The leading slash has to go, because joining an absolute path to `mount` would replace the
  // mount altogether.
  const stdfs::path relative = stdfs::path(group).relative_path().lexically_normal();
  for (const auto& part : relative) {
    // After normalizing, ".." can remain at the front alone, which means a group outside the
    // visible tree; following it would leave the mount.
    if (part == "..") return {mount};
  }
  std::error_code ec;
  stdfs::path dir = mount / relative;
  if (relative.empty() || !stdfs::is_directory(dir, ec)) return {mount};
  std::vector<stdfs::path> out;
  stdfs::path rel = relative;
  // For the group "/a/b" this lists a/b, then a, then the mount itself. Each level matters, since
  // a limit on a parent group also binds its children.
  for (;;) {
    out.push_back(mount / rel);
    if (rel.empty() || rel == rel.parent_path()) break;
    rel = rel.parent_path();
  }
  return out;
}

std::optional<unsigned> v2_quota(const stdfs::path& root, std::string_view group) {
  std::optional<unsigned> best;
  for (const auto& dir : groups_upwards(root, group)) {
    if (auto text = read_text(dir / "cpu.max")) keep_smaller(best, quota_from_cpu_max(*text));
  }
  return best;
}

std::optional<unsigned> v1_quota(const stdfs::path& root, std::string_view controllers, std::string_view group) {
  std::optional<unsigned> best;
  // The folder may carry the joined controller names, such as "cpu,cpuacct", or just "cpu". The
  // first one that exists is used, and the break below skips the other.
  for (const stdfs::path& mount : {root / std::string(controllers), root / "cpu"}) {
    std::error_code ec;
    if (!stdfs::is_directory(mount, ec)) continue;
    for (const auto& dir : groups_upwards(mount, group)) {
      auto quota = read_text(dir / "cpu.cfs_quota_us");
      auto period = read_text(dir / "cpu.cfs_period_us");
      if (quota && period) keep_smaller(best, quota_from_cfs(*quota, *period));
    }
    break;
  }
  return best;
}

// Compares complete names between commas, so "cpuacct" and "cpuset" do not count as "cpu".
bool lists_cpu(std::string_view controllers) {
  while (!controllers.empty()) {
    const auto comma = controllers.find(',');
    if (controllers.substr(0, comma) == "cpu") return true;
    if (comma == std::string_view::npos) break;
    controllers.remove_prefix(comma + 1);
  }
  return false;
}

// CPU time of all threads of the process together, so it can grow faster than the wall clock.
double own_cpu_seconds() {
  timespec ts{};
  if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0) return 0;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::optional<std::map<int, CpuTimes>> read_proc_stat() {
  auto text = read_text("/proc/stat");
  if (!text) return std::nullopt;
  return parse_proc_stat(*text);
}

}  // namespace

// An empty list means that the affinity could not be read.
std::vector<int> allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int i = 0; i < CPU_SETSIZE; ++i) {
    if (CPU_ISSET(i, &set)) cpus.push_back(i);
  }
  return cpus;
}

std::optional<unsigned> available_parallelism() {
  // Read once: neither the affinity nor the quota of a running program changes in
  // the normal course, and thread counts are asked for often.
  static const std::optional<unsigned> answer = []() -> std::optional<unsigned> {
    std::optional<unsigned> n;
    if (const auto cpus = allowed_cpus(); !cpus.empty()) {
      n = static_cast<unsigned>(cpus.size());
    } else if (const unsigned hw = std::thread::hardware_concurrency(); hw > 0) {
      n = hw;
    }
    if (!n) return std::nullopt;
    if (auto self = read_text("/proc/self/cgroup")) {
      // A quota can lower the count but not raise it: 8 allowed processors with a quota of 2 give
      // 2, and 2 with a quota of 4 stay 2.
      if (auto quota = cgroup_quota("/sys/fs/cgroup", *self)) n = std::min(*n, *quota);
    }
    return n;
  }();
  return answer;
}

unsigned available_or(unsigned fallback) { return available_parallelism().value_or(fallback); }

std::optional<unsigned> quota_from_cpu_max(std::string_view text) {
  text = text::trim(text);
  const auto space = text.find(' ');
  const std::string_view quota = text.substr(0, space);
  // "max" is how cgroup v2 writes no limit.
  if (quota == "max") return std::nullopt;
  const auto q = whole_number<std::int64_t>(quota);
  // A missing period is the kernel's default of 100 ms.
  const auto p = space == std::string_view::npos ? std::optional<std::int64_t>(100000)
                                                 : whole_number<std::int64_t>(text.substr(space + 1));
  if (!q || !p) return std::nullopt;
  return processors_of(*q, *p);
}

std::optional<unsigned> quota_from_cfs(std::string_view quota_us, std::string_view period_us) {
  const auto q = whole_number<std::int64_t>(quota_us);
  const auto p = whole_number<std::int64_t>(period_us);
  if (!q || !p) return std::nullopt;
  return processors_of(*q, *p);
}

// Takes the text of /proc/self/cgroup, one hierarchy per line. Both v1 and v2 lines may be
// present, and the smallest quota among them wins.
std::optional<unsigned> cgroup_quota(const std::filesystem::path& root, std::string_view self_cgroup) {
  std::optional<unsigned> best;
  while (!self_cgroup.empty()) {
    const auto newline = self_cgroup.find('\n');
    const std::string_view line = self_cgroup.substr(0, newline);
    self_cgroup.remove_prefix(newline == std::string_view::npos ? self_cgroup.size() : newline + 1);
    // "hierarchy:controllers:path"; the path may itself hold colons.
    const auto first = line.find(':');
    const auto second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view id = line.substr(0, first);
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view group = line.substr(second + 1);
    // The v2 hierarchy has the id 0 and an empty controller list, as in "0::/user.slice".
    if (id == "0" && controllers.empty()) {
      keep_smaller(best, v2_quota(root, group));
    } else if (lists_cpu(controllers)) {
      keep_smaller(best, v1_quota(root, controllers, group));
    }
  }
  return best;
}

std::map<int, CpuTimes> parse_proc_stat(std::string_view text) {
  std::map<int, CpuTimes> out;
  while (!text.empty()) {
    const auto newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    // The summary line "cpu  ..." has a space at index 3 and is skipped; "cpu0" and the like pass.
    if (!line.starts_with("cpu") || line.size() < 4 || line[3] < '0' || line[3] > '9') continue;
    line.remove_prefix(3);
    int cpu = -1;
    auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), cpu);
    if (ec != std::errc() || cpu < 0) continue;
    line.remove_prefix(static_cast<std::size_t>(end - line.data()));
    // user nice system idle iowait irq softirq steal (guest times are within user).
    std::uint64_t v[8] = {};
    int fields = 0;
    bool bad = false;
    while (fields < 8) {
      while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
      if (line.empty()) break;
      auto r = std::from_chars(line.data(), line.data() + line.size(), v[fields]);
      if (r.ec != std::errc()) {
        bad = true;
        break;
      }
      line.remove_prefix(static_cast<std::size_t>(r.ptr - line.data()));
      ++fields;
    }
    // Kernels older than 2.6.11 write fewer fields; four are the least that say anything.
    if (bad || fields < 4) continue;
    // Time waiting for I/O counts as idle. For "cpu0 100 0 50 800 50 0 0 0", idle is 850, busy is
    // 150 and the total is 1000.
    const std::uint64_t idle = v[3] + v[4];
    const std::uint64_t busy = v[0] + v[1] + v[2] + v[5] + v[6] + v[7];
    out[cpu] = CpuTimes{busy, busy + idle};
  }
  return out;
}

// The result is in processors, not percent: one whose busy time grew by 50 while its total grew by
// 200 adds 0.25. A processor absent from either reading adds nothing.
double busy_between(const std::map<int, CpuTimes>& before, const std::map<int, CpuTimes>& after,
                    const std::vector<int>& cpus) {
  double busy = 0;
  for (int cpu : cpus) {
    const auto a = before.find(cpu);
    const auto b = after.find(cpu);
    if (a == before.end() || b == after.end()) continue;
    // Skips counters that stood still or went back, which would divide by zero or wrap the
    // unsigned subtraction.
    if (b->second.total <= a->second.total || b->second.busy < a->second.busy) continue;
    const double share =
        static_cast<double>(b->second.busy - a->second.busy) / static_cast<double>(b->second.total - a->second.total);
    // If the idle count went back, busy can grow more than the total, so the share is held to one
    // processor.
    busy += std::min(share, 1.0);
  }
  return busy;
}

LoadMeter::LoadMeter(std::chrono::milliseconds min_interval) : min_interval_(min_interval), cpus_(allowed_cpus()) {}

std::optional<double> LoadMeter::busy_elsewhere() {
  std::lock_guard lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  // Calls within the interval get the stored answer and leave the baseline as it is, so frequent
  // callers do not shorten the measured span.
  if (last_stat_ && now - last_time_ < min_interval_) return last_answer_;
  auto stat = read_proc_stat();
  const double own = own_cpu_seconds();
  if (!stat) {
    // Dropping the baseline makes the next successful call start afresh instead of measuring
    // across the gap.
    last_stat_.reset();
    last_answer_.reset();
    return std::nullopt;
  }
  if (last_stat_) {
    const double wall = std::chrono::duration<double>(now - last_time_).count();
    // CPU seconds per wall second give processors: 3 seconds used in 2 is 1.5, and with 2.5 busy
    // in all, 1.0 is left for others. The two clocks do not tick together, so the difference can
    // fall below zero and is held at 0.
    const double mine = wall > 0 ? (own - last_own_s_) / wall : 0;
    last_answer_ = std::max(0.0, busy_between(*last_stat_, *stat, cpus_) - mine);
  }
  last_stat_ = std::move(stat);
  last_time_ = now;
  last_own_s_ = own;
  return last_answer_;
}

}  // namespace parlevo::core::processors
