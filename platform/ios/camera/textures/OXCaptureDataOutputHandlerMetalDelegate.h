#pragma once

#include "platform/compat/foundation/NSObject.h"
#include "platform/compat/metal/MTLDevice.h"
#include "platform/compat/metal/MTLTexture.h"

#include <cstdint>
#include <functional>
#include <memory>

class OXCaptureDataOutputHandler;

// The block the Metal data output handler calls with each sample's frame id and its luma (R8) and
// half-size chroma (RG8) textures.
using OXCaptureDataOutputHandlerMetalBlock =
    std::function<void(std::int64_t frameId, const std::shared_ptr<MTLTexture>& lumaTexture,
                       const std::shared_ptr<MTLTexture>& chromaTexture)>;

// What the Metal data output handler asks of its owner: the device its textures are made on and
// the block that takes each sample's textures.
class OXCaptureDataOutputHandlerMetalDelegate : public virtual NSObject {
public:
    virtual std::shared_ptr<MTLDevice> metalDeviceForCaptureDataOutputHandler(OXCaptureDataOutputHandler* handler) = 0;
    virtual OXCaptureDataOutputHandlerMetalBlock metalCaptureDataOutputHandlerForCaptureDataOutputHandler(
        OXCaptureDataOutputHandler* handler) = 0;
};
