#pragma once

// Reading the system controls by name, as the platform layer asks the device for its machine
// name ("hw.machine") and processor type ("hw.cputype"). Linux has no such call; here both
// answer for the host unless a host or test scripts them: the machine of uname() ("x86_64") and
// the processor type the device's system reports for that architecture (CPU_TYPE_X86 on an x86
// machine, as the simulator does, CPU_TYPE_ARM64 on an ARM one; -1 for another).
//
// As on the device: with `oldp` null, *oldlenp receives the size of the value (a text's
// terminating NUL included) and the call succeeds; a buffer smaller than the value fails with
// ENOMEM and copies nothing; an unknown name fails with ENOENT; the values cannot be set
// (EPERM). Failures return -1 and set errno.

#include <cstddef>
#include <cstdint>
#include <string>

constexpr int32_t CPU_TYPE_X86 = 7;
constexpr int32_t CPU_TYPE_X86_64 = 0x01000007;
constexpr int32_t CPU_TYPE_ARM64 = 0x0100000c;

int sysctlbyname(const char* name, void* oldp, std::size_t* oldlenp, const void* newp, std::size_t newlen);

namespace ovrix::compat {

// Makes `name` answer a text (with its terminating NUL) or a 4-byte integer from now on, in
// place of the host's value; a name the host does not know becomes known. Any thread.
void setSysctlValue(const std::string& name, const std::string& text);
void setSysctlValue(const std::string& name, int32_t value);
// Back to the host's values only.
void resetSysctlValues();

}  // namespace ovrix::compat
