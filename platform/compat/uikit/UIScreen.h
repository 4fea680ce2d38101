#pragma once

// The device's screens. The stand-in has one main screen: 375 x 667 points at scale 2,
// refreshing 60 times a second, until a host or test scripts another size or no screen at all;
// a test that changes it resets it.

#include "platform/compat/coregraphics/CGGeometry.h"
#include "platform/compat/foundation/NSObjCRuntime.h"
#include "platform/compat/foundation/NSObject.h"
#include "platform/compat/quartzcore/CADisplayLink.h"

#include <memory>
#include <mutex>
#include <optional>

class UIScreen : public virtual NSObject {
public:
    // Nil while the script says there is no screen.
    static std::shared_ptr<UIScreen> mainScreen();

    CGRect bounds() const;
    CGFloat scale() const;
    CGFloat nativeScale() const;
    NSInteger maximumFramesPerSecond() const;

    // A display link for this screen's refreshes.
    std::shared_ptr<CADisplayLink> displayLinkWithTarget(CADisplayLink::Action action) const;

private:
    friend void setScreenValues(UIScreen& screen, CGRect bounds, CGFloat scale);

    mutable std::mutex _valuesMutex;
    CGRect _bounds = CGRectMake(0, 0, 375, 667);
    CGFloat _scale = 2;
};

namespace ovrix::compat {

// The main screen from now on has these bounds (points) and scale. Any thread.
void setMainScreen(CGRect bounds, CGFloat scale);
// No main screen from now on: mainScreen() answers nil.
void setMainScreen(std::nullopt_t);
// The main screen of the start: 375 x 667 points at scale 2.
void resetMainScreen();

}  // namespace ovrix::compat
