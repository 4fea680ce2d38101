/*
 * Checks for Metal support by asking for the system's default device.
 */
#include "platform/ios/rendering/MetalRenderingSystem.h"

#include "platform/compat/metal/MTLDevice.h"

namespace ovrix::sdk {

bool MetalRenderingSystem::isAvailable() { return MTLCreateSystemDefaultDevice() != nullptr; }

}  // namespace ovrix::sdk
