#pragma once

// Everything of the dispatch stand-in: queues, time, groups, semaphores, once.

#include "platform/compat/dispatch/group.h"
#include "platform/compat/dispatch/once.h"
#include "platform/compat/dispatch/queue.h"
#include "platform/compat/dispatch/semaphore.h"
#include "platform/compat/dispatch/time.h"
