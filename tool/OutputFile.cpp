#include "OutputFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <random>
#include <string_view>
#include <system_error>

#include "ToolText.h"
#include "base/KivExcept.h"

namespace {

// Native numbers of the writer's raise sites.
constexpr int32_t kNativeOutputCannotCreate = 30968;
constexpr int32_t kNativeOutputCannotWrite = 30969;
constexpr int32_t kNativeOutputCannotReplace = 30970;

constexpr size_t kSuffixLength = 6;
constexpr char kSuffixLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// The system's text for an error number; safe on the window's worker thread,
// unlike strerror.
std::string ErrnoText(int error) {
  return std::generic_category().message(error);
}

// --- temporary files alive in this process ---------------------------------------
//
// The signal handler's view of the temporary files being written: fixed
// storage, so neither registering nor the handler allocates. A slot is free
// (0), being filled or emptied (1) or names a live file (2); the handler
// reads only slots in state 2. The handler runs on the interrupted thread of
// a single-threaded program, so a slot never changes under it.
constexpr int kSlotFree = 0;
constexpr int kSlotBusy = 1;
constexpr int kSlotLive = 2;
struct TLiveSlot {
  std::atomic<int> state{kSlotFree};
  char name[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the states");
// One output is written at a time per thread; a few slots cover the window's
// worker beside another writer.
TLiveSlot gLiveSlots[8];

// The slot now naming `name`, or -1 when none is free or the name does not
// fit (the system refuses such a path anyway); the file is then only left to
// the next writer's clean-up.
int RegisterLive(const std::string& name) noexcept {
  if (name.size() >= PATH_MAX) return -1;
  for (size_t i = 0; i < std::size(gLiveSlots); ++i) {
    int expected = kSlotFree;
    if (!gLiveSlots[i].state.compare_exchange_strong(expected, kSlotBusy)) continue;
    std::memcpy(gLiveSlots[i].name, name.c_str(), name.size() + 1);
    gLiveSlots[i].state.store(kSlotLive, std::memory_order_release);
    return static_cast<int>(i);
  }
  return -1;
}

void UnregisterLive(int slot) noexcept {
  if (slot >= 0) gLiveSlots[slot].state.store(kSlotFree, std::memory_order_release);
}

void RemoveLiveTemporariesAndExit(int signo) {
  for (TLiveSlot& slot : gLiveSlots) {
    if (slot.state.load(std::memory_order_acquire) == kSlotLive) (void)::unlink(slot.name);
  }
  ::_exit(128 + signo);
}

// Holds the cleanup signals off while a temporary file is made and
// registered, so a signal between the two cannot leave it behind.
class TCleanupSignalsHeld {
 public:
  TCleanupSignalsHeld() noexcept {
    sigset_t held;
    sigemptyset(&held);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, s);
    (void)::pthread_sigmask(SIG_BLOCK, &held, &previous_);
  }
  ~TCleanupSignalsHeld() { (void)::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  TCleanupSignalsHeld(const TCleanupSignalsHeld&) = delete;
  TCleanupSignalsHeld& operator=(const TCleanupSignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

// --- names ---------------------------------------------------------------------

// The path with every symbolic link of its last component followed (a
// relative target counts from the link's folder); the folders above are left
// as written. A dangling link gives the path of the missing target, which the
// write then creates. Gives up after 40 links, as the system does.
std::string ResolveLinks(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<size_t>(n) >= target.size()) return current;
    target.resize(static_cast<size_t>(n));
    if (target.empty() || target[0] != '/') {
      size_t slash = current.find_last_of('/');
      if (slash != std::string::npos) target = current.substr(0, slash + 1) + target;
    }
    current = target;
  }
  return current;
}

// Six letters for a temporary name; uniqueness comes from O_EXCL, this only
// makes a clash unlikely.
std::string RandomSuffix() {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<size_t> pick(0, sizeof(kSuffixLetters) - 2);
  std::string suffix(kSuffixLength, ' ');
  for (char& c : suffix) c = kSuffixLetters[pick(generator)];
  return suffix;
}

// Whether `name` is ".BASE." followed by a suffix RandomSuffix could give.
bool IsTemporaryNameOf(const char* name, const std::string& base) {
  const size_t length = std::strlen(name);
  if (length != base.size() + 2 + kSuffixLength || name[0] != '.' ||
      std::memcmp(name + 1, base.data(), base.size()) != 0 || name[base.size() + 1] != '.')
    return false;
  for (const char* c = name + base.size() + 2; *c != '\0'; ++c) {
    if (std::memchr(kSuffixLetters, *c, sizeof(kSuffixLetters) - 1) == nullptr) return false;
  }
  return true;
}

// Removes the temporary files of `base` in `folder` that no writer holds:
// those a killed run left. A file is removed only while its lock is ours
// and the name still leads to the file locked, so a live writer's file (it
// holds the lock from before the name can be seen until after its rename)
// is never touched. Best effort: whatever cannot be opened or locked stays.
// Allocates nothing through operator new, so an allocation failure cannot
// come between a file being made and its guard.
void RemoveUnlockedTemporaries(const std::string& folder, const std::string& base) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return;
  const int dirFd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    if (!IsTemporaryNameOf(entry->d_name, base)) continue;
    const int fd =
        ::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
      (void)::unlinkat(dirFd, entry->d_name, 0);
    }
    ::close(fd);
  }
  ::closedir(dir);
}

