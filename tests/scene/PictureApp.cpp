#include "tests/scene/PictureApp.h"

#include "api/OXInternalOpenGLESRenderingProtocol.h"
#include "api/OXNativeSDKStartupConfiguration.h"
#include "api/OXOpenGLESRenderingConfiguration.h"
#include "api/OXOvrixNativeSDK.h"
#include "api/OXOvrixNativeSDKDelegate.h"
#include "api/tracking/OXImageTracker.h"
#include "api/tracking/OXTargetCollectionResource.h"
#include "api/tracking/OXTrackerManager.h"
#include "platform/compat/avfoundation/CaptureRig.h"
#include "platform/compat/corevideo/CVPixelBuffer.h"
#include "platform/compat/dispatch/queue.h"
#include "platform/compat/foundation/NSURL.h"
#include "platform/compat/quartzcore/CADisplayLink.h"
#include "platform/compat/uikit/UIApplication.h"
#include "platform/compat/uikit/UIScreen.h"
#include "platform/compat/uikit/UIView.h"
#include "platform/ios/OXCaptureDeviceResolution.h"
#include "sdk/tracking/engine_plugin/PaviskIrPlugin.h"
#include "tests/scene/OutlineRenderer.h"
#include "tests/scene/SynchronousEngine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <utility>

namespace ovrix::test {

namespace {

using Clock = std::chrono::steady_clock;
using ovrix::compat::CaptureRig;

// How long a display-link frame may take to begin before the screen refreshes again. A refresh
// that meets the previous frame's end is dropped by the render loop, and another is needed; the
// wait keeps a frame that is merely slow to begin from getting a second refresh that could come
// through after it ended.
constexpr std::chrono::milliseconds kBeginLimit{100};

void pause() { std::this_thread::sleep_for(std::chrono::microseconds(50)); }

}  // namespace

// The app's side of the SDK's render loop: its update block counts the frames begun, its draw
// block draws the outline of the target in view.
class PictureApp::RenderingDelegate : public OXInternalOpenGLESRenderingProtocol {
public:
    RenderingDelegate(ApiEventRecorder& recorder, OutlineRenderer& outline) : _recorder(recorder), _outline(outline) {}

    std::function<void()> ovrixNativeSDKNeedsExternalOpenGLESUpdateHandler(OXOvrixNativeSDK*) override {
        return [this] { updates.fetch_add(1); };
    }
    std::function<void()> ovrixNativeSDKNeedsExternalOpenGLESDrawHandler(OXOvrixNativeSDK*) override {
        return [this] {
            std::array<float, 16> modelViewProjection;
            if (_recorder.shownTargetMatrix(modelViewProjection)) {
                _outline.draw(modelViewProjection);
            }
        };
    }

