#include "platform/KivSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <vector>

#include "base/KivConst.h"
#include "base/KivExcept.h"

namespace KivPlatform {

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

std::string ErrorText(int error) {
  return std::generic_category().message(error);
}

}  // namespace

uint64_t FreePhysicalMemory() {
  if (uint64_t available = MemAvailableFromProc(); available != 0) return available;
  const long pages = sysconf(_SC_AVPHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

std::string TempDirectory() {
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir != nullptr && *tmpdir != '\0') {
    struct stat info {};
    if (stat(tmpdir, &info) == 0 && S_ISDIR(info.st_mode)) {
      std::string dir(tmpdir);
      while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
      return dir;
    }
  }
  return "/tmp";
}

TKivTempFile::TKivTempFile(std::string_view prefix) {
  std::string dir = TempDirectory();
  if (dir != "/") dir += '/';
  std::string pattern = dir + std::string(prefix) + "XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    KivRaiseFmt(20101, KivMsg::kCannotCreateTempFile, {pattern, ErrorText(error)});
  }
  fd_ = fd;
  path_.assign(name.data());
}

TKivTempFile::~TKivTempFile() {
  Release();
}

int64_t TKivTempFile::ReadAt(uint64_t offset, void* buffer, size_t size) const {
  if (fd_ < 0) return -1;
  auto* out = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pread(fd_, out + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;  // end of file
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

int64_t TKivTempFile::WriteAt(uint64_t offset, const void* data, size_t size) {
  if (fd_ < 0) return -1;
  const auto* in = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(fd_, in + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

uint64_t TKivTempFile::Size() const {
  struct stat info {};
  if (fd_ < 0 || fstat(fd_, &info) != 0) return 0;
  return static_cast<uint64_t>(info.st_size);
}

bool TKivTempFile::Truncate(uint64_t size) {
  if (fd_ < 0) return false;
  return ftruncate(fd_, static_cast<off_t>(size)) == 0;
}

void TKivTempFile::Release() {
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
  unlink(path_.c_str());
}

}  // namespace KivPlatform
