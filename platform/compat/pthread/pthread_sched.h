#pragma once

// Scheduling requests of the engine's own threads, shaped like the pthread call the code makes
// on the device.
//
// On the device the worker threads ask for round-robin real-time priorities and the system
// grants or refuses them. On Linux the same request from a process running as root (containers,
// CI runners) would really turn the workers into real-time threads that can starve the rest of
// the machine, so here the request is passed on only when the setting below is switched on.
// While it is off, every request is refused with EPERM, the answer an unprivileged process gets,
// and callers that ignore a refusal behave the same either way.

#include <pthread.h>
#include <sched.h>

namespace ovrix::compat {

// Same arguments and results as ::pthread_setschedparam (0 or an errno value).
int pthread_setschedparam(pthread_t thread, int policy, const sched_param* param);

// Off by default. Takes effect for requests made after the call.
void setThreadSchedulingEnabled(bool enabled);
bool threadSchedulingEnabled();

}  // namespace ovrix::compat
