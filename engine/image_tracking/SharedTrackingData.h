#pragma once

#include "common/core/Rectangle.h"
#include "engine/foundation/Image.h"

namespace keldra {

// What the trackers of one processed frame tell the recogniser: a mask of the image parts they
// already follow (bytes of 32 where a tracker has points) and the region that covers them. The
// engine service sizes the mask, clears it to 0 and sets the region to the empty rectangle
// (frame width, frame height, -frame width, -frame height) at each processed frame; the trackers
// then mark their parts.
//
// One instance per process, created empty on first use. No lock: it is written and read on the
// engine's processing thread only.
class SharedTrackingData {
public:
    static SharedTrackingData& get_instance();

    SharedTrackingData(const SharedTrackingData&) = delete;
    SharedTrackingData& operator=(const SharedTrackingData&) = delete;

    Image<unsigned char> mask;
    ovrix::sdk::Rectangle<int> region;

private:
    SharedTrackingData() = default;
};

}  // namespace keldra
