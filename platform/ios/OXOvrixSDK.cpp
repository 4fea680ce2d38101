/*
 * Locates and creates the SDK's folders through the file manager, and keeps the queue manager,
 * device information and interface orientation behind the object's recursive mutex.
 * temporaryDirectoryPath and deleteRootCacheDirectory both go through sdkTemporaryDirectory, so
 * they agree on which folder is the SDK's and apply the same ownership check.
 * orientationByTransforming reads a rotation angle from an affine transform. It then steps the
 * stored orientation one quarter turn at a time with quarterTurn.
 */
#include "platform/ios/OXOvrixSDK.h"

#include "platform/compat/foundation/NSFileManager.h"
#include "platform/compat/foundation/NSLog.h"
#include "platform/compat/foundation/NSNumber.h"
#include "platform/compat/foundation/NSPathUtilities.h"
#include "platform/compat/foundation/NSString_NSStringPathExtensions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>

namespace {

constexpr char kSDKDirectoryName[] = "com.ovrix.sdk";
// A quarter turn in radians, the unit that atan2 answers in.
constexpr double kQuarterTurn = 1.5707963267948966;

std::string appendPathComponent(const std::string& path, const std::string& component) {
    return NSString_NSStringPathExtensions::stringByAppendingPathComponent(path, component);
}

bool isDirectoryAt(const std::string& path) {
    bool directory = false;
    // The out flag tells whether the entry is a directory, so a plain file at the path gives
    // false.
    return NSFileManager::defaultManager()->fileExistsAtPath(path, &directory) && directory;
}

// Makes `path` with its parents unless a directory is there already.
bool ensureDirectory(const std::string& path, const NSDictionary& attributes) {
    // An existing directory gives true without a create call. The attributes matter only for what
    // is made here.
    return isDirectoryAt(path) || NSFileManager::defaultManager()->createDirectoryAtPath(path, true, attributes);
}

// The temporary folder may be shared with other users (/tmp): a folder there that another user
// made, or a link placed there, must not receive the SDK's files.
bool isPrivateDirectoryOfThisUser(const std::string& path) {
    // lstat reports a symbolic link itself rather than its target, so a link fails S_ISDIR. Group
    // or other write bits reject the folder: mode 0770 fails, mode 0700 passes.
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == geteuid() &&
           (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The SDK's folder in `temporaryDirectory`, made (owner only) when missing; nil when it cannot be
// made or is not this user's private folder.
std::optional<std::string> sdkTemporaryDirectory(const std::string& temporaryDirectory) {
    const std::string path = appendPathComponent(temporaryDirectory, kSDKDirectoryName);
    const bool made = NSFileManager::defaultManager()->createDirectoryAtPath(
        path, true, NSDictionary{{NSFilePosixPermissions, NSNumber(0700)}});
    // The ownership check runs even after a successful create. A folder that already stood there
    // is accepted only if this user owns it privately.
    if (!made || !isPrivateDirectoryOfThisUser(path)) {
        return std::nullopt;
    }
    return path;
}

std::string firstUserDirectory(NSSearchPathDirectory directory) {
    const NSArray directories = NSSearchPathForDirectoriesInDomains(directory, NSUserDomainMask, true);
    const id* first = directories.firstObject();
    // The pointer form of any_cast answers null when the type differs. An empty list, or a first
    // entry that is not a string, therefore gives "".
    const auto* path = first != nullptr ? std::any_cast<std::string>(first) : nullptr;
    return path != nullptr ? *path : std::string();
}

// Positive steps go Portrait → LandscapeRight → PortraitUpsideDown → LandscapeLeft → Portrait, and
// negative steps go the reverse way. Unknown and any other value stay unchanged.
UIInterfaceOrientation quarterTurn(UIInterfaceOrientation orientation, bool positive) {
    switch (orientation) {
    case UIInterfaceOrientationPortrait:
        return positive ? UIInterfaceOrientationLandscapeRight : UIInterfaceOrientationLandscapeLeft;
    case UIInterfaceOrientationPortraitUpsideDown:
        return positive ? UIInterfaceOrientationLandscapeLeft : UIInterfaceOrientationLandscapeRight;
    case UIInterfaceOrientationLandscapeRight:
        return positive ? UIInterfaceOrientationPortraitUpsideDown : UIInterfaceOrientationPortrait;
    case UIInterfaceOrientationLandscapeLeft:
        return positive ? UIInterfaceOrientationPortrait : UIInterfaceOrientationPortraitUpsideDown;
    default:
        return orientation;
    }
}

}  // namespace

OXOvrixSDK::OXOvrixSDK()
    : _gcdQueueManager(std::make_shared<OXACSGCDQueueManager>()),
      _deviceInfo(std::make_shared<OXFiOSDeviceInfo>()),
      _interfaceOrientation(UIInterfaceOrientationUnknown) {}

std::string OXOvrixSDK::temporaryDirectoryPath() {
    const std::string temporaryDirectory = NSTemporaryDirectory();
    // Without the private folder, answers the bare temporary folder.
    return sdkTemporaryDirectory(temporaryDirectory).value_or(temporaryDirectory);
}

std::string OXOvrixSDK::documentsDirectoryPath() {
    const std::string path = firstUserDirectory(NSDocumentDirectory);
    return ensureDirectory(path, NSDictionary()) ? path : NSString_NSStringPathExtensions::stringByDeletingLastPathComponent(path);
}

std::string OXOvrixSDK::cacheDirectoryPath() {
    const std::string caches = firstUserDirectory(NSCachesDirectory);
    const std::string path = appendPathComponent(caches, kSDKDirectoryName);
    return ensureDirectory(path, NSDictionary()) ? path : caches;
}

void OXOvrixSDK::deleteRootCacheDirectory() {
    // Where the SDK's folder cannot be made, temporaryDirectoryPath answers the temporary folder
    // itself, whose other contents are not the SDK's: then there is nothing to remove.
    const std::optional<std::string> path = sdkTemporaryDirectory(NSTemporaryDirectory());
    if (!path) {
        return;
    }
    const std::shared_ptr<NSFileManager> fileManager = NSFileManager::defaultManager();
    // A folder that cannot be deleted is left in place, with no log line.
    if (!fileManager->isDeletableFileAtPath(*path)) {
        return;
    }
    NSError error;
    // A failed removal is only logged; the caller gets no result.
    if (!fileManager->removeItemAtPath(*path, &error)) {
        NSLog("Error removing file at path: %s", error.localizedDescription().c_str());
    }
}

std::shared_ptr<OXACSGCDQueueManager> OXOvrixSDK::gcdQueueManager() const {
    std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    return _gcdQueueManager;
}

void OXOvrixSDK::setGcdQueueManager(std::shared_ptr<OXACSGCDQueueManager> gcdQueueManager) {
    std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    // swap leaves the previous manager in the parameter, so it is released when the parameter is
    // destroyed, not inside the assignment.
    _gcdQueueManager.swap(gcdQueueManager);
}

std::shared_ptr<OXFiOSDeviceInfo> OXOvrixSDK::deviceInfo() const {
    std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    return _deviceInfo;
}

void OXOvrixSDK::setDeviceInfo(std::shared_ptr<OXFiOSDeviceInfo> deviceInfo) {
    std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    _deviceInfo.swap(deviceInfo);
}

UIInterfaceOrientation OXOvrixSDK::interfaceOrientation() const {
    std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    return _interfaceOrientation;
}

void OXOvrixSDK::setInterfaceOrientation(UIInterfaceOrientation interfaceOrientation) {
    std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    _interfaceOrientation = interfaceOrientation;
}

void OXOvrixSDK::setInitialInterfaceOrientation(UIInterfaceOrientation interfaceOrientation) {
    // Only stores the value under the same lock; it does nothing more.
    setInterfaceOrientation(interfaceOrientation);
}

UIInterfaceOrientation OXOvrixSDK::orientationByTransforming(CGAffineTransform transform) {
    // For a pure rotation by θ, a = cos θ and b = sin θ, so atan2 gives θ in [−π, π] and this
    // ratio lies in [−2, 2]. A 90° rotation (a = 0, b = 1) gives 1.0.
    const double quarterTurns = std::atan2(transform.b, transform.a) / kQuarterTurn;
    // lround rounds halves away from zero: 0.5 gives 1 and −1.5 gives −2. A NaN entry makes the
    // ratio NaN, which gives 0 turns.
    const long turns = std::isfinite(quarterTurns) ? std::lround(quarterTurns) : 0;
    // The lock covers the whole read-modify-write, so a concurrent setter cannot slip in between
    // the steps.
    std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    // At most two steps. For example, turns = −2 from Portrait goes to LandscapeLeft and then to
    // PortraitUpsideDown.
    for (long step = 0; step < std::labs(turns); ++step) {
        _interfaceOrientation = quarterTurn(_interfaceOrientation, turns > 0);
    }
    return _interfaceOrientation;
}
