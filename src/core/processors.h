// The processors this program may run on, and how busy other programs keep them:
// every thread count the program chooses starts here. A process may be held to
// some of the machine's processors (its affinity) and to a share of their time (a
// control group's CPU quota); the machine's own processor count and its
// system-wide load say nothing about either.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace parlevo::core::processors {

// How many threads of this process can run at the same moment: the processors
// of its affinity, fewer when a CPU quota grants less time than they have (a
// quota of 1.5 processors' time counts as 2). None when not even the machine's
// processor count can be read.
std::optional<unsigned> available_parallelism();

// available_parallelism(), or `fallback` when it cannot be read.
unsigned available_or(unsigned fallback);

// The processors (by number) of this process's affinity; empty when it cannot
// be read.
std::vector<int> allowed_cpus();

// The processors' worth of time a cgroup v2 "cpu.max" text grants ("quota period"
// in microseconds, rounded up); none for "max" (no quota) or a text it cannot read.
std::optional<unsigned> quota_from_cpu_max(std::string_view text);

// The same for cgroup v1's cpu.cfs_quota_us and cpu.cfs_period_us texts (a quota
// of -1 is none).
std::optional<unsigned> quota_from_cfs(std::string_view quota_us, std::string_view period_us);

// The smallest CPU quota along the control group path of a process whose
// /proc/<pid>/cgroup reads `self_cgroup`, the groups mounted under `root`
// (/sys/fs/cgroup): v2's cpu.max from the process's own group up to the root, or
// v1's cfs files under its "cpu" hierarchy. A group path missing under the mount
// (a container sees its own group as the root) falls back to the mount's root.
std::optional<unsigned> cgroup_quota(const std::filesystem::path& root, std::string_view self_cgroup);

// One processor's times from /proc/stat, in clock ticks.
struct CpuTimes {
  std::uint64_t busy = 0;   // user, nice, system, irq, softirq, steal
  std::uint64_t total = 0;  // busy and idle, iowait
  bool operator==(const CpuTimes&) const = default;
};

// The per-processor lines ("cpu0 ...") of a /proc/stat text, by processor number;
// the all-processor line and malformed lines are left out.
std::map<int, CpuTimes> parse_proc_stat(std::string_view text);

// How many of `cpus` were busy on average between two readings (0 to the number
// of them). A processor missing from either reading, or whose counters did not
// move forward, counts as idle.
double busy_between(const std::map<int, CpuTimes>& before, const std::map<int, CpuTimes>& after,
                    const std::vector<int>& cpus);

// Follows how many of this process's allowed processors other programs keep
// busy: each reading compares /proc/stat (and this process's own processor time)
// with the previous reading. Safe from any thread.
class LoadMeter {
 public:
  // Readings closer together than `min_interval` answer the last figure.
  explicit LoadMeter(std::chrono::milliseconds min_interval = std::chrono::milliseconds(100));

  // The processors' worth of time others used on the allowed processors since the
  // previous reading; none for the first reading or when /proc/stat cannot be read.
  std::optional<double> busy_elsewhere();

 private:
  std::mutex mutex_;
  std::chrono::milliseconds min_interval_;
  std::vector<int> cpus_;
  std::optional<std::map<int, CpuTimes>> last_stat_;
  std::chrono::steady_clock::time_point last_time_{};
  double last_own_s_ = 0;
  std::optional<double> last_answer_;
};

}  // namespace parlevo::core::processors
