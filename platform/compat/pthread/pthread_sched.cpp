/*
 * Real scheduling changes sit behind a process-wide flag that is off at start. While it is off,
 * every request gets EPERM before any other check.
 */
#include "platform/compat/pthread/pthread_sched.h"

#include <atomic>
#include <cerrno>

namespace ovrix::compat {

namespace {
std::atomic<bool> gSchedulingEnabled{false};
}  // namespace

int pthread_setschedparam(pthread_t thread, int policy, const sched_param* param) {
    // Relaxed ordering is enough, since the flag guards no other data.
    if (!gSchedulingEnabled.load(std::memory_order_relaxed)) {
        return EPERM;
    }
    // This is reached only while enabled, so a null param gives EPERM when scheduling is off.
    if (param == nullptr) {
        return EINVAL;
    }
    return ::pthread_setschedparam(thread, policy, param);
}

void setThreadSchedulingEnabled(bool enabled) {
    gSchedulingEnabled.store(enabled, std::memory_order_relaxed);
}

bool threadSchedulingEnabled() {
    return gSchedulingEnabled.load(std::memory_order_relaxed);
}

}  // namespace ovrix::compat
