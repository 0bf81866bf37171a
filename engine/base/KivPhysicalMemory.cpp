#include "base/KivPhysicalMemory.h"

#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace KivBase {

namespace {

// MemAvailable of /proc/meminfo in bytes: what the kernel can hand out
// without swapping, page cache it may drop included. 0 when unavailable.
uint64_t MemAvailableFromProc() {
  std::ifstream meminfo("/proc/meminfo");
  std::string line;
  while (std::getline(meminfo, line)) {
    constexpr std::string_view kKey = "MemAvailable:";
    if (!line.starts_with(kKey)) continue;
    std::string_view rest(line);
    rest.remove_prefix(kKey.size());
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    uint64_t kib = 0;
    auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), kib);
    if (ec != std::errc() || ptr == rest.data()) return 0;
    return kib * 1024;
  }
  return 0;
}

}  // namespace

uint64_t FreePhysicalMemory() {
  // Temporary tables size their page caches by this on every creation, and
  // a query may create several: reading /proc for each cost more than the
  // query. A reading a tenth of a second old is as good for sizing a cache.
  static std::atomic<uint64_t> lastReading{0};
  static std::atomic<int64_t> lastReadAt{0};
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  if (const uint64_t cached = lastReading.load(std::memory_order_relaxed);
      cached != 0 && now - lastReadAt.load(std::memory_order_relaxed) < 100)
    return cached;
  if (uint64_t available = MemAvailableFromProc(); available != 0) {
    lastReading.store(available, std::memory_order_relaxed);
    lastReadAt.store(now, std::memory_order_relaxed);
    return available;
  }
  const long pages = sysconf(_SC_AVPHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

}  // namespace KivBase
