/*
 * Answers sysctlbyname() for a few names. A process-wide scripted map is consulted first, and only
 * names missing from it fall back to the host: "hw.machine" from uname(), and "hw.cputype" derived
 * from that. The value, either text or a 32-bit integer, is copied out by the size rules of the
 * real call. The map is guarded by a mutex and lives for the whole process.
 */
#include "platform/compat/sys/sysctl.h"

#include <sys/utsname.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <variant>

namespace {

using SysctlValue = std::variant<std::string, int32_t>;

std::string hostMachine() {
    utsname host{};
    return uname(&host) == 0 ? std::string(host.machine) : std::string();
}

int32_t hostCpuType() {
    const std::string machine = hostMachine();
    // Every x86 name, 64-bit included, answers CPU_TYPE_X86. A failed uname() matches no name and
    // gives -1.
    if (machine == "x86_64" || machine == "i386" || machine == "i686") {
        return CPU_TYPE_X86;
    }
    if (machine == "aarch64" || machine == "arm64") {
        return CPU_TYPE_ARM64;
    }
    return -1;
}

struct SysctlScript {
    std::mutex mutex;
    // std::less<> lets lookups use a string_view of the caller's name without building a
    // std::string.
    std::map<std::string, SysctlValue, std::less<>> values;
};

// Never destroyed: a thread may still ask while the process exits.
SysctlScript& sysctlScript() {
    static SysctlScript& script = *new SysctlScript;
    return script;
}

bool scriptedValue(const char* name, SysctlValue* value) {
    SysctlScript& script = sysctlScript();
    std::lock_guard<std::mutex> lock(script.mutex);
    const auto found = script.values.find(std::string_view(name));
    if (found == script.values.end()) {
        return false;
    }
    *value = found->second;
    return true;
}

int sysctlFailure(int error) {
    errno = error;
    return -1;
}

// Copies the value's bytes as the call does: the size alone when there is no buffer.
int sysctlAnswer(const void* value, std::size_t size, void* oldp, std::size_t* oldlenp) {
    if (oldp != nullptr) {
        // For example, "x86_64" is 7 bytes with its NUL. A 6-byte buffer fails with ENOMEM, copies
        // nothing and leaves *oldlenp at 6.
        if (*oldlenp < size) {
            return sysctlFailure(ENOMEM);
        }
        std::memcpy(oldp, value, size);
    }
    *oldlenp = size;
    return 0;
}

}  // namespace

int sysctlbyname(const char* name, void* oldp, std::size_t* oldlenp, const void* newp, std::size_t newlen) {
    if (name == nullptr || oldlenp == nullptr) {
        return sysctlFailure(EINVAL);
    }
    SysctlValue value;
    if (!scriptedValue(name, &value)) {
        if (std::strcmp(name, "hw.machine") == 0) {
            value = hostMachine();
        } else if (std::strcmp(name, "hw.cputype") == 0) {
            value = hostCpuType();
        } else {
            return sysctlFailure(ENOENT);
        }
    }
    // Checked after the lookup, so trying to set an unknown name fails with ENOENT rather than
    // EPERM.
    if (newp != nullptr || newlen != 0) {
        return sysctlFailure(EPERM);
    }
    if (const std::string* text = std::get_if<std::string>(&value)) {
        // The + 1 takes the terminating NUL along.
        return sysctlAnswer(text->c_str(), text->size() + 1, oldp, oldlenp);
    }
    const int32_t number = std::get<int32_t>(value);
    return sysctlAnswer(&number, sizeof number, oldp, oldlenp);
}

namespace ovrix::compat {

void setSysctlValue(const std::string& name, const std::string& text) {
    SysctlScript& script = sysctlScript();
    std::lock_guard<std::mutex> lock(script.mutex);
    // operator[] replaces any earlier value, even one of the other kind, so a name scripted as
    // text can become an integer.
    script.values[name] = text;
}

void setSysctlValue(const std::string& name, int32_t value) {
    SysctlScript& script = sysctlScript();
    std::lock_guard<std::mutex> lock(script.mutex);
    script.values[name] = value;
}

void resetSysctlValues() {
    SysctlScript& script = sysctlScript();
    std::lock_guard<std::mutex> lock(script.mutex);
    script.values.clear();
}

}  // namespace ovrix::compat
