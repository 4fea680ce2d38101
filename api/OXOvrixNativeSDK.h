#pragma once

// The SDK object an app builds and starts. Rendering delegates receive it as the sender of their
// messages (nil once it is gone); its construction, start and stop are declared with the object
// that owns the manager.

#include "platform/compat/foundation/NSObject.h"

class OXOvrixNativeSDK : public virtual NSObject {};
