#pragma once

#include "platform/compat/foundation/NSObject.h"

// A camera image kept by the camera-frame storage: one luma and one chroma texture of a graphics
// API. The protocol asks for nothing; the storage's frames implement it.
class OXCameraFrame : public virtual NSObject {};
