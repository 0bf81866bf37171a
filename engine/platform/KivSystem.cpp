/*
 * Forwards the free-memory query to KivBase, picks the temporary directory, and wraps a file
 * created by mkostemp in TKivTempFile. The object owns the descriptor fd_: ReadAt and WriteAt do
 * positioned I/O on it without moving a shared file offset, and Release, also called by the
 * destructor, closes it and unlinks path_, leaving fd_ at -1 so every later call fails or returns
 * early.
 */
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
#include "base/KivPhysicalMemory.h"

namespace KivPlatform {

namespace {

std::string ErrorText(int error) {
  return std::generic_category().message(error);
}

}  // namespace

uint64_t FreePhysicalMemory() {
  return KivBase::FreePhysicalMemory();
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
  // Only root already ends in '/', so this avoids writing "//prefix".
  if (dir != "/") dir += '/';
  std::string pattern = dir + std::string(prefix) + "XXXXXX";
  // mkostemp replaces the XXXXXX in place, so it needs a writable, NUL-terminated buffer rather
  // than the std::string.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    // errno is saved first because building the message may change it.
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
    // Loops because pread may return fewer bytes than asked; EINTR retries, and 0 means end of
    // file, so a short count is returned.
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
  // fd_ is reset before unlink so a second Release returns at the check above.
  fd_ = -1;
  unlink(path_.c_str());
}

}  // namespace KivPlatform