// Whether `name` still leads to the open file `fd`.
bool StillNamed(int fd, const std::string& name) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && ::lstat(name.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// --- the write -------------------------------------------------------------------

// The temporary file from its creation on: the descriptor written to, a
// second one on the same open file that keeps the lock until the end (so
// closing the first, whose error counts, releases nothing), and the signal
// handler's slot. Unless released, the file is removed before its lock goes.
// It refers to the caller's name instead of copying it: taking charge of a
// file that already exists must not allocate, or a std::bad_alloc there
// would leave the file behind.
class TTempFileGuard {
 public:
  explicit TTempFileGuard(const std::string& name) noexcept : name_(name) {}
  ~TTempFileGuard() {
    if (fd_ >= 0) ::close(fd_);
    if (lockFd_ >= 0) {
      if (!released_) ::unlink(name_.c_str());
      ::close(lockFd_);
    }
    UnregisterLive(slot_);
  }
  TTempFileGuard(const TTempFileGuard&) = delete;
  TTempFileGuard& operator=(const TTempFileGuard&) = delete;
  void Adopt(int fd, int lockFd, int slot) noexcept {
    fd_ = fd;
    lockFd_ = lockFd;
    slot_ = slot;
  }
  int Fd() const { return fd_; }
  int CloseFd() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }
  void Release() { released_ = true; }

 private:
  const std::string& name_;  // the caller's, which outlives the guard
  int fd_ = -1;
  int lockFd_ = -1;
  int slot_ = -1;
  bool released_ = false;
};

TOutputFaultHook& OutputFaultHook() {
  static TOutputFaultHook hook;
  return hook;
}

// What the fault hook says about the next system call: 0 to make it, or the
// errno it fails with.
int InjectedFault(TOutputCall call, const std::string& fileName, size_t& count) {
  const TOutputFaultHook& hook = OutputFaultHook();
  return hook ? hook(call, fileName, count) : 0;
}

int InjectedFault(TOutputCall call, const std::string& fileName) {
  size_t none = 0;
  return InjectedFault(call, fileName, none);
}

// Makes, locks and registers a new temporary file `tempName` in `folder`
// and hands it to `guard`.
void CreateTemporary(const std::string& fileName, const std::string& folder,
                     const std::string& base, std::string& tempName, TTempFileGuard& guard) {
  for (int attempt = 0;; ++attempt) {
    tempName = folder + "." + base + "." + RandomSuffix();
    int fd = -1;
    int error = 0;
    if (const int injected = InjectedFault(TOutputCall::Create, fileName)) {
      error = injected;
    } else {
      TCleanupSignalsHeld held;
      fd = ::open(tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0) {
        error = errno;
      } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !StillNamed(fd, tempName)) {
        // Another run's clean-up got to the new name before the lock; it
        // removes the file, and this writer takes another name.
        ::close(fd);
        fd = -1;
        error = EEXIST;
      } else {
        const int lockFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (lockFd < 0) {
          error = errno;
          (void)::unlink(tempName.c_str());
          ::close(fd);
          fd = -1;
        } else {
          guard.Adopt(fd, lockFd, RegisterLive(tempName));
        }
      }
    }
    if (fd >= 0) return;
    if (error != EEXIST || attempt >= 100) {
      KivRaiseFmt(kNativeOutputCannotCreate, ToolText(TToolMsg::FolderCannotCreate),
                  {fileName, folder.empty() ? std::string("./") : folder, ErrnoText(error)});
    }
  }
}

// The size of the buffer an output goes through.
constexpr size_t kWriteBufferSize = 64 * 1024;

// Writes all of `data` to `fd`, a short write continuing where it stopped;
// each write call is first put to the fault hook.
void WriteAll(int fd, const std::string& fileName, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    size_t count = size - done;
    ssize_t n;
    if (const int injected = InjectedFault(TOutputCall::Write, fileName, count)) {
      errno = injected;
      n = -1;
    } else {
      n = ::write(fd, data + done, count);
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      KivRaiseFmt(kNativeOutputCannotWrite, ToolText(TToolMsg::OutputCannotWrite),
                  {fileName, ErrnoText(errno)});
    }
    done += static_cast<size_t>(n);
  }
}

