// The POSIX thread functions that the C++ run-time of a shipped Windows program calls, over
// the Windows primitives (posix_threads.cc), so that the program links no winpthread (about
// 32 KB of thread creation, cancellation, read-write locks and timers it never uses).
// mingw-w64's posix thread model has libgcc's unwinder register its frame tables under a
// mutex and pthread_once, libstdc++'s emergency exception pool take a mutex, static guards
// wait on a condition and emulated thread-local storage keep its blocks under a key;
// std::mutex locks a mutex, std::condition_variable waits (also with a time limit), signals and
// destroys a condition, thread_local objects with destructors take a key, and
// std::this_thread::sleep_for calls nanosleep. threads.cc defines the POSIX names over these.
//
// Threads are not created here: a shipped program starts its threads through rtl's Windows
// primitive (CreateThread or _beginthreadex), and keys' destructors run at the exit of any
// thread. std::thread is not offered (its pthread_create would pull winpthread's thread object,
// whose names clash with these, so such a program fails to link instead of mixing the two).
#pragma once

#include <cstdint>
#include <ctime>

namespace shipped {

using TMutexWord = intptr_t;  // pthread_mutex_t: an initialiser (-1 to -3) or the object
using TCondWord = intptr_t;   // pthread_cond_t: PTHREAD_COND_INITIALIZER (-1) or the object
using TDestructor = void (*)(void*);

// pthread_mutex_*: 0 or ENOMEM (no memory for the object of a mutex past the first 16);
// unlocking a mutex never locked gives EPERM. Every kind is recursive.
int MutexInit(TMutexWord* mutex, const unsigned* attributes);
int MutexDestroy(TMutexWord* mutex);
int MutexLock(TMutexWord* mutex);
int MutexTryLock(TMutexWord* mutex);  // EBUSY when another thread holds it
int MutexUnlock(TMutexWord* mutex);
// pthread_cond_wait (the caller holds `mutex`, else EPERM), pthread_cond_timedwait (until
// `deadline` of the system clock, then ETIMEDOUT), pthread_cond_signal,
// pthread_cond_broadcast and pthread_cond_destroy.
int CondWait(TCondWord* cond, TMutexWord* mutex);
int CondTimedWait(TCondWord* cond, TMutexWord* mutex, const timespec* deadline);
int CondSignal(TCondWord* cond);
int CondBroadcast(TCondWord* cond);
int CondDestroy(TCondWord* cond);
// pthread_once: `function` runs once; callers that find it running wait for its end. It must
// not throw.
int Once(long* once, void (*function)());
// pthread_key_create (at most 16 keys, then EAGAIN), pthread_getspecific and
// pthread_setspecific (both keep the thread's last error, as winpthread does). At a thread's
// exit the destructors of its values that are not null run, the newest key's first (the C++
// run-time's thread_local objects are destroyed before emulated thread-local storage frees
// them), again while destructors store values, at most 4 rounds.
int KeyCreate(unsigned* key, TDestructor destructor);
// pthread_key_delete: the key's values are neither read nor destroyed again; its slot is not
// reused.
int KeyDelete(unsigned key);
void* GetSpecific(unsigned key);
int SetSpecific(unsigned key, const void* value);
// nanosleep: sleeps whole milliseconds, rounded up; -1 with errno EINVAL for a bad interval.
int Nanosleep(const timespec* request, timespec* remain);

}  // namespace shipped
