#pragma once

// The Metal types the SDK hands around (the framework's umbrella header).

#include "platform/compat/metal/MTLCommandQueue.h"
#include "platform/compat/metal/MTLDevice.h"
#include "platform/compat/metal/MTLPixelFormat.h"
#include "platform/compat/metal/MTLRenderCommandEncoder.h"
