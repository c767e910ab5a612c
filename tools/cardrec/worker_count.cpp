#include "worker_count.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace cardrec {

namespace fs = std::filesystem;

namespace {

std::string_view Trim(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return text;
}

std::optional<long long> Number(std::string_view text) {
    text = Trim(text);
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::optional<std::string> ReadSmallFile(const fs::path& path) {
    std::ifstream file(path);
    if (!file) return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::optional<int> Tighter(std::optional<int> a, std::optional<int> b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

// The quota of every cgroup from `leaf` up to `top`, inclusive, as read by `read`. A leaf that is not
// there (a cgroup path from outside a container's view) falls back to the top alone.
template <class Read> std::optional<int> WalkUp(const fs::path& top, const fs::path& leaf, Read read) {
    std::error_code error;
    fs::path at = fs::is_directory(leaf, error) ? leaf.lexically_normal() : top;
    if (!at.has_filename()) at = at.parent_path(); // "top/" for the top itself
    std::optional<int> limit;
    for (;;) {
        limit = Tighter(limit, read(at));
        if (at == top || !at.has_relative_path() || at.parent_path() == at) break;
        at = at.parent_path();
    }
    return limit;
}

} // namespace

std::optional<int> CpusFromQuota(long long quota, long long period) {
    if (quota <= 0 || period <= 0) return std::nullopt;
    return static_cast<int>(std::max(1LL, (quota + period - 1) / period));
}

std::optional<int> CpusFromCgroupV2(std::string_view cpuMax) {
    cpuMax = Trim(cpuMax);
    const std::size_t space = cpuMax.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view quota = cpuMax.substr(0, space);
    if (quota == "max") return std::nullopt;
    const std::optional<long long> q = Number(quota), p = Number(cpuMax.substr(space + 1));
    if (!q || !p) return std::nullopt;
    return CpusFromQuota(*q, *p);
}

std::optional<int> CpusFromCgroupV1(std::string_view quota, std::string_view period) {
    const std::optional<long long> q = Number(quota), p = Number(period);
    if (!q || !p) return std::nullopt;
    return CpusFromQuota(*q, *p);
}

std::optional<int> CgroupCpuLimit(const fs::path& hierarchy, std::string_view membership) {
    std::optional<int> limit;
    std::istringstream lines{std::string(membership)};
    std::string line;
    // Each line is "id:controllers:path"; the unified hierarchy is "0::path".
    while (std::getline(lines, line)) {
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const fs::path path = fs::path(line.substr(second + 1)).relative_path();
        if (line.compare(0, first, "0") == 0 && controllers.empty()) {
            // Mounted at the top itself (v2 only) or under "unified" (a hybrid v1 and v2 system).
            for (const fs::path& top : {hierarchy, hierarchy / "unified"})
                if (fs::exists(top / "cgroup.controllers"))
                    limit = Tighter(limit, WalkUp(top, top / path, [](const fs::path& at) {
                                        const auto text = ReadSmallFile(at / "cpu.max");
                                        return text ? CpusFromCgroupV2(*text) : std::nullopt;
                                    }));
            continue;
        }
        std::istringstream names(controllers);
        std::string name;
        bool cpu = false;
        while (std::getline(names, name, ','))
            cpu = cpu || name == "cpu";
        if (!cpu) continue;
        // The controller is mounted under its own name, or under the joined names ("cpu,cpuacct").
        for (const fs::path& top : {hierarchy / "cpu", hierarchy / controllers}) {
            if (!fs::exists(top / "cpu.cfs_quota_us")) continue;
            limit = Tighter(limit, WalkUp(top, top / path, [](const fs::path& at) {
                                const auto quota = ReadSmallFile(at / "cpu.cfs_quota_us");
                                const auto period = ReadSmallFile(at / "cpu.cfs_period_us");
                                return quota && period ? CpusFromCgroupV1(*quota, *period) : std::nullopt;
                            }));
            break;
        }
    }
    return limit;
}

int UsableCpus() {
    int cpus = 0;
    // The mask may be larger than a cpu_set_t on machines with very many CPUs.
    for (std::size_t count = CPU_SETSIZE; count <= (1u << 16) && cpus == 0; count *= 2) {
        std::vector<cpu_set_t> mask(CPU_ALLOC_SIZE(count) / sizeof(cpu_set_t) + 1);
        const std::size_t bytes = CPU_ALLOC_SIZE(count);
        if (sched_getaffinity(0, bytes, mask.data()) == 0)
            cpus = CPU_COUNT_S(bytes, mask.data());
        else if (errno != EINVAL)
            break;
    }
    // A mask that cannot be read says nothing of the machine: one worker, never a guess at every CPU.
    if (cpus <= 0) cpus = 1;
    if (const auto membership = ReadSmallFile("/proc/self/cgroup"))
        if (const std::optional<int> quota = CgroupCpuLimit("/sys/fs/cgroup", *membership))
            cpus = std::min(cpus, *quota);
    return std::max(1, cpus);
}

int WorkerCount() {
    return std::min(UsableCpus(), kMostWorkers);
}

} // namespace cardrec
