#pragma once

// Where the app's files go. On the device every app has its own folders; here they follow the
// user's environment: the temporary folder is $TMPDIR (the system's /tmp when it is unset or
// empty), the home folder $HOME (the account's home when it is unset or empty).

#include "platform/compat/foundation/NSArray.h"
#include "platform/compat/foundation/NSObjCRuntime.h"

#include <string>

enum NSSearchPathDirectory : NSUInteger {
    NSDocumentDirectory = 9,
    NSCachesDirectory = 13,
};

enum NSSearchPathDomainMask : NSUInteger {
    NSUserDomainMask = 1,
};

// The temporary folder, always with a trailing "/".
std::string NSTemporaryDirectory();

// The folders of `directory` in `domainMask`, as strings: the user's documents are
// "~/Documents", the user's caches "~/Library/Caches", with "~" replaced by the home folder when
// `expandTilde` is YES. Other directories and domains give an empty array.
NSArray NSSearchPathForDirectoriesInDomains(NSSearchPathDirectory directory, NSSearchPathDomainMask domainMask,
                                            bool expandTilde);
