/*
 * Stateless: one switch maps each app interface orientation to the hardware picture's rotation in
 * degrees.
 */
#include "platform/ios/OXOvrixLayoutManager.h"

NSInteger OXOvrixLayoutManager::hardwareInterfaceOrientationForClientInterfaceOrientation(
    UIInterfaceOrientation orientation) {
    switch (orientation) {
    case UIInterfaceOrientationPortraitUpsideDown:
        return 180;
    case UIInterfaceOrientationLandscapeRight:
        return -90;
    case UIInterfaceOrientationLandscapeLeft:
        return 90;
    default:
        return 0;
    }
}
