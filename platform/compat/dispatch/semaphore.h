#pragma once

// Counting semaphores.

#include "platform/compat/dispatch/time.h"

#include <memory>

struct dispatch_semaphore_s;
using dispatch_semaphore_t = std::shared_ptr<dispatch_semaphore_s>;

// Null for a negative starting value, as on the device.
dispatch_semaphore_t dispatch_semaphore_create(long value);
// Takes one from the count, waiting for it until `timeout`: 0 when taken, non-zero on timeout.
long dispatch_semaphore_wait(const dispatch_semaphore_t& semaphore, dispatch_time_t timeout);
// Adds one; non-zero when that woke a waiting thread.
long dispatch_semaphore_signal(const dispatch_semaphore_t& semaphore);
