#pragma once

// How an app that runs its own motion manager would share its data with the SDK. The startup
// configuration carries one for the app; nothing in the SDK reads it yet, so it has no members.

#include "platform/compat/foundation/NSObject.h"

class OXExternalCMMotionManagerDataAccessMode : public virtual NSObject {};
