#pragma once

// The thread checker cannot see hand-overs that go through Qt's event queue
// or QThread::wait(): the distribution's Qt is not instrumented. Where our
// code hands an object to another thread that way, it names the hand-over:
// the sender calls handOver(p) after its last access and before the queued
// call; the receiver calls takeOver(p) before its first one. Nothing in
// other builds.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);
#endif

namespace threadcheck {

inline void handOver(const void *object)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_release(const_cast<void *>(object));
#else
    (void)object;
#endif
}

inline void takeOver(const void *object)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<void *>(object));
#else
    (void)object;
#endif
}

} // namespace threadcheck
