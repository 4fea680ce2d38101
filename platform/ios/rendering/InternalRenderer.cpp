/*
 * Implements the shared render loop. The constructor makes the render queue, the GCD driver capped
 * at the maximum frame rate and the OXRenderer over the target. Start asks that OXRenderer to
 * begin at the preferred rate with a frame block that calls renderFrame only while resumed.
 * Suspend, stop and a rate change pause the loop and start it again through the same OXRenderer.
 */
#include "platform/ios/rendering/InternalRenderer.h"

#include "platform/compat/foundation/NSError.h"
#include "platform/compat/quartzcore/CADisplayLink.h"
#include "platform/ios/AppleSystemResourceManager.h"
#include "platform/ios/TypeConverter.h"
#include "platform/ios/rendering/OXGCDDriver.h"
#include "platform/ios/rendering/OXRenderTarget.h"
#include "platform/ios/rendering/OXRenderer.h"
#include "sdk/runtime/platform/OvrixPlatformComponent.h"
#include "sdk/runtime/platform/PlatformRuntimeModule.h"

#include <utility>

namespace ovrix::apple {

InternalRenderer::InternalRenderer(sdk::OvrixPlatformComponent& component, AppleSystemResourceManager& manager,
                                   std::shared_ptr<OXRenderTarget> renderTarget)
    : _component(component) {
    dispatch_queue_t renderQueue =
        manager.getGCDQueueManager()->createQueueWithIdentifier(OXGCDQueueIdentifier_RenderQueueIdentifier);
    _driver = std::make_shared<OXGCDDriver>(renderQueue, renderTarget, kMaximumFrameRate);
    _renderer = std::make_shared<OXRenderer>(_driver, std::move(renderTarget));
}

InternalRenderer::~InternalRenderer() = default;

sdk::CallStatus InternalRenderer::start() {
    NSError error;
    const bool started = _renderer->startRenderingWithTargetFrameRate(
        _preferredFramesPerSecond.load(), nullptr,
        [this](const std::shared_ptr<CADisplayLink>& displayLink) {
            // Read on the render queue every frame, so a suspend takes effect from the next frame
            // without tearing the loop down; a null display link skips the frame.
            if (_resumed.load() && displayLink) {
                renderFrame(*displayLink);
            }
        },
        nullptr, &error);
    // Stored whatever the outcome, so a failed start leaves the loop marked as not started.
    _started.store(started);
    if (!started) {
        return sdk::CallStatus::Failure(TypeConverter::errorFromNativeError(error));
    }
    return sdk::CallStatus::Success();
}

void InternalRenderer::suspend() {
    _renderer->pauseRendering(true);
    _resumed.store(false);
}

void InternalRenderer::stop() {
    _renderer->pauseRendering(false);
    _started.store(false);
}

void InternalRenderer::setPreferredFramesPerSecond(unsigned framesPerSecond) {
    // The rate the loop runs at already: a restart would gain nothing and lose the frames until
    // the view hands its layer over again.
    if (_preferredFramesPerSecond.exchange(framesPerSecond) == framesPerSecond || !_started.load()) {
        return;
    }
    // Read before suspend clears it. For example, a started, resumed loop going from 30 to 60 is
    // suspended, stopped, started at 60 and resumed, while a suspended loop stays suspended.
    const bool wasResumed = _resumed.load();
    suspend();
    stop();
    // The status of this start is dropped; if it fails, the loop stays marked as not started.
    start();
    if (wasResumed) {
        resume();
    }
}

void InternalRenderer::updateCore() {
    if (sdk::PlatformRuntimeModule* runtime = _component.getPlatformRuntimeModule()) {
        runtime->update();
    }
}

void InternalRenderer::drawCore() {
    if (sdk::PlatformRuntimeModule* runtime = _component.getPlatformRuntimeModule()) {
        runtime->draw();
    }
}

}  // namespace ovrix::apple
