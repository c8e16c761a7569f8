/*
 * Checks how a usable processor count is worked out from CPU quota text, from a cgroup tree on
 * disk and from the processors this process may run on, and how load is worked out from two
 * readings of per-processor counters. The quota and counter tests feed literal strings or fixture
 * files, so their expected numbers are fixed. The tree test builds a fake cgroup mount in a
 * temporary directory and rebuilds it for each case. Only the last test asks about the real
 * machine, so it checks bounds rather than exact values.
 */
#include "core/processors.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/fs.h"
#include "test_paths.h"

namespace stdfs = std::filesystem;
using namespace parlevo::core::processors;

namespace {

// A file that cannot be read becomes an empty string, so the failure shows up later as a wrong
// processor count, not here.
std::string fixture(const char* name) {
  auto text = parlevo::core::fs::read_file(stdfs::path(PARLEVO_SOURCE_DIR) / "tests/core/fixtures" / name);
  return text ? *text : std::string();
}

}  // namespace

// The quota is divided by the period and rounded up: 150000 over 100000 is 1.5, giving 2. A quota
// or period of zero, a negative quota and text that is no number all mean no quota, not a count of
// zero.
TEST(Processors, QuotaTexts) {
  struct Case {
    const char* text;
    std::optional<unsigned> processors;
  } cases[] = {
      {"max 100000\n", std::nullopt},  // no quota
      {"max", std::nullopt},
      {"200000 100000\n", 2u},
      {"150000 100000", 2u},  // one and a half processors' time: two threads can use it
      {"50000 100000", 1u},   // less than one processor is still one
      {"400000", 4u},         // the period left at its default
      {"0 100000", std::nullopt},
      {"-1 100000", std::nullopt},
      {"100000 0", std::nullopt},
      {"lots 100000", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(quota_from_cpu_max(c.text), c.processors) << c.text;

  // Here quota and period arrive as two texts, and -1 does the work of "max". 250000 over 100000
  // is 2.5, which rounds up to 3.
  EXPECT_EQ(quota_from_cfs("-1\n", "100000\n"), std::nullopt);
  EXPECT_EQ(quota_from_cfs("300000\n", "100000\n"), 3u);
  EXPECT_EQ(quota_from_cfs("250000", "100000"), 3u);
  EXPECT_EQ(quota_from_cfs("", "100000"), std::nullopt);
}

class CgroupTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time out of each other's trees. Ids
    // are reused, so a tree left by an earlier run is removed before the test begins.
    root_ = stdfs::temp_directory_path() / ("parlevo-cgroup-" + std::to_string(::getpid()));
    stdfs::remove_all(root_);
  }
  void TearDown() override { stdfs::remove_all(root_); }
  void write(const std::string& relative, const std::string& text) {
    const stdfs::path file = root_ / relative;
    stdfs::create_directories(file.parent_path());
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // code under test opens the file.
    std::ofstream(file) << text;
  }
  stdfs::path root_;
};