    std::atomic<unsigned long> updates{0};

private:
    ApiEventRecorder& _recorder;
    OutlineRenderer& _outline;
};

PictureApp::PictureApp(Setup setup)
    : _setup(std::move(setup)),
      _aspect(static_cast<double>(_setup.target.width) / std::max(_setup.target.height, 1)),
      _renderer(PinholeCamera(), _setup.backdrop, {pictureSurface(_setup.target)}),
      _luma(kWidth, kHeight),
      _source(_luma.pixels.data()),
      _recorder(std::make_shared<ApiEventRecorder>()),
      _corners(pictureTargetCorners(_aspect)) {
    _outline = std::make_unique<OutlineRenderer>(_corners);
    _renderingDelegate = std::make_shared<RenderingDelegate>(*_recorder, *_outline);
    _sdkDelegate = std::make_shared<OXOvrixNativeSDKDelegate>();
}

PictureApp::~PictureApp() {
    // The tracker goes while the SDK object lives, then the SDK object with its render loop; then
    // what the delegates draw with.
    _tracker.reset();
    _sdk.reset();
    _configuration.reset();
    _view.reset();
    _layer.reset();
    ovrix::compat::drainMainQueue();
    CaptureRig::shared().reset();
    ovrix::compat::resetApplication();
    ovrix::compat::resetMainScreen();
}

bool PictureApp::start(const Shot& idle, std::string& error) {
    // The device.
    CaptureRig& rig = CaptureRig::shared();
    rig.reset();
    CaptureRig::Device back;
    back.uniqueID = "com.ovrix.host.back";
    back.localizedName = "Back Camera";
    back.position = AVCaptureDevicePositionBack;
    back.formats[0].subtype = kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
    back.formats[0].width = kWidth;
    back.formats[0].height = kHeight;
    back.formats[0].maxFrameRate = 30;
    back.formats[0].fieldOfView = static_cast<float>(camera().horizontalFieldOfView());
    rig.addDevice(back);
    rig.setAuthorizationStatus(AVAuthorizationStatusAuthorized);
    rig.setManualDelivery(true);
    // The rendered shot's luma; neutral chroma, so the camera image is grey.
    rig.setFrameSource([this](std::size_t, const CVPixelBufferRef& buffer) {
        auto* luma = static_cast<std::uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buffer, 0));
        const std::size_t lumaStride = CVPixelBufferGetBytesPerRowOfPlane(buffer, 0);
        const int rows = std::min<int>(kHeight, static_cast<int>(CVPixelBufferGetHeightOfPlane(buffer, 0)));
        const std::size_t width = std::min<std::size_t>(kWidth, CVPixelBufferGetWidthOfPlane(buffer, 0));
        for (int y = 0; y < rows; ++y) {
            std::memcpy(luma + static_cast<std::size_t>(y) * lumaStride, _source + static_cast<std::size_t>(y) * kWidth,
                        width);
        }
        auto* chroma = static_cast<std::uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buffer, 1));
        std::memset(chroma, 128,
                    CVPixelBufferGetBytesPerRowOfPlane(buffer, 1) * CVPixelBufferGetHeightOfPlane(buffer, 1));
    });
    ovrix::compat::setMainScreen(CGRectMake(0, 0, kWidth, kHeight), 1);
    ovrix::compat::changeStatusBarOrientation(UIInterfaceOrientationLandscapeRight);

    if (!startSdk(error)) {
        return false;
    }
    _renderer.render(idle.pose, idle.look, 0u, _luma.pixels.data(), kWidth);
    // The session starts on a queue of its own; until it runs, no sample is taken.
    const auto limit = Clock::now() + kFrameLimit;
    while (!deliver()) {
        if (Clock::now() > limit) {
            error = "the camera delivered no sample";
            return false;
        }
        pause();
    }
    if (!tickAndPresent(kFrameLimit)) {
        error = "the render loop presented no frame";
        return false;
    }

    OXTrackerManager* manager = _sdk->trackerManager().get();
    const std::shared_ptr<OXTargetCollectionResource> resource =
        manager->createTargetCollectionResourceFromURL(NSURL::fileURLWithPath(_setup.targetFile));
    _tracker = manager->createImageTrackerFromTargetCollectionResource(resource, _recorder, nullptr);
    if (!_tracker) {
        error = "no image tracker for '" + _setup.targetFile + "'";
        return false;
    }
    // The collection loads on a thread of its own and reaches the engine in a processing step.
    // Frames run until then, so that every frame of a run meets the targets loaded.
    const auto loadLimit = Clock::now() + std::chrono::seconds(60);
    while (_recorder->count(ApiEventRecorder::Kind::Loaded) == 0 &&
           _recorder->count(ApiEventRecorder::Kind::LoadFailed) == 0 && Clock::now() < loadLimit) {
        step(-1, idle);
        _recorder->waitForLoading(std::chrono::milliseconds(2));
    }
    if (_recorder->count(ApiEventRecorder::Kind::Loaded) == 0) {
        error = "the targets did not load: " + _recorder->failure();
        return false;
    }
    _seen = _recorder->eventCount();
    return true;
}

