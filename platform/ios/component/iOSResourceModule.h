#pragma once

// The iOS resource module. The component keeps one but never hands it to the core, whose
// resource handling therefore takes the generic road on iOS.

#include "sdk/runtime/platform/PlatformResourceModule.h"

namespace ovrix::ios {

class iOSResourceModule : public ovrix::sdk::PlatformResourceModule {};

}  // namespace ovrix::ios
