#pragma once

// The basic types of Objective-C code as the platform layer spells them in C++: integers of the
// platform's word size, `id` for an object of any class, the comparison result and the quality
// of service of threads and operation queues.

#include <any>
#include <climits>

using NSInteger = long;
using NSUInteger = unsigned long;
constexpr NSInteger NSIntegerMax = LONG_MAX;
constexpr NSInteger NSIntegerMin = LONG_MIN;
constexpr NSUInteger NSUIntegerMax = ULONG_MAX;

// An object of any class, held by value: an empty value is nil.
using id = std::any;

enum NSComparisonResult : NSInteger {
    NSOrderedAscending = -1,
    NSOrderedSame = 0,
    NSOrderedDescending = 1,
};

// Values as on the device; they match the thread classes of pthread/qos.h.
enum NSQualityOfService : NSInteger {
    NSQualityOfServiceUserInteractive = 0x21,
    NSQualityOfServiceUserInitiated = 0x19,
    NSQualityOfServiceUtility = 0x11,
    NSQualityOfServiceBackground = 0x09,
    NSQualityOfServiceDefault = -1,
};
