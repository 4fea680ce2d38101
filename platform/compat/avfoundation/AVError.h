#pragma once

// The media framework's error domain and the codes the platform layer tells apart.

#include "platform/compat/foundation/NSObjCRuntime.h"

inline constexpr char AVFoundationErrorDomain[] = "AVFoundationErrorDomain";

enum : NSInteger {
    AVErrorUnknown = -11800,
    AVErrorFileFormatNotRecognized = -11828,
};
