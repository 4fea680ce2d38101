/*
 * Keeps the reported system version in one mutex-guarded, never-destroyed string shared by all
 * threads. currentDevice() hands out one device object, and systemVersion() copies the string.
 */
#include "platform/compat/uikit/UIDevice.h"

#include <mutex>
#include <utility>

namespace {

struct SystemVersionScript {
    std::mutex mutex;
    std::string version = "12.0";
};

SystemVersionScript& systemVersionScript() {
    static SystemVersionScript& script = *new SystemVersionScript;
    return script;
}

}  // namespace

std::shared_ptr<UIDevice> UIDevice::currentDevice() {
    static const std::shared_ptr<UIDevice>& device = *new std::shared_ptr<UIDevice>(std::make_shared<UIDevice>());
    return device;
}

std::string UIDevice::systemVersion() const {
    SystemVersionScript& script = systemVersionScript();
    std::lock_guard<std::mutex> lock(script.mutex);
    return script.version;
}

namespace ovrix::compat {

std::string setSystemVersion(std::string version) {
    SystemVersionScript& script = systemVersionScript();
    std::lock_guard<std::mutex> lock(script.mutex);
    // Swapping hands back the old value: setting "13.1" over "12.0" returns "12.0" for the test to
    // restore.
    std::swap(script.version, version);
    return version;
}

}  // namespace ovrix::compat
