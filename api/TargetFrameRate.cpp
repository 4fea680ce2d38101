/*
 * Derives a frames-per-second target from a frame duration, or a device default when the duration
 * gives no rate.
 */
#include "api/TargetFrameRate.h"

#include "platform/ios/OXFiOSDeviceInfo.h"

#include <cmath>

namespace ovrix::ios {

NSInteger resolveTargetFramesPerSecond(CMTime frameDuration) {
    if (frameDuration.timescale > 0 && frameDuration.value > 0) {
        // CMTimeMake(2, 59) gives 59 / 2 = 29.5, which llround takes to 30.
        return static_cast<NSInteger>(
            std::llround(static_cast<double>(frameDuration.timescale) / static_cast<double>(frameDuration.value)));
    }
    return OXFiOSDeviceInfo::is64BitDevice() ? 60 : 30;
}

}  // namespace ovrix::ios
