#pragma once

// The device the stand-ins describe at start: the host's machine name and processor type, iOS
// "12.0" (the process's version 12.0.0), every image source, no compass, no ARKit world tracking,
// a 375 x 667 point screen at scale 2. Tests that script another device call this when they end.

#include "platform/compat/arkit/ARKitRig.h"
#include "platform/compat/corelocation/CLLocationManager.h"
#include "platform/compat/foundation/NSProcessInfo.h"
#include "platform/compat/sys/sysctl.h"
#include "platform/compat/uikit/UIDevice.h"
#include "platform/compat/uikit/UIImagePickerController.h"
#include "platform/compat/uikit/UIScreen.h"

namespace ovrix::test {

inline void resetDeviceScripts() {
    compat::resetSysctlValues();
    compat::setSystemVersion("12.0");
    compat::setOperatingSystemVersion({12, 0, 0});
    for (const auto source : {UIImagePickerControllerSourceTypePhotoLibrary, UIImagePickerControllerSourceTypeCamera,
                              UIImagePickerControllerSourceTypeSavedPhotosAlbum}) {
        compat::setSourceTypeAvailable(source, true);
    }
    compat::setHeadingAvailable(false);
    compat::ARKitRig::shared().reset();
    compat::resetMainScreen();
}

}  // namespace ovrix::test
