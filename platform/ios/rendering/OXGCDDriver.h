#pragma once

// The render loop on a thread of its own: the driver's render thread runs a run loop with a display
// link, and each tick posts one frame onto the serial render queue (inside the render group) while
// no frame is in flight; a tick that finds one in flight, or a target not yet initialised, is
// dropped and counted. Before the first frame, each tick posts an initialisation attempt, which
// asks the main queue for a new layout of the current layer while the target is not usable.
//
// The flags and the counter are atomic; the layers are under the driver's lock. The render thread
// holds the driver weakly, so a released driver stops it. The initialisation and frame blocks are
// made once, at the first start, and posted as they are (a warm frame allocates nothing); the
// frame's display link goes along in a field of its own. Pause and teardown must not be called on
// the render queue (NSInternalInconsistencyException there: the wait could never end).

#include "platform/compat/dispatch/group.h"
#include "platform/compat/dispatch/queue.h"
#include "platform/compat/dispatch/semaphore.h"
#include "platform/ios/rendering/OXDriver.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class NSRunLoop;
class NSThread;

class OXGCDDriver : public OXDriver {
public:
    // initWithGCDQueue:renderTarget:maximumFrameRate: (a serial queue).
    OXGCDDriver(dispatch_queue_t queue, std::shared_ptr<OXRenderTarget> renderTarget, int64_t maximumFrameRate);
    ~OXGCDDriver() override;

    // Starts the render thread unless rendering already; a start while rendering only replaces
    // the blocks and the frame rate.
    void startRenderingWithTargetFrameRate(int64_t targetFrameRate, InitBlock initBlock, RenderBlock renderBlock,
                                           FinishBlock finishBlock) override;
    // Stops the render thread, runs the finish block and waits until the render queue has run
    // everything the driver posted; then clears the target and forwards the flag to it.
    void pauseRendering(bool pause) override;
    // While rendering, hands the layer to the target on the render queue; otherwise keeps it for
    // the next start.
    void setLayer(std::shared_ptr<CALayer> layer) override;
    // A pause with NO while rendering.
    void teardown();

    bool running() const { return _running; }
    bool rendering() const { return _rendering; }
    bool isInitialized() const { return _isInitialized; }
    uint64_t frameDropCounter() const { return _frameDropCounter; }
    std::shared_ptr<NSThread> renderThread() const;
    std::shared_ptr<NSRunLoop> renderRunLoop() const;
    std::shared_ptr<CALayer> temporaryLayer() const;
    const dispatch_queue_t& renderQueue() const { return _renderQueue; }
    const dispatch_group_t& renderGroup() const { return _renderGroup; }
    const dispatch_semaphore_t& renderSemaphore() const { return _renderSemaphore; }

private:
    struct RenderThreadState;

    static void renderThreadMainLoop(const std::weak_ptr<OXGCDDriver>& weakDriver,
                                     const std::shared_ptr<RenderThreadState>& state);
    // Under the driver's lock, before the first render thread starts.
    void makeRenderQueueBlocks();
    void initRenderFrame();
    void triggerRenderFrame(const std::shared_ptr<CADisplayLink>& displayLink);
    void finishRenderFrame();
    void postLayer(std::shared_ptr<CALayer> layer);
    // The bodies of the blocks posted to the render queue.
    void attemptInitialization();
    // Renders a frame of _frameDisplayLink.
    void renderFrame();
    void finish();
    void applyLayer(const std::shared_ptr<CALayer>& layer);
    // Ends the render thread; waits for it unless called on it.
    void stopRenderThread();
    // The target's side of a pause: clear it and forward the flag, its basis current meanwhile.
    void clearAndPauseTarget(bool pause);

    std::atomic<bool> _running{false};
    std::atomic<bool> _rendering{false};
    std::atomic<bool> _isInitialized{false};
    std::atomic<uint64_t> _frameDropCounter{0};
    // Under the driver's lock.
    std::shared_ptr<RenderThreadState> _threadState;
    std::shared_ptr<NSThread> _renderThread;
    std::shared_ptr<CALayer> _temporaryLayer;
    // Made at the first start, read-only after.
    ovrix::compat::SharedBlock _initializationBlock;
    ovrix::compat::SharedBlock _frameBlock;
    // The render thread's link, set before it posts a frame and read by the frame. Under its own
    // mutex: a pause may let a tick post a frame while another is still queued.
    std::mutex _frameDisplayLinkMutex;
    std::shared_ptr<CADisplayLink> _frameDisplayLink;
    const dispatch_queue_t _renderQueue;
    const dispatch_group_t _renderGroup;
    const dispatch_semaphore_t _renderSemaphore;
};
