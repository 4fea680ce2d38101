#pragma once

// The app's handlers that an internal Metal rendering system calls every frame of its own render
// loop: an update after the core's update, and a draw after the core's draw with the frame's
// render command encoder.

#include <functional>
#include <memory>

class MTLRenderCommandEncoder;

namespace ovrix::sdk {

class InternalMetalRenderingDataSource {
public:
    virtual ~InternalMetalRenderingDataSource() = default;
    virtual std::function<void()> getInternalUpdateHandler() = 0;
    virtual std::function<void(std::shared_ptr<MTLRenderCommandEncoder>)> getInternalDrawHandler() = 0;
};

}  // namespace ovrix::sdk
