// Clang's thread-safety attributes under short names, and a plain mutex the
// analysis understands. Other compilers see empty macros. Building with
// clang and -Wthread-safety checks that every member marked KIV_GUARDED_BY
// is touched only with its lock held, and that scoped guards pair up.
//
// The engine's readers-writer lock is reentrant, which the analysis does
// not model: a function that takes the same lock twice in its own body is
// written with one guard, and helpers that run under a caller's lock say so
// with KIV_REQUIRES / KIV_REQUIRES_SHARED.
#pragma once

#include <mutex>

#if defined(__clang__)
#define KIV_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KIV_THREAD_ANNOTATION(x)
#endif

#define KIV_CAPABILITY(x) KIV_THREAD_ANNOTATION(capability(x))
#define KIV_SCOPED_CAPABILITY KIV_THREAD_ANNOTATION(scoped_lockable)
#define KIV_GUARDED_BY(x) KIV_THREAD_ANNOTATION(guarded_by(x))
#define KIV_PT_GUARDED_BY(x) KIV_THREAD_ANNOTATION(pt_guarded_by(x))
#define KIV_ACQUIRED_BEFORE(...) KIV_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define KIV_ACQUIRED_AFTER(...) KIV_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define KIV_REQUIRES(...) KIV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define KIV_REQUIRES_SHARED(...) KIV_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define KIV_ACQUIRE(...) KIV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define KIV_ACQUIRE_SHARED(...) KIV_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define KIV_RELEASE(...) KIV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define KIV_RELEASE_SHARED(...) KIV_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define KIV_RELEASE_GENERIC(...) KIV_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define KIV_EXCLUDES(...) KIV_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define KIV_RETURN_CAPABILITY(x) KIV_THREAD_ANNOTATION(lock_returned(x))
#define KIV_NO_THREAD_SAFETY_ANALYSIS KIV_THREAD_ANNOTATION(no_thread_safety_analysis)

// std::mutex with the capability attribute (libstdc++ does not carry it).
// A std::condition_variable_any waits on it directly.
class KIV_CAPABILITY("mutex") TKivMutex {
 public:
  TKivMutex() = default;
  TKivMutex(const TKivMutex&) = delete;
  TKivMutex& operator=(const TKivMutex&) = delete;

  void lock() KIV_ACQUIRE() { mutex_.lock(); }
  void unlock() KIV_RELEASE() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

// Scoped hold of a TKivMutex.
class KIV_SCOPED_CAPABILITY TKivMutexLock {
 public:
  explicit TKivMutexLock(TKivMutex& mutex) KIV_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~TKivMutexLock() KIV_RELEASE() { mutex_.unlock(); }
  TKivMutexLock(const TKivMutexLock&) = delete;
  TKivMutexLock& operator=(const TKivMutexLock&) = delete;

 private:
  TKivMutex& mutex_;
};