// The result is the smallest quota found between the process's group and the mount's root. With
// 300000 on the group (3 processors) and 100000 on its parent (1), the answer is 1.
TEST_F(CgroupTree, SmallestQuotaAlongTheGroupPath) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;
    const char* self_cgroup;
    std::optional<unsigned> processors;
  };
  // File keys are relative to the mount. In the v1 case the three lines name the same group, but
  // the quota sits under the cpu hierarchy: 150000 over 100000 gives 2, and the root's -1 sets no
  // limit.
  const std::vector<Case> cases = {
      {"v2 without a quota",
       {{"cpu.max", "max 100000\n"}, {"user.slice/app.scope/cpu.max", "max 100000\n"}},
       "0::/user.slice/app.scope\n",
       std::nullopt},
      {"v2 quota on the process's own group",
       {{"user.slice/app.scope/cpu.max", "200000 100000\n"}},
       "0::/user.slice/app.scope\n",
       2u},
      {"v2 quota on a parent group is smaller",
       {{"user.slice/cpu.max", "100000 100000\n"}, {"user.slice/app.scope/cpu.max", "300000 100000\n"}},
       "0::/user.slice/app.scope\n",
       1u},
      {"v2 in a container: its group is the mount's root", {{"cpu.max", "250000 100000\n"}}, "0::/\n", 3u},
      {"v2 group not visible under the mount", {{"cpu.max", "200000 100000\n"}}, "0::/elsewhere/job.scope\n", 2u},
      {"a path climbing out of the mount reads the root only",
       {{"cpu.max", "max 100000\n"}, {"../outside/cpu.max", "100000 100000\n"}},
       "0::/../outside\n",
       std::nullopt},
      {"v1 cpu hierarchy",
       {{"cpu,cpuacct/docker/abc/cpu.cfs_quota_us", "150000\n"},
        {"cpu,cpuacct/docker/abc/cpu.cfs_period_us", "100000\n"},
        {"cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
        {"cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
       "12:memory:/docker/abc\n4:cpu,cpuacct:/docker/abc\n1:name=systemd:/docker/abc\n",
       2u},
      {"v1 without a quota",
       {{"cpu/cpu.cfs_quota_us", "-1\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}},
       "3:cpu:/\n",
       std::nullopt},
      {"hybrid: the v1 quota applies",
       {{"cpu/cpu.cfs_quota_us", "100000\n"},
        {"cpu/cpu.cfs_period_us", "100000\n"},
        {"unified/cpu.max", "max 100000\n"}},
       "3:cpu:/\n0::/\n",
       1u},
      {"no files at all", {}, "0::/user.slice\n", std::nullopt},
      {"an unreadable cgroup text", {{"cpu.max", "100000 100000\n"}}, "garbage", std::nullopt},
  };
  for (const auto& c : cases) {
    // Files from the previous case would otherwise add quotas to this one.
    stdfs::remove_all(root_);
    // The mount lies one level below root_, so "../outside" still lands inside the tree that
    // TearDown removes. The case with no files also gets an existing, empty mount.
    stdfs::create_directories(root_ / "mount");
    for (const auto& [path, text] : c.files) write("mount/" + path, text);
    EXPECT_EQ(cgroup_quota(root_ / "mount", c.self_cgroup), c.processors) << c.what;
  }
}

TEST(Processors, ProcStatPerProcessor) {
  const auto before = parse_proc_stat(fixture("proc_stat_before.txt"));
  const auto after = parse_proc_stat(fixture("proc_stat_after.txt"));
  ASSERT_EQ(before.size(), 4u);  // the all-processor line and the counters are not processors
  EXPECT_EQ(before.at(1), (CpuTimes{12150, 52250}));

  // Load is counted in whole processors and summed over the listed ones. The pair 2 and 3 gives
  // 0.5 and 2 alone gives 0.0, so processor 3 was busy half the time.
  struct Case {
    std::vector<int> cpus;
    double busy;
  } cases[] = {
      {{0, 1, 2, 3}, 2.0}, {{0, 1}, 1.5},              // a process held to two processors sees only theirs
      {{2, 3}, 0.5},       {{2}, 0.0},    {{7}, 0.0},  // a processor the text does not list
      {{}, 0.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(busy_between(before, after, c.cpus), c.busy) << c.cpus.size();
  // Counters that went backwards (a processor taken offline and back) count as idle.
  EXPECT_DOUBLE_EQ(busy_between(after, before, {0, 1, 2, 3}), 0.0);
}

TEST(Processors, ProcStatMalformedLines) {
  const auto parsed = parse_proc_stat(
      "cpu  1 2 3 4\ncpu0 10 0 5 85\ncpuX 1 2 3 4\ncpu1 1 2\ncpu2 1 two 3 4\ncpu3 4 0 0 6 0 0 0 2 0 0\n");
  // Only cpu0 and cpu3 survive: the others lack a number in the name, have too few fields or hold
  // a word. A pair is busy time, then total: cpu0 has 10 + 0 + 5 = 15 busy out of 100 with its 85
  // idle.
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed.at(0), (CpuTimes{15, 100}));
  EXPECT_EQ(parsed.at(3), (CpuTimes{6, 12}));  // steal time is busy
}

TEST(Processors, ThisProcess) {
  const auto allowed = allowed_cpus();
  ASSERT_FALSE(allowed.empty());
  const auto n = available_parallelism();
  ASSERT_TRUE(n.has_value());
  EXPECT_GE(*n, 1u);
  // A quota can lower the count below the allowed processors but must not raise it above them.
  EXPECT_LE(*n, allowed.size());

  LoadMeter meter(std::chrono::milliseconds(0));
  EXPECT_EQ(meter.busy_elsewhere(), std::nullopt);  // nothing to compare with yet
  ::usleep(20000);
  const auto busy = meter.busy_elsewhere();
  ASSERT_TRUE(busy.has_value());
  // Load is in processors, so the ceiling is the number of processors allowed to this process, not
  // 1.0.
  EXPECT_GE(*busy, 0.0);
  EXPECT_LE(*busy, static_cast<double>(allowed.size()));
}
