#pragma once

// The app object: whether the app is active, the status bar's orientation and the notifications
// the app object posts when they change. Here a host or test changes them through the scripts
// below, which post the notifications on the default center from the calling thread (the main
// thread on the device); a test that changes them resets them.

#include "platform/compat/foundation/NSObjCRuntime.h"
#include "platform/compat/foundation/NSObject.h"

#include <atomic>
#include <memory>

enum UIApplicationState : NSInteger {
    UIApplicationStateActive = 0,
    UIApplicationStateInactive = 1,
    UIApplicationStateBackground = 2,
};

enum UIInterfaceOrientation : NSInteger {
    UIInterfaceOrientationUnknown = 0,
    UIInterfaceOrientationPortrait = 1,
    UIInterfaceOrientationPortraitUpsideDown = 2,
    UIInterfaceOrientationLandscapeLeft = 4,
    UIInterfaceOrientationLandscapeRight = 3,
};

inline constexpr char UIApplicationDidBecomeActiveNotification[] = "UIApplicationDidBecomeActiveNotification";
inline constexpr char UIApplicationWillResignActiveNotification[] = "UIApplicationWillResignActiveNotification";
inline constexpr char UIApplicationWillChangeStatusBarOrientationNotification[] =
    "UIApplicationWillChangeStatusBarOrientationNotification";
// The user-info key of the new orientation (an NSNumber) in the notification above.
inline constexpr char UIApplicationStatusBarOrientationUserInfoKey[] = "UIApplicationStatusBarOrientationUserInfoKey";

class UIApplication : public virtual NSObject {
public:
    static std::shared_ptr<UIApplication> sharedApplication();

    UIApplicationState applicationState() const { return _state; }
    UIInterfaceOrientation statusBarOrientation() const { return _orientation; }

private:
    friend void setApplicationValues(UIApplication& application, UIApplicationState state,
                                     UIInterfaceOrientation orientation);

    std::atomic<UIApplicationState> _state{UIApplicationStateActive};
    std::atomic<UIInterfaceOrientation> _orientation{UIInterfaceOrientationPortrait};
};

namespace ovrix::compat {

// Becomes active, then posts UIApplicationDidBecomeActiveNotification.
void applicationDidBecomeActive();
// Posts UIApplicationWillResignActiveNotification, then becomes inactive.
void applicationWillResignActive();
// Posts UIApplicationWillChangeStatusBarOrientationNotification with the new orientation, then
// takes it.
void changeStatusBarOrientation(UIInterfaceOrientation orientation);
// Active, portrait, without notifications: the state at start.
void resetApplication();

}  // namespace ovrix::compat
