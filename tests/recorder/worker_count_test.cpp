// How many workers a recording starts: the quota files of both cgroup versions, a quota set higher up
// the hierarchy, a cgroup path from outside a container's view, and the affinity mask of the caller.
#include "recorder_support.h"
#include "worker_count.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using cardrec::CgroupCpuLimit;
using recorder_support::TempFolder;

TEST(WorkerCount, QuotaFilesGiveWholeCpusRoundedUp) {
    struct V2 {
        const char* text;
        std::optional<int> cpus;
    };
    for (const V2& c : {V2{"max 100000\n", std::nullopt}, V2{"150000 100000\n", 2}, V2{"100000 100000", 1},
                        V2{"20000 100000\n", 1}, V2{"800000 100000\n", 8}, V2{"150000 0\n", std::nullopt},
                        V2{"", std::nullopt}, V2{"max", std::nullopt}, V2{"12x 100000", std::nullopt}})
        EXPECT_EQ(cardrec::CpusFromCgroupV2(c.text), c.cpus) << '"' << c.text << '"';
    struct V1 {
        const char *quota, *period;
        std::optional<int> cpus;
    };
    for (const V1& c :
         {V1{"-1\n", "100000\n", std::nullopt}, V1{"250000\n", "100000\n", 3}, V1{"50000", "100000", 1},
          V1{"", "100000", std::nullopt}, V1{"100000", "", std::nullopt}})
        EXPECT_EQ(cardrec::CpusFromCgroupV1(c.quota, c.period), c.cpus) << c.quota << " / " << c.period;
}

// A made-up /sys/fs/cgroup in the test's folder: each file given by its path below the top.
class CgroupTree : public TempFolder {
  protected:
    void Files(const std::vector<std::pair<std::string, std::string>>& files) const {
        for (const auto& [path, text] : files) {
            fs::create_directories((folder / path).parent_path());
            std::ofstream(folder / path) << text;
        }
    }
};

TEST_F(CgroupTree, TheTightestQuotaOnTheWayUpCounts) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        const char* membership;
        std::optional<int> cpus;
    };
    const std::vector<Case> cases = {
        {"v2_own_quota", {{"cgroup.controllers", "cpu"}, {"a/b/cpu.max", "300000 100000\n"}}, "0::/a/b\n", 3},
        {"v2_parent_tighter",
         {{"cgroup.controllers", "cpu"}, {"a/cpu.max", "200000 100000\n"}, {"a/b/cpu.max", "max 100000\n"}},
         "0::/a/b\n",
         2},
        {"v2_unlimited",
         {{"cgroup.controllers", "cpu"}, {"a/cpu.max", "max 100000\n"}},
         "0::/a\n",
         std::nullopt},
        // Inside a container the path names a cgroup outside its view; its own is the top.
        {"v2_path_from_outside",
         {{"cgroup.controllers", "cpu"}, {"cpu.max", "400000 100000\n"}},
         "0::/system.slice/docker-1.scope\n",
         4},
        {"v1_joined_controllers",
         {{"cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
          {"cpu,cpuacct/cpu.cfs_period_us", "100000\n"},
          {"cpu,cpuacct/job/cpu.cfs_quota_us", "150000\n"},
          {"cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}},
         "4:memory:/job\n3:cpu,cpuacct:/job\n0::/job\n",
         2},
        {"v1_unlimited",
         {{"cpu/cpu.cfs_quota_us", "-1\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}},
         "2:cpuacct:/\n1:cpu:/\n0::/\n",
         std::nullopt},
        // A hybrid system: the unified hierarchy under "unified" sets no quota, the v1 cpu controller does.
        {"hybrid",
         {{"unified/cgroup.controllers", ""},
          {"cpu/cpu.cfs_quota_us", "500000\n"},
          {"cpu/cpu.cfs_period_us", "100000\n"}},
         "1:cpu:/\n0::/\n",
         5},
        // Only the cpu controller counts, not cpuacct or cpuset.
        {"other_controllers",
         {{"cpuacct/cpu.cfs_quota_us", "100000\n"}, {"cpuacct/cpu.cfs_period_us", "100000\n"}},
         "2:cpuacct:/\n",
         std::nullopt},
        {"nothing_mounted", {}, "0::/a\n", std::nullopt},
    };
    for (const Case& c : cases) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        Files(c.files);
        EXPECT_EQ(CgroupCpuLimit(folder, c.membership), c.cpus) << c.name;
    }
}

// The mask the caller may run on, not the machine's CPUs: one allowed CPU gives one worker.
TEST(WorkerCount, FollowsTheAffinityMask) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &all)) allowed.push_back(cpu);
    ASSERT_FALSE(allowed.empty());
    const auto pinnedTo = [&](std::size_t count) {
        int usable = 0, workers = 0;
        std::thread([&] {
            cpu_set_t some;
            CPU_ZERO(&some);
            for (std::size_t i = 0; i < count; ++i)
                CPU_SET(allowed[i], &some);
            if (sched_setaffinity(0, sizeof some, &some) == 0) usable = cardrec::UsableCpus();
            workers = cardrec::WorkerCount();
        }).join();
        return std::pair{usable, workers};
    };
    EXPECT_EQ(pinnedTo(1), std::pair(1, 1));
    if (allowed.size() >= 2) {
        EXPECT_EQ(pinnedTo(2).first, 2);
    }
    const int everything = cardrec::UsableCpus();
    EXPECT_GE(everything, 1);
    EXPECT_LE(everything, static_cast<int>(allowed.size()));
    EXPECT_EQ(cardrec::WorkerCount(), std::min(everything, cardrec::kMostWorkers));
}

} // namespace
