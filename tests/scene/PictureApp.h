#pragma once

// An app on the public API that tracks a picture and shows it, as the API host, the end-to-end
// tests and the app-frame benchmark run it. The device is scripted through the stand-ins: a
// 640 x 480 screen at scale 1 in landscape right, a back camera on the capture rig with one
// 640 x 480 '420v' format of the rendered camera's field of view, camera access granted, samples
// delivered by hand. The app builds the SDK object with internal OpenGL ES rendering (version 3,
// else 2), gives it its view's size, starts it, makes a target collection resource from the
// picture's file URL and an image tracker whose delegate keeps its messages; its draw handler
// draws the tracked target's outline in green through the API's projection and model-view.
//
// A frame: the shot rendered into the next sample, one sample delivered, one display-link frame,
// and a wait for its present. Main thread only (the first thread of the process: it drains the
// main queue). The scripts it set are put back when the app goes.

#include "platform/compat/quartzcore/CAEAGLLayer.h"
#include "tests/scene/ApiEventRecorder.h"
#include "tests/scene/CameraPaths.h"
#include "tests/scene/SceneRenderer.h"

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

class OXImageTracker;
class OXOvrixNativeSDK;
class OXOvrixNativeSDKDelegate;
class OXRenderingConfiguration;
class UIView;

namespace ovrix::test {

class OutlineRenderer;

class PictureApp {
public:
    struct Setup {
        // The picture file the target collection resource is made from.
        std::string targetFile;
        // The picture rendered as the target and the backdrop behind it (empty: flat grey).
        GreyImage target;
        GreyImage backdrop;
        // Runs the engine's background work inline (SynchronousEngine.h), registered through the
        // SDK object's plug-in call: what each frame reports then depends on the frames alone.
        bool synchronousEngine = false;
    };

    // What one frame showed and reported of the target, and the truth of its shot.
    struct FrameOutcome {
        bool delivered = false;
        bool presented = false;
        bool recognized = false;
        bool tracked = false;
        bool lost = false;
        // Target messages of the frame, and whether each came on the render queue.
        int reports = 0;
        bool onRenderQueue = true;
        // The outline from the API's projection and model-view of the last target message
        // (recognized or tracked), in view pixels; and the true one.
        std::array<Point2, 4> reported{};
        std::array<Point2, 4> truth{};
        double visibleShare = 0.0;
        bool wholeInView = false;
        // Wall time of the sample, the display-link frame and the wait for its present.
        double milliseconds = 0.0;
    };

    static constexpr int kWidth = 640;
    static constexpr int kHeight = 480;

    explicit PictureApp(Setup setup);
    ~PictureApp();
    PictureApp(const PictureApp&) = delete;
    PictureApp& operator=(const PictureApp&) = delete;

    // Scripts the device, builds and starts the SDK object, makes the resource and the tracker
    // and runs frames of `idle` (messages marked as tick -1) until the targets loaded (at most a
    // minute). False with `error` set when a step fails.
    bool start(const Shot& idle, std::string& error);
    // How long a frame may take (under the sanitizers, too) before the app gives up on it.
    static constexpr std::chrono::milliseconds kFrameLimit{60000};

    // Renders `shot` and runs it as frame `tick`, waiting at most `frameLimit` for a frame to
    // begin and present (a stopped or released SDK shows none).
    FrameOutcome step(int tick, const Shot& shot, std::chrono::milliseconds frameLimit = kFrameLimit);

    // One frame of `sample` (kWidth x kHeight luma, rendered beforehand) without looking at what
    // it reported, for a benchmark's timed frames: the sample delivered, a display-link frame, the
    // wait for its present. False when a step of it failed. The sample must outlive the call.
    bool runFrame(const GreyImage& sample);

    // The SDK object's stop, and its start again (false with `error` set when it fails); each
    // returns once the camera stopped or runs (false when it did not within kFrameLimit).
    bool stop();
    bool restart(std::string& error);
    // Lets go of the app's tracker, or of its SDK object (a tracker still held outlives it).
    void releaseTracker();
    void releaseSdk();

    const PinholeCamera& camera() const { return _renderer.camera(); }
    ApiEventRecorder& recorder() { return *_recorder; }
    const std::shared_ptr<OXOvrixNativeSDK>& sdk() const { return _sdk; }
    // The luma plane of the last sample, kWidth x kHeight.
    const GreyImage& lastSample() const { return _luma; }
    // The last presented image (empty before the first) and the number of presents.
    ovrix::compat::PresentedImage presentedImage() const;
    unsigned long presentCount() const;
    // The target's width over its height.
    double aspect() const { return _aspect; }

private:
    class RenderingDelegate;

    bool startSdk(std::string& error);
    void runMainLoop();
    // One sample of the last rendered shot; false when no session took it.
    bool deliver();
    // Until the SDK's camera runs or stopped (`running`); false when it did not within kFrameLimit.
    bool waitForCamera(bool running);
    // One display-link frame, and a wait for its present (bounded); false when none came.
    bool tickAndPresent(std::chrono::milliseconds frameLimit);
    std::array<Point2, 4> outlineInView(const std::array<float, 16>& projection,
                                        const std::array<float, 16>& modelView) const;

    Setup _setup;
    double _aspect;
    SceneRenderer _renderer;
    GreyImage _luma;
    // What the next sample shows: _luma's pixels, or a benchmark's prepared picture.
    const std::uint8_t* _source = nullptr;
    std::shared_ptr<ApiEventRecorder> _recorder;
    std::unique_ptr<OutlineRenderer> _outline;
    std::shared_ptr<RenderingDelegate> _renderingDelegate;
    std::shared_ptr<OXOvrixNativeSDKDelegate> _sdkDelegate;
    std::shared_ptr<OXRenderingConfiguration> _configuration;
    std::shared_ptr<OXOvrixNativeSDK> _sdk;
    std::shared_ptr<OXImageTracker> _tracker;
    std::shared_ptr<UIView> _view;
    std::shared_ptr<CAEAGLLayer> _layer;
    std::array<float, 12> _corners;
    std::size_t _seen = 0;
    double _time = 100.0;
};

}  // namespace ovrix::test
