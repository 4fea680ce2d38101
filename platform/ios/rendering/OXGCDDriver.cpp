/*
 * Runs the render loop across a render thread that owns the display link, the serial render queue
 * that runs frames, initialisation attempts, layer changes and the finish inside the render group,
 * and the caller's thread that starts and pauses. _rendering gates a whole run, _isInitialized
 * gates frames, and _running marks one frame in flight from the tick that posts it until
 * renderFrame ends. A pause moves the run's RenderThreadState out, stops the thread, queues the
 * finish and waits for the group to drain before clearing the target.
 */
#include "platform/ios/rendering/OXGCDDriver.h"

#include "platform/compat/foundation/NSException.h"
#include "platform/compat/foundation/NSRunLoop.h"
#include "platform/compat/foundation/NSThread.h"
#include "platform/compat/foundation/message.h"
#include "platform/compat/quartzcore/CADisplayLink.h"
#include "platform/compat/quartzcore/CALayer.h"
#include "platform/compat/uikit/UIScreen.h"
#include "platform/ios/rendering/OXDriverDelegate.h"
#include "platform/ios/rendering/OXRenderTarget.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace {

// How long the render thread's run loop runs before it looks again whether it should end: a stop
// that comes while the loop is between two runs would otherwise be lost.
constexpr std::chrono::milliseconds kRunLoopSlice{50};

// One second, given in nanoseconds for dispatch_time.
constexpr int64_t kGroupWaitNanoseconds = 1000000000;

}  // namespace

// Each start makes its own, and the thread keeps it alive through its capture, so an ending thread
// never shares a stop flag with the next run's thread.
struct OXGCDDriver::RenderThreadState {
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable endedChanged;
    // Under the mutex.
    bool ended = false;
    std::thread::id threadId;
    std::shared_ptr<NSRunLoop> runLoop;
};

OXGCDDriver::OXGCDDriver(dispatch_queue_t queue, std::shared_ptr<OXRenderTarget> renderTarget,
                         int64_t maximumFrameRate)
    : OXDriver(std::move(renderTarget), maximumFrameRate),
      _renderQueue(std::move(queue)),
      _renderGroup(dispatch_group_create()),
      _renderSemaphore(dispatch_semaphore_create(0)) {
    if (!_renderQueue) {
        NSException::raise(NSInvalidArgumentException, "OXGCDDriver needs a render queue");
    }
}

OXGCDDriver::~OXGCDDriver() {
    // No block of the render queue can reach a driver that is being destroyed (they hold it
    // weakly), and none runs now unless this is its end; so the finish runs here, not posted.
    if (_rendering.exchange(false)) {
        _running = false;
        _isInitialized = false;
        stopRenderThread();
        finish();
        clearAndPauseTarget(false);
    }
}

void OXGCDDriver::startRenderingWithTargetFrameRate(int64_t targetFrameRate, InitBlock initBlock,
                                                    RenderBlock renderBlock, FinishBlock finishBlock) {
    OXDriver::startRenderingWithTargetFrameRate(targetFrameRate, std::move(initBlock), std::move(renderBlock),
                                                std::move(finishBlock));
    bool wasRendering = false;
    // Only the call that moves _rendering from false to true goes on; on a second start the
    // compare fails, so only the base class's new blocks and rate take effect.
    if (!_rendering.compare_exchange_strong(wasRendering, true)) {
        return;
    }
    auto state = std::make_shared<RenderThreadState>();
    std::shared_ptr<CALayer> temporaryLayer;
    {
        std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
        // Read under the lock; because _rendering is already true, the setLayer below posts it to
        // the render queue rather than storing it again.
        temporaryLayer = _temporaryLayer;
        _threadState = state;
        // Returns at once after the first start, so the same blocks serve every later run.
        makeRenderQueueBlocks();
    }
    // Posted before the thread starts, so the first initialisation attempt already sees it.
    if (temporaryLayer) {
        setLayer(std::move(temporaryLayer));
    }
    std::weak_ptr<OXGCDDriver> weakDriver = weakSelf<OXGCDDriver>();
    // The thread gets the driver weakly and the state strongly, so the state outlives the driver's
    // own reference to it.
    auto thread = NSThread::initWithBlock([weakDriver, state] { renderThreadMainLoop(weakDriver, state); });
    {
        std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
        _renderThread = thread;
    }
    thread->start();
}

