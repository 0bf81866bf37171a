/*
 * Tests KivPlatform system helpers: free physical memory measured against the total from sysconf,
 * TempDirectory's choice between TMPDIR and /tmp, and TKivTempFile creation, positional reads and
 * writes, truncation, release, deletion on destruction and the creation error. Each test gets its
 * own mkdtemp directory and points TMPDIR at it through ScopedTmpDir. TearDown's rmdir fails if
 * any temporary file is left, which also checks that the files were deleted.
 */
#include "platform/KivSystem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "base/KivExcept.h"

namespace {

using KivPlatform::TempDirectory;
using KivPlatform::TKivTempFile;

// Any stat error, not just absence, reads as false.
bool FileExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

// Points TMPDIR somewhere for one test and restores it afterwards.
class ScopedTmpDir {
 public:
  // The previous value is copied before TMPDIR changes, and a null value unsets it; the destructor
  // restores or unsets accordingly.
  explicit ScopedTmpDir(const char* value) {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    if (value) {
      setenv("TMPDIR", value, 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  ~ScopedTmpDir() {
    if (old_) {
      setenv("TMPDIR", old_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

 private:
  std::optional<std::string> old_;
};

// A private directory under /tmp, removed with the test.
class KivSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kivsystest_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  // Fails when a temporary file was left behind.
  void TearDown() override { EXPECT_EQ(rmdir(dir_.c_str()), 0) << dir_; }

  std::string dir_;
};

TEST_F(KivSystem, FreePhysicalMemoryIsWithinPhysicalMemory) {
  const uint64_t free = KivPlatform::FreePhysicalMemory();
  // The total is pages × page size, which is bytes, so FreePhysicalMemory is compared as a byte
  // count.
  const uint64_t total =
      static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  EXPECT_GT(free, 0u);
  EXPECT_LE(free, total);
}

TEST_F(KivSystem, TempDirectoryFollowsTmpdir) {
  {
    // Both trailing slashes are expected to be stripped.
    ScopedTmpDir tmp((dir_ + "//").c_str());
    EXPECT_EQ(TempDirectory(), dir_);  // trailing '/' removed
  }
  {
    ScopedTmpDir tmp((dir_ + "/missing").c_str());
    EXPECT_EQ(TempDirectory(), "/tmp");
  }
  {
    ScopedTmpDir tmp("");
    EXPECT_EQ(TempDirectory(), "/tmp");
  }
  {
    ScopedTmpDir tmp(nullptr);
    EXPECT_EQ(TempDirectory(), "/tmp");
  }
  {
    ScopedTmpDir inDir(dir_.c_str());
    // The file is created inside dir_ and then named as TMPDIR. Scopes unwind as tmp, then file,
    // then inDir, so the file is deleted before TearDown.
    TKivTempFile file("plain");  // a regular file is no directory
    ScopedTmpDir tmp(file.Path().c_str());
    EXPECT_EQ(TempDirectory(), "/tmp");
  }
}

TEST_F(KivSystem, TempFileReadWriteAndRelease) {
  ScopedTmpDir tmp(dir_.c_str());
  TKivTempFile file("kivpage_");
  const std::string path = file.Path();
  ASSERT_TRUE(file.IsOpen());
  EXPECT_EQ(path.rfind(dir_ + "/kivpage_", 0), 0u) << path;
  // The length is one slash, the 8-character prefix "kivpage_" and 6 characters that make the name
  // unique.
  EXPECT_EQ(path.size(), dir_.size() + 1 + 8 + 6);
  EXPECT_TRUE(FileExists(path));
  EXPECT_EQ(file.Size(), 0u);

  EXPECT_EQ(file.WriteAt(0, "hello", 5), 5);
  // Writing at offset 10 into a 5-byte file leaves bytes 5 to 9 as zeros, so the size becomes 12.
  EXPECT_EQ(file.WriteAt(10, "XY", 2), 2);  // past the end: a hole of zeros
  EXPECT_EQ(file.Size(), 12u);

  char buffer[16] = {};
  EXPECT_EQ(file.ReadAt(0, buffer, sizeof buffer), 12);  // stops at the end
  EXPECT_EQ(std::memcmp(buffer, "hello\0\0\0\0\0XY", 12), 0);
  EXPECT_EQ(file.ReadAt(3, buffer, 2), 2);
  EXPECT_EQ(std::memcmp(buffer, "lo", 2), 0);
  EXPECT_EQ(file.ReadAt(12, buffer, 4), 0);
  EXPECT_EQ(file.ReadAt(100, buffer, 4), 0);

  EXPECT_TRUE(file.Truncate(3));
  EXPECT_EQ(file.Size(), 3u);
  EXPECT_EQ(file.ReadAt(0, buffer, sizeof buffer), 3);

  // A second file gets a name of its own.
  {
    TKivTempFile other("kivpage_");
    EXPECT_NE(other.Path(), path);
    EXPECT_TRUE(FileExists(other.Path()));
  }

  // After Release the file is gone, reads and writes return -1, Size returns 0 and Truncate
  // returns false.
  file.Release();
  EXPECT_FALSE(file.IsOpen());
  EXPECT_FALSE(FileExists(path));
  EXPECT_EQ(file.ReadAt(0, buffer, 1), -1);
  EXPECT_EQ(file.WriteAt(0, "x", 1), -1);
  EXPECT_EQ(file.Size(), 0u);
  EXPECT_FALSE(file.Truncate(0));
  file.Release();  // a no-op
  EXPECT_FALSE(FileExists(path));
}

TEST_F(KivSystem, TempFileIsDeletedWithItsOwner) {
  ScopedTmpDir tmp(dir_.c_str());
  std::string path;
  {
    TKivTempFile file("kivspill_");
    path = file.Path();
    ASSERT_EQ(file.WriteAt(0, "data", 4), 4);
    EXPECT_TRUE(FileExists(path));
  }
  EXPECT_FALSE(FileExists(path));
}

TEST_F(KivSystem, TempFileCreationFailure) {
  ScopedTmpDir tmp(dir_.c_str());
  // 300 characters plus the six-character pattern exceed the file-name limit. The exception
  // carries the fixed native error and a message naming the pattern path and the system reason.
  const std::string longPrefix(300, 'p');  // longer than a file name may be
  try {
    TKivTempFile file(longPrefix);
    FAIL() << "created " << file.Path();
  } catch (const EKivException& e) {
    EXPECT_EQ(e.NativeError(), 20101);
    const std::string message = e.what();
    EXPECT_EQ(message.rfind("Cannot create temporary file '" + dir_ + "/ppp", 0), 0u) << message;
    EXPECT_NE(message.find("XXXXXX': File name too long"), std::string::npos) << message;
  }
}

}  // namespace
