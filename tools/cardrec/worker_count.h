// How many threads a recording spreads its work over: the CPUs this process may run on (its affinity
// mask), fewer where a cgroup CPU quota allows less time than that, and never more than the point past
// which more workers only add memory. The parsing steps are separate so they can be checked on small
// fixtures rather than on the machine the tests happen to run on.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace cardrec {

// Past eight workers the work gets next to no faster (florrin's WebP: 1.74 s with 8, 1.64 s with 15),
// while every worker adds memory.
inline constexpr int kMostWorkers = 8;

// CPUs a quota of `quota` microseconds per `period` allows, rounded up; nullopt when unlimited or unreadable.
std::optional<int> CpusFromQuota(long long quota, long long period);
// A cgroup v2 cpu.max file: "max 100000" or "150000 100000".
std::optional<int> CpusFromCgroupV2(std::string_view cpuMax);
// A cgroup v1 cpu controller's cpu.cfs_quota_us ("-1" when unlimited) and cpu.cfs_period_us.
std::optional<int> CpusFromCgroupV1(std::string_view quota, std::string_view period);

// The tightest quota on the way from the process's cgroup up to the top of the hierarchy. `hierarchy` is
// where cgroups are mounted (/sys/fs/cgroup), `membership` the text of /proc/self/cgroup. Both the
// unified (v2) hierarchy and a v1 cpu controller are read; nullopt when neither sets a quota.
std::optional<int> CgroupCpuLimit(const std::filesystem::path& hierarchy, std::string_view membership);

// The CPUs the process may run on, by its affinity mask and its cgroup's quota; at least 1.
int UsableCpus();
// UsableCpus(), at most kMostWorkers.
int WorkerCount();

} // namespace cardrec
