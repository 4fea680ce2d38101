#pragma once

// The URL loading system's error domain and the codes the platform layer tells apart.

#include "platform/compat/foundation/NSObjCRuntime.h"

inline constexpr char NSURLErrorDomain[] = "NSURLErrorDomain";

enum : NSInteger {
    NSURLErrorUnknown = -1,
    NSURLErrorFileDoesNotExist = -1100,
};
