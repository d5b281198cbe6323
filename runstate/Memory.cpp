#include "runstate/Memory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>

namespace cx {

namespace fs = std::filesystem;

namespace {

std::mutex gAvailableMutex;
std::function<int64_t()> gAvailableProvider;

// A number in a control group's file ("max", no such file: none).
std::optional<int64_t> CgroupNumber(const fs::path& file)
{
    std::ifstream in(file);
    std::string text;
    if (!(in >> text)) return std::nullopt;
    int64_t v = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
    return v;
}

// What the process's address-space and data limits leave, the tighter of
// the two; -1 when neither is set.
int64_t ProcessLimitLeft()
{
    // /proc/self/statm: pages of the whole address space, ..., of data and stack
    int64_t pages[7] = {};
    {
        std::ifstream statm("/proc/self/statm");
        for (int64_t& v : pages)
            if (!(statm >> v)) v = 0;
    }
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    const int64_t page = pageSize > 0 ? pageSize : 4096;
    int64_t left = -1;
    auto take = [&](int resource, int64_t usedPages) {
        struct rlimit r
        {
        };
        if (::getrlimit(resource, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return;
        const int64_t cap = r.rlim_cur > rlim_t(INT64_MAX) ? INT64_MAX : int64_t(r.rlim_cur);
        // (0 would read as "not known")
        const int64_t l = std::max<int64_t>(1, cap - usedPages * page);
        left = left < 0 ? l : std::min(left, l);
    };
    take(RLIMIT_AS, pages[0]);
    take(RLIMIT_DATA, pages[5]);
    return left;
}

int64_t SystemAvailableMemory()
{
    std::ifstream in("/proc/meminfo");
    std::string line;
    int64_t available = 0;
    while (std::getline(in, line)) {
        if (line.rfind("MemAvailable:", 0) != 0) continue;
        size_t i = 13;
        while (i < line.size() && line[i] == ' ')
            ++i;
        long long kb = 0;
        if (std::from_chars(line.data() + i, line.data() + line.size(), kb).ec == std::errc())
            available = int64_t(kb) * 1024;
        break;
    }
    // A container's limit is met long before the machine's memory: the
    // tightest limit on the way up from this process's control group counts
    // (version 2, or the memory controller of version 1).
    auto limit = [&](const fs::path& root, const std::string& group, const char* maxFile,
                     const char* usedFile) {
        for (fs::path p = root / fs::path(group).relative_path();; p = p.parent_path()) {
            const auto max = CgroupNumber(p / maxFile);
            const auto used = CgroupNumber(p / usedFile);
            if (max && used) {
                const int64_t left = std::max<int64_t>(1, *max - *used);
                available = available > 0 ? std::min(available, left) : left;
            }
            if (p == root || !p.has_relative_path()) break;
        }
    };
    std::ifstream groups("/proc/self/cgroup");
    while (std::getline(groups, line)) {
        const size_t c1 = line.find(':'), c2 = c1 == std::string::npos ? c1 : line.find(':', c1 + 1);
        if (c2 == std::string::npos) continue;
        const std::string controllers = line.substr(c1 + 1, c2 - c1 - 1), group = line.substr(c2 + 1);
        if (controllers.empty())
            limit("/sys/fs/cgroup", group, "memory.max", "memory.current");
        else if (controllers == "memory")
            limit("/sys/fs/cgroup/memory", group, "memory.limit_in_bytes", "memory.usage_in_bytes");
    }
    // The process's own limits (ulimit -v, -d) are met first of all: what
    // they leave beside what the process holds already.
    if (const int64_t left = ProcessLimitLeft(); left >= 0)
        available = available > 0 ? std::min(available, left) : left;
    return available;
}

} // namespace

int64_t AvailableMemoryBytes()
{
    std::function<int64_t()> provider;
    {
        std::lock_guard lock(gAvailableMutex);
        provider = gAvailableProvider;
    }
    return provider ? provider() : SystemAvailableMemory();
}

void SetAvailableMemoryProvider(std::function<int64_t()> provider)
{
    std::lock_guard lock(gAvailableMutex);
    gAvailableProvider = std::move(provider);
}

} // namespace cx
