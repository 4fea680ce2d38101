#pragma once

// The file system operations the platform layer uses: existence, directory creation, and
// removal of a file or a directory with everything in it (symbolic links are removed, never
// followed). Failures fill the optional NSError with a domain of NSCocoaErrorDomain, a code of
// FoundationErrors.h, the path under NSFilePathErrorKey and the system error under
// NSUnderlyingErrorKey (NSPOSIXErrorDomain).

#include "platform/compat/foundation/NSDictionary.h"
#include "platform/compat/foundation/NSError.h"
#include "platform/compat/foundation/NSObject.h"

#include <memory>
#include <string>

// The attribute key of the permission bits (an NSNumber) of an item to create.
inline constexpr char NSFilePosixPermissions[] = "NSFilePosixPermissions";

class NSFileManager : public virtual NSObject {
public:
    static std::shared_ptr<NSFileManager> defaultManager();

    // Whether something exists at `path`, following symbolic links.
    bool fileExistsAtPath(const std::string& path) const;
    // The same, and whether it is a directory (when `isDirectory` is given).
    bool fileExistsAtPath(const std::string& path, bool* isDirectory) const;

    // Creates the directory, with its missing parents when `createIntermediates` is YES (then an
    // existing directory is success). `attributes` may give NSFilePosixPermissions (otherwise
    // 0777 less the process's umask).
    bool createDirectoryAtPath(const std::string& path, bool createIntermediates, const NSDictionary& attributes,
                               NSError* error = nullptr) const;

    // Whether the item at `path` exists and this process may remove it from its directory.
    bool isDeletableFileAtPath(const std::string& path) const;
    // Removes the item at `path`, a directory with everything in it.
    bool removeItemAtPath(const std::string& path, NSError* error = nullptr) const;
};

namespace ovrix::compat {

// From now on every removal of an existing item fails with the system error `systemError`
// (such as EBUSY) and removes nothing, as when the system refuses it; 0 lets removals work
// again. Returns the error it replaces. For the failures a test cannot cause otherwise (a
// process with every permission removes anything).
int setItemRemovalError(int systemError);

}  // namespace ovrix::compat
