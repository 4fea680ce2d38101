#pragma once

// The app's bundle, for its Info.plist values. The stand-in's main bundle has the information
// dictionary a host or test gives it (empty at start); a test that sets one puts back what it
// found.

#include "platform/compat/foundation/NSDictionary.h"
#include "platform/compat/foundation/NSObject.h"

#include <memory>
#include <string>

class NSBundle : public virtual NSObject {
public:
    static std::shared_ptr<NSBundle> mainBundle();

    NSDictionary infoDictionary() const;
    // The Info.plist value for `key`, nil (empty) when there is none.
    id objectForInfoDictionaryKey(const std::string& key) const;
};

namespace ovrix::compat {

// Replaces the main bundle's information dictionary; returns the one it had.
NSDictionary setMainBundleInfoDictionary(NSDictionary info);

}  // namespace ovrix::compat