bool PictureApp::startSdk(std::string& error) {
    _configuration = OXOvrixNativeSDK::createInternalOpenGLESRenderingConfiguration(_renderingDelegate);
    if (!_configuration) {
        error = "no OpenGL ES 3 or 2 rendering on this machine";
        return false;
    }
    _sdk = OXOvrixNativeSDK::initWithRenderingConfiguration(_configuration, _sdkDelegate);
    _view = _configuration->view();
    if (!_view) {
        error = "the SDK made no view to render into";
        return false;
    }
    _layer = std::dynamic_pointer_cast<CAEAGLLayer>(_view->layer());
    _view->setFrame(CGRectMake(0, 0, kWidth, kHeight));
    _view->setNeedsLayout();
    _view->layoutIfNeeded();
    _sdk->shouldTransitionToSize(CGSizeMake(kWidth, kHeight), nullptr);
    if (!restart(error)) {
        return false;
    }
    if (_setup.synchronousEngine) {
        const auto engine = makeSynchronousEngine();
        NSError refusal;
        if (!_sdk->registerPlugin(engine, &refusal)) {
            error = "the synchronous engine plug-in was refused: " + refusal.localizedDescription();
            return false;
        }
        const auto* openGLES = dynamic_cast<const OXOpenGLESRenderingConfiguration*>(_configuration.get());
        engine->initializeRenderingAPI(openGLES != nullptr && openGLES->openGLESRenderingMode()->version() == 3
                                           ? sdk::RenderingAPI::OpenGLES3
                                           : sdk::RenderingAPI::OpenGLES2);
    }
    return true;
}

bool PictureApp::restart(std::string& error) {
    bool started = false;
    std::string failure = "the SDK object did not call its completion";
    _sdk->start(
        [](OXNativeSDKStartupConfiguration& configuration) {
            configuration.setCaptureDevicePosition(AVCaptureDevicePositionBack);
            configuration.setCaptureDeviceResolution(OXCaptureDeviceResolutionSD640x480);
            configuration.setTargetFrameRate(CMTimeMake(1, 30));
        },
        [&](bool success, std::optional<NSError> reason) {
            started = success;
            failure = reason ? reason->localizedDescription() : std::string();
        });
    if (!started) {
        error = "the SDK did not start: " + failure;
        return false;
    }
    if (!waitForCamera(true)) {
        error = "the camera did not start";
        return false;
    }
    return true;
}

bool PictureApp::waitForCamera(bool running) {
    // The SDK starts and stops its camera on a queue of its own, as on the device.
    const auto limit = Clock::now() + kFrameLimit;
    while (CaptureRig::shared().sessionRunning() != running) {
        if (Clock::now() > limit) {
            return false;
        }
        runMainLoop();
        pause();
    }
    return true;
}

void PictureApp::runMainLoop() {
    // What the main run loop does between two events on the device: its queued blocks, with the
    // layouts views asked for (a render loop that starts again asks for one to get its layer).
    ovrix::compat::drainMainQueue();
}

bool PictureApp::deliver() {
    runMainLoop();
    return CaptureRig::shared().deliverSample();
}

bool PictureApp::tickAndPresent(std::chrono::milliseconds frameLimit) {
    if (!_layer) {
        return false;
    }
    const unsigned long presented = _layer->presentCount();
    const unsigned long begun = _renderingDelegate->updates.load();
    const auto limit = Clock::now() + frameLimit;
    // A refresh fires the render loop's link only at its rate, and only while no frame is in
    // flight; so refresh until a frame begins, then wait for its present.
    while (_renderingDelegate->updates.load() == begun) {
        if (Clock::now() > limit) {
            return false;
        }
        runMainLoop();
        if (ovrix::compat::tickDisplayLinks(_time += 1.0 / 60) == 0) {
            pause();
            continue;
        }
        const auto beginLimit = Clock::now() + kBeginLimit;
        while (_renderingDelegate->updates.load() == begun && Clock::now() < beginLimit) {
            pause();
        }
    }
    while (_layer->presentCount() == presented) {
        if (Clock::now() > limit) {
            return false;
        }
        pause();
    }
    return true;
}

