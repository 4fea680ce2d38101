/*
 * Wraps the system calls for existence, directory creation and removal. Each failing errno goes
 * through fileFailure, which maps it to a Cocoa file code and keeps the raw errno as the
 * underlying POSIX error. fileFailure returns false, so `return ok || fileFailure(...)` both
 * reports and returns. Removal checks a process-wide scripted error, set by setItemRemovalError,
 * before it touches the file system.
 */
#include "platform/compat/foundation/NSFileManager.h"

#include "platform/compat/foundation/FoundationErrors.h"
#include "platform/compat/foundation/NSNumber.h"
#include "platform/compat/foundation/NSString_NSStringPathExtensions.h"
#include "platform/compat/posix/mkpath_np.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

// Zero means no scripted failure; the value is atomic, so setting it and reading it from different
// threads needs no lock.
std::atomic<int>& itemRemovalError() {
    static std::atomic<int> error{0};
    return error;
}

// Several errors share a code: ENOTDIR reads like EEXIST, and any errno not listed becomes
// NSFileWriteUnknownError.
NSInteger fileErrorCode(int systemError) {
    switch (systemError) {
    case ENOENT:
        return NSFileNoSuchFileError;
    case EACCES:
    case EPERM:
        return NSFileWriteNoPermissionError;
    case EEXIST:
    case ENOTDIR:
        return NSFileWriteFileExistsError;
    default:
        return NSFileWriteUnknownError;
    }
}

// Returns false every time, so a caller can put the failure at the tail of an || expression; with
// a null error it only returns.
bool fileFailure(NSError* error, const std::string& action, const std::string& path, int systemError) {
    if (error != nullptr) {
        *error = NSError(NSCocoaErrorDomain, fileErrorCode(systemError),
                         NSDictionary{
                             {NSLocalizedDescriptionKey,
                              std::string("Could not " + action + " \u201c" + path + "\u201d: " + std::strerror(systemError))},
                             {NSFilePathErrorKey, path},
                             {NSUnderlyingErrorKey, NSError(NSPOSIXErrorDomain, systemError)},
                         });
    }
    return false;
}

}  // namespace

std::shared_ptr<NSFileManager> NSFileManager::defaultManager() {
    // Allocated on the heap and never freed, so the manager is not destroyed during static
    // destruction.
    static const std::shared_ptr<NSFileManager>& manager =
        *new std::shared_ptr<NSFileManager>(std::make_shared<NSFileManager>());
    return manager;
}

bool NSFileManager::fileExistsAtPath(const std::string& path) const {
    return fileExistsAtPath(path, nullptr);
}

bool NSFileManager::fileExistsAtPath(const std::string& path, bool* isDirectory) const {
    struct stat status {};
    // stat follows symbolic links, so a link whose target is missing reports false.
    if (path.empty() || stat(path.c_str(), &status) != 0) {
        return false;
    }
    if (isDirectory != nullptr) {
        *isDirectory = S_ISDIR(status.st_mode);
    }
    return true;
}

bool NSFileManager::createDirectoryAtPath(const std::string& path, bool createIntermediates,
                                          const NSDictionary& attributes, NSError* error) const {
    mode_t mode = 0777;
    if (const NSNumber* permissions = attributes.objectOfTypeForKey<NSNumber>(NSFilePosixPermissions)) {
        // Keeps only the permission, setuid, setgid and sticky bits; mkdir still applies the
        // umask.
        mode = static_cast<mode_t>(permissions->unsignedIntValue() & 07777);
    }
    if (path.empty()) {
        return fileFailure(error, "create the directory", path, ENOENT);
    }
    if (createIntermediates) {
        // The return value is used as the system error, and 0 is success.
        const int failure = mkpath_np(path.c_str(), mode);
        return failure == 0 || fileFailure(error, "create the directory", path, failure);
    }
    return mkdir(path.c_str(), mode) == 0 || fileFailure(error, "create the directory", path, errno);
}

bool NSFileManager::isDeletableFileAtPath(const std::string& path) const {
    struct stat item {};
    // lstat and not stat: the item examined is the link itself, which is what removal deletes.
    if (path.empty() || lstat(path.c_str(), &item) != 0) {
        return false;
    }
    std::string parent = NSString_NSStringPathExtensions::stringByDeletingLastPathComponent(path);
    // A bare name has no parent component, so its folder is the current directory.
    if (parent.empty()) {
        parent = ".";
    }
    struct stat folder {};
    // Removing an entry needs write and search permission on its folder, not on the item.
    if (access(parent.c_str(), W_OK | X_OK) != 0 || stat(parent.c_str(), &folder) != 0) {
        return false;
    }
    // In a folder with the sticky bit (such as /tmp) only the owners may remove an item.
    const uid_t self = geteuid();
    return (folder.st_mode & S_ISVTX) == 0 || self == 0 || item.st_uid == self || folder.st_uid == self;
}

bool NSFileManager::removeItemAtPath(const std::string& path, NSError* error) const {
    struct stat item {};
    if (path.empty() || lstat(path.c_str(), &item) != 0) {
        return fileFailure(error, "remove", path, path.empty() ? ENOENT : errno);
    }
    // The lstat above runs first, so a scripted error fails only for items that exist, and nothing
    // is removed.
    if (const int scripted = itemRemovalError().load()) {
        return fileFailure(error, "remove", path, scripted);
    }
    std::error_code failure;
    // The error_code overload reports a failure through `failure` instead of throwing.
    std::filesystem::remove_all(path, failure);
    return !failure || fileFailure(error, "remove", path, failure.value());
}

namespace ovrix::compat {

int setItemRemovalError(int systemError) {
    // exchange hands back the previous error atomically, so a test can restore it.
    return itemRemovalError().exchange(systemError);
}

}  // namespace ovrix::compat
