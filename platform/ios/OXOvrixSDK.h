#pragma once

// The base of the public API's SDK manager: the SDK's folders (temporary, documents, caches),
// the removal of its temporary folder, and the interface orientation the app shows.
//
// The folder methods compute their answer on every call and create what is missing; only
// deleteRootCacheDirectory removes anything. Properties are atomic, as Objective-C's are by
// default.

#include "platform/compat/coregraphics/CGAffineTransform.h"
#include "platform/compat/foundation/NSObject.h"
#include "platform/compat/uikit/UIApplication.h"
#include "platform/ios/OXACSGCDQueueManager.h"
#include "platform/ios/OXFiOSDeviceInfo.h"

#include <memory>
#include <string>

class OXOvrixSDK : public virtual NSObject {
public:
    // A queue registry of its own, the device information and orientation 0 (unknown).
    OXOvrixSDK();

    // The folder "com.ovrix.sdk" in the process's temporary folder, made on every call (owner
    // only). When it cannot be made, or something not the process's own private folder stands
    // there, the temporary folder itself.
    static std::string temporaryDirectoryPath();
    // The user's documents folder, made when it is missing; its parent when it cannot be made.
    static std::string documentsDirectoryPath();
    // The folder "com.ovrix.sdk" in the user's caches folder, made when it is missing; the caches
    // folder itself when it cannot be made.
    static std::string cacheDirectoryPath();
    // Removes the SDK's temporary folder with everything in it; a failed removal writes one line
    // to the system log. The process's temporary folder itself is never removed.
    static void deleteRootCacheDirectory();

    std::shared_ptr<OXACSGCDQueueManager> gcdQueueManager() const;
    void setGcdQueueManager(std::shared_ptr<OXACSGCDQueueManager> gcdQueueManager);
    std::shared_ptr<OXFiOSDeviceInfo> deviceInfo() const;
    void setDeviceInfo(std::shared_ptr<OXFiOSDeviceInfo> deviceInfo);

    UIInterfaceOrientation interfaceOrientation() const;
    void setInterfaceOrientation(UIInterfaceOrientation interfaceOrientation);
    // Sets the orientation the app starts with (Objective-C's "__setInitialInterfaceOrientation:";
    // names with "__" are reserved in C++).
    void setInitialInterfaceOrientation(UIInterfaceOrientation interfaceOrientation);

    // Turns the stored orientation by the quarter turns of `transform`'s rotation (rounded half
    // away from zero; none for a transform that is not finite), stores and answers the result.
    // An orientation outside 1-4 stays as it is.
    UIInterfaceOrientation orientationByTransforming(CGAffineTransform transform);

private:
    std::shared_ptr<OXACSGCDQueueManager> _gcdQueueManager;
    std::shared_ptr<OXFiOSDeviceInfo> _deviceInfo;
    UIInterfaceOrientation _interfaceOrientation;
};
