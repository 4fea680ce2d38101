#pragma once

// The system's picker of photos and camera images, for the one question the platform layer asks
// of it: which sources the device has. Every source is available until a host or test scripts
// otherwise; a test that changes one puts back what it found.

#include "platform/compat/foundation/NSObjCRuntime.h"
#include "platform/compat/foundation/NSObject.h"

enum UIImagePickerControllerSourceType : NSInteger {
    UIImagePickerControllerSourceTypePhotoLibrary = 0,
    UIImagePickerControllerSourceTypeCamera = 1,
    UIImagePickerControllerSourceTypeSavedPhotosAlbum = 2,
};

class UIImagePickerController : public virtual NSObject {
public:
    // NO for a value that names no source. Any thread.
    static bool isSourceTypeAvailable(UIImagePickerControllerSourceType sourceType);
};

namespace ovrix::compat {

// Sets whether `sourceType` is available; returns whether it was. A value that names no source
// is ignored (NO).
bool setSourceTypeAvailable(UIImagePickerControllerSourceType sourceType, bool available);

}  // namespace ovrix::compat
