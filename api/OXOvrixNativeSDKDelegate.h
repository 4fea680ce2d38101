#pragma once

// What an app that builds an SDK object may hand it as its delegate. The SDK object keeps the
// delegate weakly and sends it nothing; the protocol exists so that an app can declare itself
// the SDK's delegate and later versions can add optional messages.

#include "platform/compat/foundation/NSObject.h"

class OXOvrixNativeSDKDelegate : public virtual NSObject {};
