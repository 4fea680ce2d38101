#pragma once

#include "platform/compat/coremedia/CMTime.h"
#include "platform/compat/foundation/NSObjCRuntime.h"

namespace ovrix::ios {

// Frames per second for a frame duration (CMTimeMake(1, n) for n per second): the nearest whole
// number to timescale / value. A duration that is no rate (timescale 0, as kCMTimePositiveInfinity
// has, or a value or timescale not above 0) means automatic: 60 on a 64-bit device, 30 on others.
NSInteger resolveTargetFramesPerSecond(CMTime frameDuration);

}  // namespace ovrix::ios
