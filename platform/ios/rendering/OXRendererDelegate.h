#pragma once

// Hears the frames of a renderer (on its render queue) and the images taken of them (on the main
// queue).

#include "platform/compat/foundation/NSObject.h"

#include <memory>

class OXRenderer;
class UIImage;

class OXRendererDelegate : public virtual NSObject {
public:
    virtual void rendererWillRenderNewFrameAtTime(OXRenderer* renderer, double time, double duration) = 0;
    virtual void rendererDidRenderFrame(OXRenderer* renderer) = 0;
    virtual void rendererDidGenerateImageFromFrame(OXRenderer* renderer, std::shared_ptr<UIImage> image) = 0;
};
