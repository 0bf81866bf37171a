// Operating-system services the engine needs: free physical memory and
// unique temporary files for spill and page files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace KivPlatform {

// Bytes of physical memory the system can give without swapping:
// MemAvailable of /proc/meminfo, else the free pages sysconf reports.
uint64_t FreePhysicalMemory();

// The user's temporary directory ($TMPDIR when it names a directory, else
// /tmp), without a trailing '/'.
std::string TempDirectory();

// A unique file in the user's temporary directory, created empty and opened
// for reading and writing; the file is deleted when the object is destroyed
// or Release()d. Owned by whoever holds it (a record or page manager).
class TKivTempFile {
 public:
  // Creates <TempDirectory()>/<prefix>XXXXXX (mode 0600, close-on-exec).
  // Fails with EKivException (native error 20101, the path pattern and the
  // system's reason in the message) when the file cannot be created.
  explicit TKivTempFile(std::string_view prefix);
  ~TKivTempFile();
  TKivTempFile(const TKivTempFile&) = delete;
  TKivTempFile& operator=(const TKivTempFile&) = delete;

  const std::string& Path() const { return path_; }
  bool IsOpen() const { return fd_ >= 0; }

  // Positioned I/O; each returns the bytes moved (reads stop at the end of
  // the file; writes past it extend the file). Failures of the system call,
  // and any call after Release, return -1; Size is then 0 and Truncate false.
  int64_t ReadAt(uint64_t offset, void* buffer, size_t size) const;
  int64_t WriteAt(uint64_t offset, const void* data, size_t size);
  uint64_t Size() const;
  bool Truncate(uint64_t size);

  // Closes and deletes the file now; later calls are no-ops. Path() keeps
  // the name of the deleted file.
  void Release();

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace KivPlatform
