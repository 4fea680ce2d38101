/*
 * Keeps one process-wide operating-system version behind a mutex. operatingSystemVersion() reads
 * it and setOperatingSystemVersion() swaps it.
 */
#include "platform/compat/foundation/NSProcessInfo.h"

#include <mutex>
#include <utility>

namespace {

struct OperatingSystemVersionScript {
    std::mutex mutex;
    NSOperatingSystemVersion version{12, 0, 0};
};

OperatingSystemVersionScript& operatingSystemVersionScript() {
    // Never destroyed, so it can still be read while static objects are being torn down.
    static OperatingSystemVersionScript& script = *new OperatingSystemVersionScript;
    return script;
}

}  // namespace

std::shared_ptr<NSProcessInfo> NSProcessInfo::processInfo() {
    static const std::shared_ptr<NSProcessInfo>& info =
        *new std::shared_ptr<NSProcessInfo>(std::make_shared<NSProcessInfo>());
    return info;
}

NSOperatingSystemVersion NSProcessInfo::operatingSystemVersion() const {
    OperatingSystemVersionScript& script = operatingSystemVersionScript();
    std::lock_guard<std::mutex> lock(script.mutex);
    return script.version;
}

namespace ovrix::compat {

NSOperatingSystemVersion setOperatingSystemVersion(NSOperatingSystemVersion version) {
    OperatingSystemVersionScript& script = operatingSystemVersionScript();
    std::lock_guard<std::mutex> lock(script.mutex);
    // After the swap, `version` holds the old value, which the caller can pass back to restore it.
    std::swap(script.version, version);
    return version;
}

}  // namespace ovrix::compat
