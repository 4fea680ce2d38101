#pragma once

// The error domains and codes of Foundation's own operations that the platform layer meets:
// those of the file manager and of JSON reading, and the POSIX domain of the system error
// underneath.

#include "platform/compat/foundation/NSObjCRuntime.h"

inline constexpr char NSCocoaErrorDomain[] = "NSCocoaErrorDomain";
inline constexpr char NSPOSIXErrorDomain[] = "NSPOSIXErrorDomain";
// The user-info key of the path an error of the file manager is about.
inline constexpr char NSFilePathErrorKey[] = "NSFilePath";

enum : NSInteger {
    NSFileNoSuchFileError = 4,
    NSFileWriteUnknownError = 512,
    NSFileWriteNoPermissionError = 513,
    NSFileWriteFileExistsError = 516,
    // Data that is not in the format asked for (JSON that does not parse).
    NSPropertyListReadCorruptError = 3840,
};
