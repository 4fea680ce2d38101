#pragma once

#include "common/camera/CameraPosition.h"
#include "common/camera/CameraType.h"
#include "common/camera/ManagedCameraFrame.h"
#include "common/math/Matrix4.h"
#include "engine/foundation/Layer.h"
#include "engine/map/KeyFrame.h"

#include <TooN/se3.h>

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace keldra {

struct ServiceStatus;

// The order in which the camera kinds of one delivery are served: wide angle (1), telephoto
// (2), default (0), ultra wide (3), then kinds this table does not know.
bool operator<(ovrix::sdk::CameraType a, ovrix::sdk::CameraType b);

// The camera frames of one processing step, as the trackers read them: one keyframe per camera
// device, first camera first (the image and SLAM trackers track the first; the external-pose
// tracker uses all of them).
//
// Per delivery the engine service calls resetFrames, addManagedFrames and
// prepareAllCameraModelsForKeyframes; per processing step prepareAllKeyFramesFromCameraFrames;
// the trackers then read the keyframes. No lock of its own: the service's frame lock guards it
// from the delivery to the keyframe preparation. Copies share frames and keyframe payloads.
//
// The frames and keyframes of a delivery are kept for later ones: a delivery takes one that no
// copy (the trackers' multi-frame, a tracker's previous frame) holds any more and fills it again,
// so that a steady stream of frames of one size allocates nothing once warm. The first deliveries
// make a few keyframes before filling any again and later ones take the least recently used, so
// that all of them are grown early; a keyframe copies hold for many deliveries (the map's) is left
// to them.
class MultiFrame {
public:
    MultiFrame() = default;
    MultiFrame(const MultiFrame&) = default;
    MultiFrame& operator=(const MultiFrame&) = default;
    virtual ~MultiFrame() = default;

    // Registers as a reader of each frame's deep copy and keeps the frames of a positive width,
    // in delivery order.
    void addManagedFrames(std::vector<ovrix::sdk::ManagedCameraFrame>& delivered);
    // The first frame of camera type 1, else of type 2, else of type 0; null when none.
    ovrix::sdk::ManagedCameraFrame* getFrameWithPriority();
    // Per frame (but those of camera type 3): the keyframe of its device with its camera model at
    // the processing size, the processing size and mask size recorded in `status`; then the
    // keyframes in camera-type order and the priority frame's camera position.
    void prepareAllCameraModelsForKeyframes(ServiceStatus& status);
    // Per frame: the keyframe's level-0 image at the processing size, its timestamps, scale,
    // colour-invariant image and external pose, and the frame's depth. A frame whose pixels
    // cannot be read as its metadata says is left out of the step.
    void prepareAllKeyFramesFromCameraFrames(const ServiceStatus& status);
    // The keyframe of the device, appended with a new payload when there is none.
    KeyFrame& getKeyframeWithId(long deviceId);
    // The engine pose (camera from world) of a device pose (world from camera, column-major),
    // its rotation rows made orthonormal first. A rotation with a row of almost no length
    // gives no pose.
    std::optional<TooN::SE3<float>> getPaviskirPoseFromSDKPose(const ovrix::sdk::Matrix4& pose) const;
    void computeGradientImages();
    // Forgets the delivery: frames, keyframes, depth layers; has frames false, widest frame 0.
    void resetFrames();
    // Forgets the step state: has frames false, last frame id -1, widest frame 0.
    void resetState();

    // The processing-size divisor of a width x height frame.
    static int processingDivisor(int width, int height, bool hdProcessing, bool lowPower);

    std::vector<std::shared_ptr<ovrix::sdk::ManagedCameraFrame>> frames;
    std::list<KeyFrame> keyFrames;
    // Per device id, the depth image of its frame.
    std::map<long, Layer<float>> depthLayers;
    // Some frame of the step carried a device pose, now the keyframe's external pose.
    bool hasExternalPose = false;
    // A frame of positive width was added since the last reset.
    bool hasFrames = false;
    // Set once the step's keyframes are prepared (images, camera models, external poses).
    bool keyFramesPrepared = false;
    // Id of the last frame whose keyframe was prepared.
    std::int64_t lastFrameId = -1;
    // Largest colour-frame width among the added frames, pixels.
    int widestFrame = 0;
    // Camera position of the priority frame.
    ovrix::sdk::CameraPosition cameraPosition = ovrix::sdk::CameraPosition::Back;

private:
    // Frames and keyframes of earlier deliveries, for later ones; a copy of the multi-frame
    // starts without them, so that it never shares what this one fills again.
    struct Kept {
        Kept() = default;
        Kept(const Kept&) {}
        Kept& operator=(const Kept&) { return *this; }
        ~Kept() = default;

        std::vector<std::shared_ptr<ovrix::sdk::ManagedCameraFrame>> frames;
        // Least recently used first: a delivery's keyframes go to the back when it is reset.
        std::list<KeyFrame> keyFrames;
        // Per kept keyframe, in the same order: the resets since it was last held by no copy.
        std::vector<unsigned> keyFrameHeldResets;
    };

    // A frame for the delivery: a kept one that no copy holds, holding `delivered`, else a new one.
    std::shared_ptr<ovrix::sdk::ManagedCameraFrame> frameFor(const ovrix::sdk::ManagedCameraFrame& delivered);

    Kept _kept;
};

}  // namespace keldra
