/*
 * Keeps the app's state and status-bar orientation on one process-wide object, changed through
 * host scripts that post notifications on the default center. The order of store and post decides
 * what observers read. Becoming active stores first, so observers already see Active. Resigning
 * and turning post first, so observers still see the old values.
 */
#include "platform/compat/uikit/UIApplication.h"

#include "platform/compat/foundation/NSNotificationCenter.h"
#include "platform/compat/foundation/NSNumber.h"

void setApplicationValues(UIApplication& application, UIApplicationState state, UIInterfaceOrientation orientation) {
    // These are two separate atomic stores: a reader on another thread may see the new state
    // before the new orientation.
    application._state = state;
    application._orientation = orientation;
}

std::shared_ptr<UIApplication> UIApplication::sharedApplication() {
    // Heap-allocated and never destroyed, so the same object answers for the whole process.
    static const std::shared_ptr<UIApplication>& application =
        *new std::shared_ptr<UIApplication>(std::make_shared<UIApplication>());
    return application;
}

namespace ovrix::compat {

void applicationDidBecomeActive() {
    const std::shared_ptr<UIApplication> application = UIApplication::sharedApplication();
    setApplicationValues(*application, UIApplicationStateActive, application->statusBarOrientation());
    NSNotificationCenter::defaultCenter()->postNotificationName(UIApplicationDidBecomeActiveNotification, application);
}

void applicationWillResignActive() {
    const std::shared_ptr<UIApplication> application = UIApplication::sharedApplication();
    NSNotificationCenter::defaultCenter()->postNotificationName(UIApplicationWillResignActiveNotification, application);
    setApplicationValues(*application, UIApplicationStateInactive, application->statusBarOrientation());
}

void changeStatusBarOrientation(UIInterfaceOrientation orientation) {
    const std::shared_ptr<UIApplication> application = UIApplication::sharedApplication();
    NSNotificationCenter::defaultCenter()->postNotificationName(
        UIApplicationWillChangeStatusBarOrientationNotification, application,
        NSDictionary{{UIApplicationStatusBarOrientationUserInfoKey, NSNumber(static_cast<long>(orientation))}});
    setApplicationValues(*application, application->applicationState(), orientation);
}

void resetApplication() {
    // Posts nothing.
    setApplicationValues(*UIApplication::sharedApplication(), UIApplicationStateActive, UIInterfaceOrientationPortrait);
}

}  // namespace ovrix::compat
