#include "tests/common/network/support/ThreadStartFailure.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<bool> failThreadStarts{false};

using PthreadCreate = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

}  // namespace

// Found before the C library's (or a sanitizer's) pthread_create, which it calls in turn
// unless thread starts are to fail.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) noexcept {
    if (failThreadStarts) {
        return EAGAIN;
    }
    static const PthreadCreate next = reinterpret_cast<PthreadCreate>(dlsym(RTLD_NEXT, "pthread_create"));
    return next(thread, attributes, start, argument);
}

namespace ovrix::test {

ThreadStartFailure::ThreadStartFailure() {
    failThreadStarts = true;
}

ThreadStartFailure::~ThreadStartFailure() {
    failThreadStarts = false;
}

}  // namespace ovrix::test