// Makes the rename itself durable. A folder that cannot be opened for
// reading (write and search rights only) or a file system that cannot sync
// folders is left as it is: the file's own bytes are on disk already.
void SyncFolder(const std::string& fileName, const std::string& folder) {
  int error = InjectedFault(TOutputCall::SyncFolder, fileName);
  if (error == 0) {
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) error = errno;
    ::close(fd);
  }
  if (error != 0) {
    KivRaiseFmt(kNativeOutputCannotWrite, ToolText(TToolMsg::FolderCannotSync),
                {fileName, folder.empty() ? std::string("./") : folder, ErrnoText(error)});
  }
}

// The writer behind both overloads: `line(i)` gives line i of `count`.
void WriteLinesAtomically(const std::string& fileName, size_t count,
                          const std::function<std::string_view(size_t)>& line) {
  // Through a symbolic link the file written is its target: the link stays
  // a link and points at the new contents.
  const std::string target = ResolveLinks(fileName);
  size_t nameStart = target.find_last_of('/');
  std::string folder = nameStart == std::string::npos ? "" : target.substr(0, nameStart + 1);
  std::string base = nameStart == std::string::npos ? target : target.substr(nameStart + 1);

  // An existing file keeps its permission bits; a new one gets what a plain
  // create gives (0666 less the umask, applied by open itself).
  struct stat existing {};
  const bool keepMode = ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);

  RemoveUnlockedTemporaries(folder, base);
  std::string tempName;
  TTempFileGuard guard(tempName);
  CreateTemporary(fileName, folder, base, tempName, guard);
  const int fd = guard.Fd();
  // The owner too where the system lets us (root rewriting a user's file);
  // elsewhere the new file is ours, as a plain rewrite by another user would
  // not be. Ownership first: a change of owner clears set-id bits.
  if (keepMode && (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid())) {
    if (::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
      // Not permitted: keep the group alone if that is ours to give.
      (void)::fchown(fd, static_cast<uid_t>(-1), existing.st_gid);
    }
  }
  if (keepMode && ::fchmod(fd, existing.st_mode & 07777) != 0) {
    KivRaiseFmt(kNativeOutputCannotWrite, ToolText(TToolMsg::OutputCannotWrite),
                {fileName, ErrnoText(errno)});
  }

  // From here on any failure, this allocation's included, leaves no file:
  // the guard removes it.
  const auto buffer = std::make_unique_for_overwrite<char[]>(kWriteBufferSize);
  size_t used = 0;
  auto put = [&](std::string_view bytes) {
    while (!bytes.empty()) {
      const size_t n = std::min(bytes.size(), kWriteBufferSize - used);
      std::memcpy(buffer.get() + used, bytes.data(), n);
      used += n;
      bytes.remove_prefix(n);
      if (used == kWriteBufferSize) {
        WriteAll(fd, fileName, buffer.get(), used);
        used = 0;
      }
    }
  };
  for (size_t i = 0; i < count; ++i) {
    put(line(i));
    put("\r\n");
  }
  WriteAll(fd, fileName, buffer.get(), used);
  // On disk before the name moves: after a power cut the output is the old
  // file or the whole new one, never a name over missing bytes.
  const int syncFault = InjectedFault(TOutputCall::Sync, fileName);
  if (syncFault != 0 || ::fsync(fd) != 0) {
    KivRaiseFmt(kNativeOutputCannotWrite, ToolText(TToolMsg::OutputCannotWrite),
                {fileName, ErrnoText(syncFault != 0 ? syncFault : errno)});
  }
  const int closeFault = InjectedFault(TOutputCall::Close, fileName);
  if (guard.CloseFd() != 0 || closeFault != 0) {
    KivRaiseFmt(kNativeOutputCannotWrite, ToolText(TToolMsg::OutputCannotWrite),
                {fileName, ErrnoText(closeFault != 0 ? closeFault : errno)});
  }
  const int renameFault = InjectedFault(TOutputCall::Rename, fileName);
  if (renameFault != 0) errno = renameFault;
  if (renameFault != 0 || ::rename(tempName.c_str(), target.c_str()) != 0) {
    KivRaiseFmt(kNativeOutputCannotReplace, ToolText(TToolMsg::OutputCannotReplace),
                {fileName, ErrnoText(errno)});
  }
  guard.Release();
  SyncFolder(fileName, folder);
}

}  // namespace

void SetOutputFaultHook(TOutputFaultHook hook) {
  OutputFaultHook() = std::move(hook);
}

void WriteTextLinesAtomically(const std::string& fileName, const TTextLines& lines) {
  WriteLinesAtomically(fileName, lines.size(), [&lines](size_t i) { return lines[i]; });
}

void WriteTextLinesAtomically(const std::string& fileName, const std::vector<std::string>& lines) {
  WriteLinesAtomically(fileName, lines.size(),
                       [&lines](size_t i) { return std::string_view(lines[i]); });
}

void InstallOutputSignalCleanup() {
  for (int signo : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction previous {};
    if (::sigaction(signo, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = RemoveLiveTemporariesAndExit;
    // The other two wait while the handler runs, so it runs once.
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, s);
    (void)::sigaction(signo, &action, nullptr);
  }
}
