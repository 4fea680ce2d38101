/*
 * Records each SDK callback into vectors guarded by one mutex, which the test reads back as
 * copies. A camera delivery arrives as cameraFrameAvailable, which appends a RecordedFrame. It is
 * followed by cameraFramesAvailable, which stamps the delivery's size onto that record and wakes
 * waitForFrames. Motion events become 16-float samples, update ticks become target counts plus the
 * view matrix, and lifecycle calls become strings. prepareUpdate counts itself, then runs the
 * optional test hook outside the lock.
 */
#include "tests/sdk/support/RecorderPlugin.h"

#include "sdk/runtime/plugins/RecognizedTargetsBucket.h"

#include <algorithm>
#include <utility>

namespace ovrix::test {

namespace {

// Copies the first 16 floats of the event's data; null data leaves every value at zero.
MotionSample sampleOf(const sdk::DeviceMotionData& data) {
    MotionSample sample{};
    if (data) {
        std::copy(data.get(), data.get() + sample.size(), sample.begin());
    }
    return sample;
}

}  // namespace

RecorderPlugin::RecorderPlugin(std::string identifier) : Plugin(std::move(identifier)) {}

// The parameters are ignored; only the temporary directory goes into the lifecycle entry.
void RecorderPlugin::initialize(const std::string& temporaryDirectory, sdk::PluginParameterCollection& /*parameters*/) {
    std::lock_guard<std::mutex> guard(_mutex);
    _lifecycle.push_back("initialize " + temporaryDirectory);
}

void RecorderPlugin::pause() {
    std::lock_guard<std::mutex> guard(_mutex);
    _lifecycle.push_back("pause");
}

void RecorderPlugin::resume(unsigned int argument) {
    std::lock_guard<std::mutex> guard(_mutex);
    // For example, resume(0) records "resume 0".
    _lifecycle.push_back("resume " + std::to_string(argument));
}

void RecorderPlugin::destroy() {
    std::lock_guard<std::mutex> guard(_mutex);
    _lifecycle.push_back("destroy");
}

void RecorderPlugin::cameraFramesAvailable(std::vector<sdk::ManagedCameraFrame>& frames) {
    // Comes right after cameraFrameAvailable for the same delivery.
    std::lock_guard<std::mutex> guard(_mutex);
    // Only the last record gets the count, since cameraFrameAvailable appended one record for this
    // delivery; a delivery of 3 frames leaves frames().back().deliveredTogether at 3. With nothing
    // recorded yet, the count is dropped.
    if (!_frames.empty()) {
        _frames.back().deliveredTogether = frames.size();
    }
    // The wakeup is sent here and not in cameraFrameAvailable, so waitForFrames returns only after
    // deliveredTogether is set.
    _frameArrived.notify_all();
}

// Every field is read from the frame before the lock is taken; only the append is guarded.
void RecorderPlugin::cameraFrameAvailable(sdk::ManagedCameraFrame& frame) {
    RecordedFrame record;
    record.id = frame.getId();
    record.width = frame.getColorMetadata().getPixelSize().width;
    record.height = frame.getColorMetadata().getPixelSize().height;
    record.cameraType = static_cast<int>(frame.getCameraType());
    const std::vector<sdk::CameraFramePlane>& planes = frame.get();
    // firstByte stays -1 when there are no planes or the first plane is empty.
    if (!planes.empty() && planes.front().getDataSize() > 0) {
        record.firstByte = *static_cast<const uint8_t*>(planes.front().getData());
    }
    std::lock_guard<std::mutex> guard(_mutex);
    _frames.push_back(record);
}

void RecorderPlugin::deviceRotationEventAvailable(const sdk::DeviceRotationEvent& event) {
    // The sample is built outside the lock, keeping the guarded part to the push_back.
    const MotionSample sample = sampleOf(event.getDeviceMotionData());
    std::lock_guard<std::mutex> guard(_mutex);
    _rotations.push_back(sample);
}

void RecorderPlugin::deviceOrientationEventAvailable(const sdk::DeviceOrientationEvent& event) {
    const MotionSample sample = sampleOf(event.getDeviceMotionData());
    std::lock_guard<std::mutex> guard(_mutex);
    _orientations.push_back(sample);
}

void RecorderPlugin::prepareUpdate() {
    {
        std::lock_guard<std::mutex> guard(_mutex);
        ++_prepareCount;
    }
    if (onPrepareUpdate) {
        onPrepareUpdate();
    }
}

// Keeps only counts and the view matrix, so the record stays usable after the bucket is gone.
void RecorderPlugin::update(const sdk::RecognizedTargetsBucket& bucket) {
    RecordedUpdate record;
    record.imageTargets = bucket.getImageTargets().size();
    record.objectTargets = bucket.getObjectTargets().size();
    record.instantTargets = bucket.getInstantTargets().size();
    record.initializationPoses = bucket.getInitializationPoses().size();
    record.planes = bucket.getPlanes().size();
    record.viewMatrix = bucket.getViewMatrix();
    std::lock_guard<std::mutex> guard(_mutex);
    _updates.push_back(record);
}

// Each reader returns a copy taken under the lock, so the test can use it while the SDK keeps
// appending on other threads.
std::vector<RecordedFrame> RecorderPlugin::frames() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _frames;
}

std::vector<long> RecorderPlugin::frameIds() const {
    std::lock_guard<std::mutex> guard(_mutex);
    std::vector<long> ids;
    for (const RecordedFrame& frame : _frames) {
        ids.push_back(frame.id);
    }
    return ids;
}

std::vector<MotionSample> RecorderPlugin::rotations() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _rotations;
}

std::vector<MotionSample> RecorderPlugin::orientations() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _orientations;
}

std::vector<RecordedUpdate> RecorderPlugin::updates() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _updates;
}

std::vector<std::string> RecorderPlugin::lifecycle() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _lifecycle;
}

size_t RecorderPlugin::prepareCount() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _prepareCount;
}

bool RecorderPlugin::waitForFrames(size_t count, std::chrono::seconds limit) const {
    std::unique_lock<std::mutex> lock(_mutex);
    // The predicate is checked before waiting and after every wakeup, so frames recorded before
    // the call count and spurious wakeups are ignored. It returns the predicate's last value,
    // false when the limit passed short of `count`.
    return _frameArrived.wait_for(lock, limit, [this, count] { return _frames.size() >= count; });
}

}  // namespace ovrix::test
