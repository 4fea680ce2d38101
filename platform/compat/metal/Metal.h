#pragma once

// The Metal types the SDK hands around (the framework's umbrella header).

#include "platform/compat/metal/MTLBuffer.h"
#include "platform/compat/metal/MTLCommandBuffer.h"
#include "platform/compat/metal/MTLCommandQueue.h"
#include "platform/compat/metal/MTLDevice.h"
#include "platform/compat/metal/MTLLibrary.h"
#include "platform/compat/metal/MTLPixelFormat.h"
#include "platform/compat/metal/MTLRenderCommandEncoder.h"
#include "platform/compat/metal/MTLRenderPipeline.h"
#include "platform/compat/metal/MTLTexture.h"
#include "platform/compat/metal/MTLTextureDescriptor.h"
#include "platform/compat/metal/MTLTypes.h"
