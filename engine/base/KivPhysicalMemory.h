// The free physical memory, read from the operating system. It sits in the
// bottom layer because the memory manager bounds its limit by it; the
// platform layer offers it to everything above as KivPlatform::FreePhysicalMemory.
#pragma once

#include <cstdint>

namespace KivBase {

// Bytes of physical memory the system can give without swapping:
// MemAvailable of /proc/meminfo, else the free pages sysconf reports;
// 0 when neither is available.
uint64_t FreePhysicalMemory();

}  // namespace KivBase
