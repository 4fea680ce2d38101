#pragma once

// The device's screens. The stand-in has one main screen: 375 x 667 points at scale 2,
// refreshing 60 times a second.

#include "platform/compat/coregraphics/CGGeometry.h"
#include "platform/compat/foundation/NSObjCRuntime.h"
#include "platform/compat/foundation/NSObject.h"
#include "platform/compat/quartzcore/CADisplayLink.h"

#include <memory>

class UIScreen : public virtual NSObject {
public:
    static std::shared_ptr<UIScreen> mainScreen();

    CGRect bounds() const;
    CGFloat scale() const;
    CGFloat nativeScale() const;
    NSInteger maximumFramesPerSecond() const;

    // A display link for this screen's refreshes.
    std::shared_ptr<CADisplayLink> displayLinkWithTarget(CADisplayLink::Action action) const;
};
