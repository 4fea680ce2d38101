#pragma once

// What a render loop driver draws into: a graphics basis (a context or a device) made current on
// the thread that draws, a drawing surface built on a layer, and one frame bracketed by begin,
// end and present. The driver calls these on its render queue, except setupBasis (the caller of
// the driver's start) and the clear and pause of a driver's pause (its caller, once the render
// queue has drained).

#include "platform/compat/foundation/NSObject.h"

#include <functional>
#include <memory>

class CALayer;
class UIImage;

class OXRenderTarget : public virtual NSObject {
public:
    // Makes the basis if there is none.
    virtual void setupBasis() = 0;
    // Attaches the drawing surface; usable only with a basis, a layer of positive size and a
    // surface that could be built.
    virtual void setLayer(std::shared_ptr<CALayer> layer) = 0;
    // Builds the drawing resources for `layer`; whether the target is usable.
    virtual bool setup(std::shared_ptr<CALayer> layer) = 0;
    virtual void begin() = 0;
    virtual void end() = 0;
    // Shows the frame.
    virtual void present() = 0;
    // Releases the drawing resources; the target is then not usable.
    virtual void clear() = 0;
    // Makes the basis current on the calling thread, and releases it.
    virtual void enableBasis() = 0;
    virtual void disableBasis() = 0;
    // YES suspends (resources kept); NO stops (the basis is released).
    virtual void pauseRendering(bool pause) = 0;
    // One handler for an image of the next presented frame; a later one replaces it.
    virtual void captureImage(std::function<void(std::shared_ptr<UIImage>)> handler) = 0;
    virtual bool isUsable() = 0;
    virtual void setIsUsable(bool usable) = 0;
};
