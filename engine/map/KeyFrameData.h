#pragma once

#include "engine/camera/CameraModel.h"
#include "engine/foundation/FeaturePoint.h"
#include "engine/foundation/Image.h"
#include "engine/foundation/InterestPoint.h"
#include "engine/foundation/Layer.h"
#include "engine/foundation/Level.h"
#include "engine/map/CreationOrder.h"
#include "engine/serialization/Serializable.h"

#include <TooN/se3.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class Variant;

namespace keldra {

// The shared payload of a keyframe (KeyFrame is the handle): one camera image prepared for
// vision work. Only what describes a keyframe durably is stored; the rest is working state
// rebuilt from the images.
//
// Record members, written in this order: "camFromWorld" (pose), "fixed" (bool),
// "sceneDepthMean", "sceneDepthSigma" (doubles), "sceneDepthMedian" (float), "levels" (the
// level records, the image in the first one only), "cameraModel" (the camera's record),
// "frameId" (int). Reading takes each member that is present and removes it; absent ones keep
// their values. Stored levels replace the pyramid, padded to four with levels of subsampling
// Half so that levels 0 to 3 always exist. A stored pose that is no rotation fails the read.
//
// A shared pointer to keyframe data converts to a handle: within one pass the first handle of a
// payload carries its record and later ones only its index, so keyframes that shared a payload
// share one again after reading. The base template is a default payload's record.
class KeyFrameData : public Serializable {
public:
    static constexpr int kPyramidLevels = 4;

    // Identity poses, four empty levels in each pyramid, no keypoints, empty images, depth
    // statistics 1.0, frame id -1.
    KeyFrameData();

    // Back to a default payload's values (the creation order stays), keeping the storage of its
    // images, lists and feature points where no one else shares them, so that a payload prepared
    // again for every frame stops allocating once warm.
    void clear();
    // Feature points no one else holds any more, kept for the next detection to refill.
    void keepUnsharedFeaturePoints();

    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override;
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override;

    // Removes "im" from every written level record but the first.
    void removeLevelImages(std::vector<Variant>& levelRecords) const;

    TooN::SE3<float> camFromWorld;   // world to camera: X_camera = R X + t
    bool fixed = false;              // held fixed by bundle adjustment
    double sceneDepthMean = 1.0;     // of the map points the keyframe observes
    double sceneDepthSigma = 1.0;
    float sceneDepthMedian = 1.0f;
    std::vector<Level> levels;       // the grey pyramid; level 0 is the keyframe image
    CameraModel_<float> cameraModel;
    // Position within a group of keyframes added together from several cameras; -1 when not set.
    std::int32_t frameId = -1;
    // Keypoints of the last detection, in level-0 pixels; row i of `descriptors` belongs to
    // point i, the width being the descriptor length in bytes.
    std::vector<InterestPoint> interestPoints;
    Layer<unsigned char> descriptors;
    // Row look-up table over `featurePoints`: entry j is the index of the first feature point at
    // pixel row j or below (the count when there is none).
    std::vector<std::int32_t> lut;
    // The interest points with their descriptors, sorted by pixel y, then x.
    std::vector<std::shared_ptr<FeaturePoint>> featurePoints;
    // Feature points of earlier detections that no one else held, refilled by the next one;
    // never stored.
    std::vector<std::shared_ptr<FeaturePoint>> spareFeaturePoints;
    Layer<float> depth;  // depth image of RGB-D frames, camera-frame resolution
    // Per depth pixel, how far its depth is to be trusted (0 to 255); empty when the frame has no
    // such map.
    Layer<unsigned char> depthConfidence;
    Image<unsigned char> colorImage;
    std::vector<Level> colorInvariantLevels;
    float laplacianVariance = 0.0f;  // sharpness of the level-0 image
    // Per level, the horizontal and vertical Scharr derivatives.
    std::vector<std::pair<Layer<short>, Layer<short>>> gradientLevels;
    // Gradient images of earlier computations, refilled by the next one; never stored.
    std::vector<std::pair<Layer<short>, Layer<short>>> spareGradientLevels;
    float frameScale = 1.0f;       // level-0 width over the camera frame's width
    float resolutionScale = 1.0f;  // level-0 width over 640, at least 1
    bool externalPoseSet = false;
    TooN::SE3<float> externalPose;  // supplied from outside the engine
    std::int64_t timestamp = 0;     // colour timestamp of the camera frame
    std::int32_t timestampTimescale = 1;  // ticks per second
    std::int64_t cameraFrameId = -1;      // the camera frame the keyframe was made from
    // The camera device the keyframe's frames come from; -1 until the multi-frame assigns one.
    std::int64_t deviceId = -1;
    std::int32_t cameraType = 0;  // ovrix::sdk::CameraType of that device
    // Where handles of this keyframe go in the map's ordered containers; never stored.
    CreationOrder creationOrder;
};

}  // namespace keldra
