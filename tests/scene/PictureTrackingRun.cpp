/*
 * Runs a picture-tracking app against the SDK on the host. The constructor builds a renderer over
 * the picture, with an optional tiled wall behind it, and a camera frame buffer of the renderer's
 * size. start brings up the SDK, makes the collection and the image tracker, and pushes idle
 * frames until the recorder reports the targets loaded or failed. step renders a shot into the
 * shared buffer, hands it to the component's camera module, ticks update and draw, then reads the
 * recorder's new events of that tick into an outcome beside the renderer's ground truth. With
 * paced recognition every push sits between the pacer's hold and settle.
 */
#include "tests/scene/PictureTrackingRun.h"

#include "common/core/Error.h"
#include "sdk/runtime/platform/UniversalCameraModule.h"
#include "sdk/runtime/platform/UniversalComponent.h"
#include "sdk/runtime/sdk_object/OvrixUniversalSDK.h"
#include "sdk/tracking/ImageTracker.h"
#include "sdk/tracking/TrackerManager.h"
#include "sdk/tracking/collections/TargetCollectionResource.h"
#include "tests/scene/SdkStart.h"
#include "tests/scene/TargetOverlay.h"

#include <chrono>
#include <utility>

namespace ovrix::test {

namespace {
// 30 frames a second, in nanoseconds.
constexpr long long kFrameInterval = 33333333;
// The wall reaches this far from the picture's centre every way, past what any camera path sees.
constexpr double kWallReach = 20.0;

// The wall papered with `paper` (when it has pixels), then the picture `target` over it.
std::vector<Surface> pictureOnWall(const GreyImage& target, const GreyImage& paper) {
    std::vector<Surface> surfaces;
    // The wall comes first, so the picture is surface 1 with a wall and surface 0 without, the
    // index the constructor keeps in _picture.
    if (!paper.empty()) {
        Surface wall;
        wall.origin = {-kWallReach, -kWallReach, 0.0};
        wall.right = {2.0 * kWallReach, 0.0, 0.0};
        wall.down = {0.0, 2.0 * kWallReach, 0.0};
        wall.texture = &paper;
        // Tiles keep the photograph's aspect: a 400 x 300 paper gives tiles 2.0 x 1.5, so the
        // 40-unit wall repeats it 20 times across and about 26.7 times down.
        const double tileHeight = PictureTrackingRun::kWallTileWidth * paper.height / paper.width;
        wall.repeatsAcross = 2.0 * kWallReach / PictureTrackingRun::kWallTileWidth;
        wall.repeatsDown = 2.0 * kWallReach / tileHeight;
        wall.mirroredRepeats = false;
        surfaces.push_back(wall);
    }
    // Pushed last so that the renderer, which searches surfaces from the last back, shows the
    // picture over the wall where both cover a pixel.
    surfaces.push_back(pictureSurface(target));
    return surfaces;
}
}  // namespace

// _frame takes its size from _renderer, which works only because _renderer is declared before
// _frame; max(height, 1) keeps a zero-height target from dividing by zero.
PictureTrackingRun::PictureTrackingRun(Setup setup)
    : _setup(std::move(setup)),
      _aspect(static_cast<double>(_setup.target.width) / std::max(_setup.target.height, 1)),
      _picture(_setup.wall.empty() ? 0 : 1),
      _renderer(PinholeCamera(), _setup.backdrop, pictureOnWall(_setup.target, _setup.wall)),
      _frame(_renderer.camera().width, _renderer.camera().height, _setup.nv21),
      _recorder(std::make_shared<ImageEventRecorder>()) {}

PictureTrackingRun::~PictureTrackingRun() {
    // The tracker goes while the SDK still lives, then the SDK before the component.
    _tracker.reset();
    // _component outlives this body as a member destroyed afterwards, so the SDK object is always
    // gone before it.
    _sdk.reset();
}

bool PictureTrackingRun::start(const Shot& idle, std::string& error) {
    // startSdk fills both _component and _sdk; nothing else here runs when it fails.
    if (!startSdk(_setup.workDirectory, _setup.synchronousEngine, _component, _sdk, error)) {
        return false;
    }
    sdk::TrackerManager& manager = _sdk->getTrackerManager();
    auto resource = manager.createTargetCollectionResource("file://" + _setup.targetFile);
    if (!resource.status.success) {
        error = "no target collection resource: " + resource.status.error.getMessage();
        return false;
    }
    auto tracker = manager.createImageTracker(resource.value, _recorder, _setup.configure);
    if (!tracker.status.success) {
        error = "no image tracker: " + tracker.status.error.getMessage();
        return false;
    }
    _tracker = tracker.value;
    // The collection loads on a thread of its own and reaches the engine in a processing step;
    // the outcome comes to the observer in an update tick. The loop runs until then, so that
    // every frame of a run meets the targets loaded however long the loading took.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Each pass pushes one idle frame as tick -1 and waits up to 2 ms for a loading outcome, until
    // a Finished or Failed event or a minute has passed.
    while (_recorder->count(ImageEventRecorder::Kind::Finished) == 0 &&
           _recorder->count(ImageEventRecorder::Kind::Failed) == 0 && std::chrono::steady_clock::now() < limit) {
        pushOnly(-1, idle);
        _recorder->waitForLoading(std::chrono::milliseconds(2));
    }
    // A Failed event and a timeout both end here, with the recorder's failure text.
    if (_recorder->count(ImageEventRecorder::Kind::Finished) == 0) {
        error = "the targets did not load: " + _recorder->failure();
        return false;
    }
    // Leaves no recognition pass queued or running before the first step.
    if (_setup.pacedRecognition) {
        _pacer.settle();
    }
    return true;
}

PictureTrackingRun::FrameOutcome PictureTrackingRun::step(int tick, const Shot& shot) {
    // The seed is tick + 1, so the idle tick -1 renders with seed 0 and tick 0 with seed 1; the
    // render writes into the frame's luma with a stride of its width.
    _renderer.render(shot.pose, shot.look, static_cast<std::uint32_t>(tick) + 1u, _frame.luma(), _frame.width());
    _recorder->beginTick(tick);
    if (_setup.pacedRecognition) {
        // Held before delivery, so the pass the delivery queues cannot start before this frame's
        // update.
        _pacer.hold();
    }
    // The timing covers delivery, update and draw only, not rendering or the pacer's waits.
    const auto begin = std::chrono::steady_clock::now();
    // Frame ids count from 1 and timestamps follow them at 30 frames a second: frame 3 is stamped
    // 99,999,999 ns.
    ++_frameId;
    _component->getCameraModule()->notifyNewCameraFrame(
        _frame.cameraFrame(_frameId, static_cast<long long>(_frameId) * kFrameInterval,
                           static_cast<float>(_renderer.camera().horizontalFieldOfView())));
    _component->update();
    _component->draw();
    const auto end = std::chrono::steady_clock::now();
    if (_setup.pacedRecognition) {
        _pacer.settle();
    }

    FrameOutcome outcome;
    outcome.milliseconds = std::chrono::duration<double, std::milli>(end - begin).count();
    outcome.truth = _renderer.projectedCorners(shot.pose, _picture);
    outcome.visibleShare = _renderer.visibleShare(shot.pose, _picture);
    outcome.wholeInView = _renderer.wholeInView(shot.pose, _picture);
    // Only events since the last step are scanned; those of other ticks, such as late idle ones or
    // pushOnly's, are passed over yet marked seen below.
    const std::vector<ImageEventRecorder::Event> events = _recorder->events();
    bool begun = false;
    for (std::size_t i = _seen; i < events.size(); ++i) {
        const ImageEventRecorder::Event& event = events[i];
        if (event.tick != tick) {
            continue;
        }
        using Kind = ImageEventRecorder::Kind;
        if (event.kind == Kind::Begin) {
            begun = true;
            continue;
        }
        if (event.kind != Kind::Recognized && event.kind != Kind::Tracked && event.kind != Kind::Lost) {
            continue;
        }
        ++outcome.reports;
        // beganFirst stays true only when a Begin of this tick came before every report.
        outcome.beganFirst = outcome.beganFirst && begun;
        outcome.recognized = outcome.recognized || event.kind == Kind::Recognized;
        outcome.tracked = outcome.tracked || event.kind == Kind::Tracked;
        outcome.lost = outcome.lost || event.kind == Kind::Lost;
        // A lost report carries no pose, so the outline is that of the last recognized or tracked
        // report of the tick.
        if (event.kind != Kind::Lost) {
            outcome.reported = overlayCorners(event.modelView, _renderer.camera(), _aspect);
        }
    }
    _seen = events.size();
    return outcome;
}

void PictureTrackingRun::releaseTracker() { _tracker.reset(); }

void PictureTrackingRun::destroySdk() { _sdk.reset(); }

// As step without timing or reading: its events stay unread until the next step, which skips them
// unless their tick equals its own.
void PictureTrackingRun::pushOnly(int tick, const Shot& shot, bool tickComponent) {
    _renderer.render(shot.pose, shot.look, static_cast<std::uint32_t>(tick) + 1u, _frame.luma(), _frame.width());
    _recorder->beginTick(tick);
    if (_setup.pacedRecognition) {
        _pacer.hold();
    }
    ++_frameId;
    _component->getCameraModule()->notifyNewCameraFrame(
        _frame.cameraFrame(_frameId, static_cast<long long>(_frameId) * kFrameInterval,
                           static_cast<float>(_renderer.camera().horizontalFieldOfView())));
    // Without tickComponent the frame reaches the camera module but no update or draw runs.
    if (tickComponent) {
        _component->update();
        _component->draw();
    }
    if (_setup.pacedRecognition) {
        _pacer.settle();
    }
}

void PictureTrackingRun::stop() {
    // destroySdk may already have reset _sdk.
    if (_sdk) {
        _sdk->stop();
    }
}

}  // namespace ovrix::test
