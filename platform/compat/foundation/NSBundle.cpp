/*
 * Keeps one information dictionary for the whole process behind a mutex. Every NSBundle object
 * reads that same dictionary, and setMainBundleInfoDictionary swaps a new one in. Reads return
 * copies, so a caller never holds a reference while another thread replaces the dictionary.
 */
#include "platform/compat/foundation/NSBundle.h"

#include <mutex>
#include <utility>

namespace {

struct MainBundleInfo {
    std::mutex mutex;
    NSDictionary dictionary;
};

MainBundleInfo& mainBundleInfo() {
    // A function-local static is created on first use, so its initialization is thread-safe and
    // does not depend on the order in which other files' statics start.
    static MainBundleInfo info;
    return info;
}

}  // namespace

std::shared_ptr<NSBundle> NSBundle::mainBundle() {
    static const std::shared_ptr<NSBundle> bundle = std::make_shared<NSBundle>();
    return bundle;
}

NSDictionary NSBundle::infoDictionary() const {
    MainBundleInfo& info = mainBundleInfo();
    std::lock_guard<std::mutex> lock(info.mutex);
    return info.dictionary;
}

id NSBundle::objectForInfoDictionaryKey(const std::string& key) const {
    MainBundleInfo& info = mainBundleInfo();
    std::lock_guard<std::mutex> lock(info.mutex);
    const id* value = info.dictionary.objectForKey(key);
    // Copies the value out while the lock is held; a missing key gives an empty id.
    return value != nullptr ? *value : id();
}

namespace ovrix::compat {

NSDictionary setMainBundleInfoDictionary(NSDictionary dictionary) {
    MainBundleInfo& info = mainBundleInfo();
    std::lock_guard<std::mutex> lock(info.mutex);
    // After the swap the old dictionary sits in the parameter, which is then returned.
    std::swap(info.dictionary, dictionary);
    return dictionary;
}

}  // namespace ovrix::compat