void OXGCDDriver::pauseRendering(bool pause) {
    if (ovrix::compat::isCurrentQueue(_renderQueue)) {
        NSException::raise(NSInternalInconsistencyException,
                           "OXGCDDriver: pause on the render queue would wait for itself");
    }
    if (_rendering.exchange(false)) {
        // Clearing _isInitialized makes the next start post initialisation again before any frame.
        _running = false;
        _isInitialized = false;
        // The thread is stopped before the finish is queued, so the finish sits behind every frame
        // a tick has already posted on the serial queue.
        stopRenderThread();
        finishRenderFrame();
        // The timed wait may return with work still in the group; the notify signals the semaphore
        // only once the group is empty, and the wait below blocks until then.
        dispatch_group_wait(_renderGroup, dispatch_time(DISPATCH_TIME_NOW, kGroupWaitNanoseconds));
        dispatch_semaphore_t semaphore = _renderSemaphore;
        dispatch_group_notify(_renderGroup, dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0),
                              [semaphore] { dispatch_semaphore_signal(semaphore); });
        dispatch_semaphore_wait(_renderSemaphore, DISPATCH_TIME_FOREVER);
        // No frame is left to read it.
        std::lock_guard<std::mutex> lock(_frameDisplayLinkMutex);
        _frameDisplayLink.reset();
    }
    clearAndPauseTarget(pause);
}

void OXGCDDriver::setLayer(std::shared_ptr<CALayer> layer) {
    std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    // While rendering, the layer reaches the target only on the render queue, ordered with the
    // frames posted there.
    if (_rendering) {
        postLayer(std::move(layer));
    } else {
        _temporaryLayer = std::move(layer);
    }
}

void OXGCDDriver::teardown() {
    if (_rendering) {
        pauseRendering(false);
    }
}

std::shared_ptr<NSThread> OXGCDDriver::renderThread() const {
    std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    return _renderThread;
}

std::shared_ptr<NSRunLoop> OXGCDDriver::renderRunLoop() const {
    std::shared_ptr<RenderThreadState> state;
    {
        std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
        state = _threadState;
    }
    if (!state) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->runLoop;
}

std::shared_ptr<CALayer> OXGCDDriver::temporaryLayer() const {
    std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    return _temporaryLayer;
}

void OXGCDDriver::renderThreadMainLoop(const std::weak_ptr<OXGCDDriver>& weakDriver,
                                       const std::shared_ptr<RenderThreadState>& state) {
    std::shared_ptr<NSRunLoop> runLoop = NSRunLoop::currentRunLoop();
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->threadId = std::this_thread::get_id();
        // Published under the mutex so stopRenderThread can stop this run loop and recognise this
        // thread.
        state->runLoop = runLoop;
    }
    // Made once: a mode made from the constant for each run would cost an allocation per frame.
    const NSRunLoopMode mode = NSDefaultRunLoopMode;
    std::shared_ptr<CADisplayLink> displayLink;
    // If the driver is already gone or a stop came first, no display link is made: the loop below
    // is skipped and the thread only marks itself ended.
    if (std::shared_ptr<OXGCDDriver> driver = weakDriver.lock(); driver && !state->stop) {
        driver->initRenderFrame();
        // The tick holds the driver weakly, so the display link does not keep the driver alive.
        CADisplayLink::Action tick = [weakDriver](const std::shared_ptr<CADisplayLink>& link) {
            if (std::shared_ptr<OXGCDDriver> ticked = weakDriver.lock()) {
                ticked->triggerRenderFrame(link);
            }
        };
        std::shared_ptr<UIScreen> screen = UIScreen::mainScreen();
        displayLink = screen ? screen->displayLinkWithTarget(std::move(tick))
                             : CADisplayLink::displayLinkWithTarget(std::move(tick));
        // Read once per thread: a start made while rendering changes the stored rate but not this
        // link's rate.
        displayLink->setPreferredFramesPerSecond(static_cast<NSInteger>(driver->targetFrameRate()));
        displayLink->addToRunLoop(runLoop, mode);
    }
    while (displayLink && !state->stop && !weakDriver.expired()) {
        runLoop->runMode(mode, std::chrono::steady_clock::now() + kRunLoopSlice);
    }
    if (displayLink) {
        displayLink->invalidate();
    }
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->runLoop.reset();
        state->ended = true;
    }
    state->endedChanged.notify_all();
}

void OXGCDDriver::stopRenderThread() {
    std::shared_ptr<RenderThreadState> state;
    std::shared_ptr<NSThread> thread;
    {
        std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
        // Moving both out makes a second call return at once and leaves the fields empty for the
        // next start.
        state = std::move(_threadState);
        thread = std::move(_renderThread);
    }
    if (!state) {
        return;
    }
    // Set before the run loop is stopped, so the loop sees it when runMode returns.
    state->stop = true;
    std::unique_lock<std::mutex> lock(state->mutex);
    if (state->runLoop) {
        state->runLoop->stop();
    }
    // A driver released by the render thread's own tick ends there: the thread ends after it.
    if (state->threadId != std::this_thread::get_id()) {
        state->endedChanged.wait(lock, [&] { return state->ended; });
    }
}

void OXGCDDriver::makeRenderQueueBlocks() {
    // Both blocks hold the driver weakly, so the same pair stays valid across pauses and restarts.
    if (_frameBlock) {
        return;
    }
    std::weak_ptr<OXGCDDriver> weakDriver = weakSelf<OXGCDDriver>();
    _initializationBlock = std::make_shared<const dispatch_block_t>([weakDriver] {
        if (std::shared_ptr<OXGCDDriver> driver = weakDriver.lock()) {
            driver->attemptInitialization();
        }
    });
    _frameBlock = std::make_shared<const dispatch_block_t>([weakDriver] {
        if (std::shared_ptr<OXGCDDriver> driver = weakDriver.lock()) {
            driver->renderFrame();
        }
    });
}

