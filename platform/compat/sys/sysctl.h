#pragma once

// Reading the system controls by name, as the platform layer asks the device for its machine
// name ("hw.machine") and processor type ("hw.cputype"). Linux has no such call; here both
// answer for the host: the machine of uname() ("x86_64") and the processor type the device
// would report for that architecture (CPU_TYPE_X86_64, CPU_TYPE_ARM64; -1 for another).
//
// As on the device: with `oldp` null, *oldlenp receives the size of the value (a text's
// terminating NUL included) and the call succeeds; a buffer smaller than the value fails with
// ENOMEM and copies nothing; an unknown name fails with ENOENT; the values cannot be set
// (EPERM). Failures return -1 and set errno.

#include <cstddef>
#include <cstdint>

constexpr int32_t CPU_TYPE_X86_64 = 0x01000007;
constexpr int32_t CPU_TYPE_ARM64 = 0x0100000c;

int sysctlbyname(const char* name, void* oldp, std::size_t* oldlenp, const void* newp, std::size_t newlen);