bool PictureApp::runFrame(const GreyImage& sample) {
    if (sample.width != kWidth || sample.height != kHeight) {
        return false;
    }
    _source = sample.pixels.data();
    const bool delivered = deliver();
    _source = _luma.pixels.data();
    return delivered && tickAndPresent(kFrameLimit);
}

PictureApp::FrameOutcome PictureApp::step(int tick, const Shot& shot, std::chrono::milliseconds frameLimit) {
    _renderer.render(shot.pose, shot.look, static_cast<std::uint32_t>(tick) + 1u, _luma.pixels.data(), kWidth);
    _recorder->beginTick(tick);
    FrameOutcome outcome;
    const auto begin = Clock::now();
    outcome.delivered = deliver();
    outcome.presented = tickAndPresent(frameLimit);
    outcome.milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    outcome.truth = _renderer.projectedCorners(shot.pose, 0);
    outcome.visibleShare = _renderer.visibleShare(shot.pose, 0);
    outcome.wholeInView = _renderer.wholeInView(shot.pose, 0);
    const std::vector<ApiEventRecorder::Event> events = _recorder->events();
    for (std::size_t i = _seen; i < events.size(); ++i) {
        const ApiEventRecorder::Event& event = events[i];
        using Kind = ApiEventRecorder::Kind;
        const bool aboutTheTarget =
            event.kind == Kind::Recognized || event.kind == Kind::Tracked || event.kind == Kind::Lost;
        if (event.tick != tick || !aboutTheTarget) {
            continue;
        }
        ++outcome.reports;
        outcome.onRenderQueue = outcome.onRenderQueue && event.onRenderQueue;
        outcome.recognized = outcome.recognized || event.kind == Kind::Recognized;
        outcome.tracked = outcome.tracked || event.kind == Kind::Tracked;
        outcome.lost = outcome.lost || event.kind == Kind::Lost;
        if (event.kind != Kind::Lost) {
            outcome.reported = outlineInView(event.projection, event.modelView);
        }
    }
    _seen = events.size();
    return outcome;
}

std::array<Point2, 4> PictureApp::outlineInView(const std::array<float, 16>& projection,
                                                const std::array<float, 16>& modelView) const {
    const std::array<float, 16> toClip = multiplyMatrices(projection.data(), modelView.data());
    std::array<Point2, 4> out;
    for (std::size_t k = 0; k < 4; ++k) {
        const float* corner = &_corners[k * 3];
        double clip[4];
        for (int row = 0; row < 4; ++row) {
            clip[row] = static_cast<double>(toClip[static_cast<std::size_t>(row)]) * corner[0] +
                        static_cast<double>(toClip[static_cast<std::size_t>(4 + row)]) * corner[1] +
                        static_cast<double>(toClip[static_cast<std::size_t>(8 + row)]) * corner[2] +
                        static_cast<double>(toClip[static_cast<std::size_t>(12 + row)]);
        }
        if (!(clip[3] > 0.0)) {
            out[k] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
            continue;
        }
        // Normalised device coordinates to pixel indices, y downwards: OpenGL ES puts the centre
        // of pixel (i, j) at (i + 0.5, j + 0.5) of the window.
        out[k] = {(clip[0] / clip[3] + 1.0) * 0.5 * kWidth - 0.5, (1.0 - clip[1] / clip[3]) * 0.5 * kHeight - 0.5};
    }
    return out;
}

bool PictureApp::stop() {
    if (_sdk) {
        _sdk->stop();
    }
    return waitForCamera(false);
}

void PictureApp::releaseTracker() { _tracker.reset(); }

void PictureApp::releaseSdk() {
    _sdk.reset();
    _configuration.reset();
    _view.reset();
}

ovrix::compat::PresentedImage PictureApp::presentedImage() const {
    return _layer ? _layer->presentedImage() : ovrix::compat::PresentedImage();
}

unsigned long PictureApp::presentCount() const { return _layer ? _layer->presentCount() : 0; }

}  // namespace ovrix::test