void OXGCDDriver::initRenderFrame() {
    // Posted into the render group, so a pause's wait also covers pending attempts.
    ovrix::compat::dispatchGroupAsyncShared(_renderGroup, _renderQueue, _initializationBlock);
}

void OXGCDDriver::attemptInitialization() {
    std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    // An attempt left on the queue by a pause must not mark the next start initialised.
    if (!_rendering) {
        return;
    }
    // An attempt that finds the target not usable, or a second queued attempt after
    // initialisation, asks the main queue to lay out the current layer again; the block holds that
    // layer weakly.
    if (_isInitialized || !renderTarget()->isUsable()) {
        std::weak_ptr<CALayer> layer = currentLayer();
        dispatch_async(dispatch_get_main_queue(), [layer] {
            if (std::shared_ptr<CALayer> current = layer.lock()) {
                current->setNeedsLayout();
            }
        });
        return;
    }
    // The basis is current only while the init block runs.
    renderTarget()->enableBasis();
    runInitBlock();
    _isInitialized = true;
    renderTarget()->disableBasis();
}

void OXGCDDriver::triggerRenderFrame(const std::shared_ptr<CADisplayLink>& displayLink) {
    bool inFlight = false;
    // The compare runs only when rendering and initialised, so an early tick never sets _running.
    // For example, tick one turns _running true and posts; tick two finds it true and is counted;
    // renderFrame clears it and tick three posts again.
    if (_rendering && _isInitialized && _running.compare_exchange_strong(inFlight, true)) {
        {
            std::lock_guard<std::mutex> lock(_frameDisplayLinkMutex);
            _frameDisplayLink = displayLink;
        }
        ovrix::compat::dispatchGroupAsyncShared(_renderGroup, _renderQueue, _frameBlock);
        return;
    }
    if (!_isInitialized) {
        initRenderFrame();
    }
    ++_frameDropCounter;
}

void OXGCDDriver::renderFrame() {
    std::shared_ptr<CADisplayLink> displayLink;
    {
        std::lock_guard<std::mutex> lock(_frameDisplayLinkMutex);
        displayLink = _frameDisplayLink;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
        std::weak_ptr<OXDriverDelegate> delegate = driverDelegate();
        ovrix::compat::message(delegate, [&](OXDriverDelegate& d) {
            d.driverWillRenderNewFrameAtTime(this, displayLink->timestamp(), displayLink->duration());
        });
        OXRenderTarget& target = *renderTarget();
        // begin, the basis, the render block, end and present run in that order under the lock,
        // with the delegate's calls around them.
        target.begin();
        target.enableBasis();
        runRenderBlock(displayLink);
        target.end();
        target.present();
        ovrix::compat::message(delegate, [&](OXDriverDelegate& d) { d.driverDidRenderNewFrame(this); });
    }
    _running = false;
}

void OXGCDDriver::finishRenderFrame() {
    std::weak_ptr<OXGCDDriver> weakDriver = weakSelf<OXGCDDriver>();
    dispatch_group_async(_renderGroup, _renderQueue, [weakDriver] {
        if (std::shared_ptr<OXGCDDriver> driver = weakDriver.lock()) {
            driver->finish();
        }
    });
}

void OXGCDDriver::finish() {
    std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    OXRenderTarget& target = *renderTarget();
    if (target.isUsable()) {
        target.enableBasis();
        runFinishBlock();
        target.disableBasis();
    }
}

void OXGCDDriver::postLayer(std::shared_ptr<CALayer> layer) {
    std::weak_ptr<OXGCDDriver> weakDriver = weakSelf<OXGCDDriver>();
    dispatch_group_async(_renderGroup, _renderQueue, [weakDriver, layer = std::move(layer)] {
        if (std::shared_ptr<OXGCDDriver> driver = weakDriver.lock()) {
            driver->applyLayer(layer);
        }
    });
}

void OXGCDDriver::applyLayer(const std::shared_ptr<CALayer>& layer) {
    std::lock_guard<std::recursive_mutex> lock(synchronizedMutex());
    if (!_rendering) {
        // Paused before the layer got here: keep it for the next start unless a newer one came.
        if (!_temporaryLayer) {
            _temporaryLayer = layer;
        }
        return;
    }
    OXRenderTarget& target = *renderTarget();
    target.enableBasis();
    setCurrentLayer(layer);
    target.setLayer(layer);
    // Cleared so the next start does not hand over an older layer.
    _temporaryLayer.reset();
    target.disableBasis();
}

void OXGCDDriver::clearAndPauseTarget(bool pause) {
    OXRenderTarget& target = *renderTarget();
    target.enableBasis();
    target.clear();
    // The base class forwards the flag to the target while its basis is still current.
    OXDriver::pauseRendering(pause);
    target.disableBasis();
}
