#include "platform/compat/sys/sysctl.h"

#include <sys/utsname.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

std::string hostMachine() {
    utsname host{};
    return uname(&host) == 0 ? std::string(host.machine) : std::string();
}

int32_t hostCpuType() {
    const std::string machine = hostMachine();
    if (machine == "x86_64") {
        return CPU_TYPE_X86_64;
    }
    if (machine == "aarch64" || machine == "arm64") {
        return CPU_TYPE_ARM64;
    }
    return -1;
}

int fail(int error) {
    errno = error;
    return -1;
}

// Copies the value's bytes as the call does: the size alone when there is no buffer.
int answer(const void* value, std::size_t size, void* oldp, std::size_t* oldlenp) {
    if (oldp != nullptr) {
        if (*oldlenp < size) {
            return fail(ENOMEM);
        }
        std::memcpy(oldp, value, size);
    }
    *oldlenp = size;
    return 0;
}

}  // namespace

int sysctlbyname(const char* name, void* oldp, std::size_t* oldlenp, const void* newp, std::size_t newlen) {
    if (name == nullptr || oldlenp == nullptr) {
        return fail(EINVAL);
    }
    const bool machine = std::strcmp(name, "hw.machine") == 0;
    const bool cpuType = std::strcmp(name, "hw.cputype") == 0;
    if (!machine && !cpuType) {
        return fail(ENOENT);
    }
    if (newp != nullptr || newlen != 0) {
        return fail(EPERM);
    }
    if (machine) {
        const std::string text = hostMachine();
        return answer(text.c_str(), text.size() + 1, oldp, oldlenp);
    }
    const int32_t type = hostCpuType();
    return answer(&type, sizeof type, oldp, oldlenp);
}
