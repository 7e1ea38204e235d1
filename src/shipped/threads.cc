// The POSIX names of the shipped programs' thread functions (posix_threads.h). Linked before
// the libraries, these satisfy the C++ run-time's calls, so no winpthread object is linked.
// Should the run-time ever call another winpthread function, the link pulls winpthread's
// objects, which define these names too, and fails instead of mixing the two.
#include "shipped/posix_threads.h"

extern "C" {

int pthread_mutex_init(shipped::TMutexWord* mutex, const unsigned* attributes) {
    return shipped::MutexInit(mutex, attributes);
}
int pthread_mutex_destroy(shipped::TMutexWord* mutex) { return shipped::MutexDestroy(mutex); }
int pthread_mutex_lock(shipped::TMutexWord* mutex) { return shipped::MutexLock(mutex); }
int pthread_mutex_trylock(shipped::TMutexWord* mutex) { return shipped::MutexTryLock(mutex); }
int pthread_mutex_unlock(shipped::TMutexWord* mutex) { return shipped::MutexUnlock(mutex); }
int pthread_cond_wait(shipped::TCondWord* cond, shipped::TMutexWord* mutex) {
    return shipped::CondWait(cond, mutex);
}
int pthread_cond_timedwait(shipped::TCondWord* cond, shipped::TMutexWord* mutex,
                           const timespec* deadline) {
    return shipped::CondTimedWait(cond, mutex, deadline);
}
int pthread_cond_signal(shipped::TCondWord* cond) { return shipped::CondSignal(cond); }
int pthread_cond_broadcast(shipped::TCondWord* cond) { return shipped::CondBroadcast(cond); }
int pthread_cond_destroy(shipped::TCondWord* cond) { return shipped::CondDestroy(cond); }
int pthread_once(long* once, void (*function)()) { return shipped::Once(once, function); }
int pthread_key_create(unsigned* key, shipped::TDestructor destructor) {
    return shipped::KeyCreate(key, destructor);
}
int pthread_key_delete(unsigned key) { return shipped::KeyDelete(key); }
void* pthread_getspecific(unsigned key) { return shipped::GetSpecific(key); }
int pthread_setspecific(unsigned key, const void* value) {
    return shipped::SetSpecific(key, value);
}
// (In parentheses: pthread.h, when something includes it, makes nanosleep a macro.)
int(nanosleep)(const timespec* request, timespec* remain) {
    return shipped::Nanosleep(request, remain);
}

}  // extern "C"
