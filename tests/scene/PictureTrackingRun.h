#pragma once

// An app that tracks a picture, as the end-to-end tests and the host run it: the public SDK
// object over the generic platform component, a target collection from a local file, an image
// tracker reporting to an ImageEventRecorder, and a render loop that pushes each rendered frame
// of a camera path into the component's camera module, then ticks update and draw.

#include "tests/scene/CameraPaths.h"
#include "tests/scene/ImageEventRecorder.h"
#include "tests/scene/RecognitionPacer.h"
#include "tests/scene/SceneFrame.h"
#include "tests/scene/SceneRenderer.h"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ovrix::sdk {
class ImageTracker;
class ImageTrackerConfiguration;
class OvrixUniversalSDK;
class UniversalComponent;
}  // namespace ovrix::sdk

namespace ovrix::test {

class PictureTrackingRun {
public:
    struct Setup {
        // The SDK's temporary and document directories are made below it.
        std::string workDirectory;
        // The target collection: a picture file, or a zip of pictures and their ".metadata".
        std::string targetFile;
        // The picture rendered as the target and the backdrop behind it (empty: flat grey).
        GreyImage target;
        GreyImage backdrop;
        // The wall the picture hangs on, in its plane, papered with this photograph in tiles of
        // kWallTileWidth units across, each as it is (never its mirror image), so that the
        // texture around the picture moves with it as the camera moves; empty: no wall, the
        // backdrop shows.
        GreyImage wall;
        bool nv21 = true;
        // Runs the engine's background work inline (SynchronousEngine.h): what each frame
        // reports then depends on the frames alone.
        bool synchronousEngine = false;
        // With the engine asynchronous, as the SDK ships it: paces its recognition passes as a
        // device fast enough for 30 frames a second runs them (RecognitionPacer.h), so that what
        // each frame reports depends on the frames alone here too.
        bool pacedRecognition = false;
        // Configures the image tracker; may be empty.
        std::function<void(sdk::ImageTrackerConfiguration&)> configure;
    };

    // What one tick reported of the target, and the truth of its frame.
    struct FrameOutcome {
        bool recognized = false;
        bool tracked = false;
        bool lost = false;
        // Target reports of the tick, and whether trackingUpdatesBegin came before all of them.
        int reports = 0;
        bool beganFirst = true;
        // The reported outline (recognised or tracked) and the true one.
        std::array<Point2, 4> reported{};
        std::array<Point2, 4> truth{};
        double visibleShare = 0.0;
        bool wholeInView = false;
        // Wall time of pushing the frame and ticking update and draw.
        double milliseconds = 0.0;
    };

    // The width of a wall tile: at the picture's usual distances about as many pixels as the
    // backdrop's photograph has across.
    static constexpr double kWallTileWidth = 2.0;

    explicit PictureTrackingRun(Setup setup);
    ~PictureTrackingRun();
    PictureTrackingRun(const PictureTrackingRun&) = delete;
    PictureTrackingRun& operator=(const PictureTrackingRun&) = delete;

    // Starts the SDK, loads the collection and makes the tracker; false with `error` set when
    // one of them fails. The engine takes the collection in while it processes frames: until it
    // has (at most a minute), frames of `idle` are pushed, with reports marked as tick -1.
    bool start(const Shot& idle, std::string& error);
    // Renders `shot`, pushes it as frame `tick` and ticks the SDK once.
    FrameOutcome step(int tick, const Shot& shot);
    // Drops the app's tracker: it reports nothing more.
    void releaseTracker();
    // Stops the SDK (the tracker, if still held, stays).
    void stop();
    // Destroys the SDK object; a tracker still held outlives it.
    void destroySdk();
    // Pushes a frame of `shot` and, with `tickComponent`, ticks the component, without looking
    // at the reports (for frames after the SDK stopped or went; a host ticks the component only
    // while the SDK object lives).
    void pushOnly(int tick, const Shot& shot, bool tickComponent = true);

    const PinholeCamera& camera() const { return _renderer.camera(); }
    sdk::UniversalComponent& component() { return *_component; }
    const SceneFrame& frame() const { return _frame; }
    ImageEventRecorder& recorder() { return *_recorder; }
    // The target's width over its height.
    double aspect() const { return _aspect; }

private:
    Setup _setup;
    double _aspect;
    // The picture's surface among the renderer's: after the wall, when there is one.
    std::size_t _picture;
    SceneRenderer _renderer;
    SceneFrame _frame;
    std::shared_ptr<ImageEventRecorder> _recorder;
    std::shared_ptr<sdk::UniversalComponent> _component;
    std::unique_ptr<sdk::OvrixUniversalSDK> _sdk;
    std::shared_ptr<sdk::ImageTracker> _tracker;
    RecognitionPacer _pacer;
    std::size_t _seen = 0;
    long _frameId = 0;
};

}  // namespace ovrix::test
