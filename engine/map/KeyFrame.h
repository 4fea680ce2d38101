#pragma once

#include "common/core/Rectangle.h"
#include "engine/foundation/ScaledSubImage.h"
#include "engine/map/Indexable.h"
#include "engine/map/KeyFrameData.h"
#include "engine/map/MapPoint.h"
#include "engine/map/Measurement.h"
#include "engine/map/SharedWrapper.h"
#include "engine/serialization/Serializable.h"

#include <TooN/se3.h>

#include <functional>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

namespace keldra {

class KeyFrame;
class TrackingPoint;

template <>
std::atomic<std::int32_t> Indexable<KeyFrame>::_counter;

// The engine's handle to one prepared camera image: an index, the frame index (Indexable), and
// a shared payload (KeyFrameData). Copies share the payload; the map's ordered containers order
// and find keyframes by the payload, in the order payloads were made. A keyframe always has a
// payload.
//
// Recognition, initialisation, tracking and mapping build its pyramid, detect keypoints with
// binary descriptors over it, compute gradient images, keep its pose and an optional external
// pose, and keep statistics of the depth of the scene it sees. No lock: a keyframe being
// prepared belongs to the thread that prepares it, one in a map is reached under the map's
// guards. Operations on a keyframe whose level-0 image is empty do nothing.
//
// Record members: "frameIndex" (int) and "frameData" (a handle of the payload). Reading requires
// both, a stored index in 0 to 2^30 - 1 and a payload record, and otherwise throws
// std::out_of_range with the handle unchanged; it takes the payload, then the index, and raises
// the counter past it.
class KeyFrame : public Indexable<KeyFrame>, public SharedWrapper<KeyFrameData>, public Serializable {
public:
    using Region = ovrix::sdk::Rectangle<int>;
    using Mask = ScaledSubImage<unsigned char>;
    using Observation = std::tuple<KeyFrame, MapPoint, Measurement>;

    // A new index and a new default payload.
    KeyFrame();

    // Makes this handle a new keyframe, as assigning KeyFrame() would: a new index, and a
    // default payload that comes after every payload made so far. When no other handle shares
    // the payload it is emptied in place (KeyFrameData::clear), so that its images and lists keep
    // their storage; otherwise the handle takes a new payload and the sharers keep the old one.
    void renew();

    // Builds levels 1 to 3 from level 0, each by `subSampling` (level 0 is the Base).
    void preparePyramid(SubSampling subSampling) const;
    void prepareColorInvariantPyramid(SubSampling subSampling) const;

    // Unchecked indexes: the pyramids have levels 0 to 3, the gradient list what was computed.
    Level& getLevel(int i) const { return _data->levels[static_cast<std::size_t>(i)]; }
    Level& getColorInvariantLevel(int i) const { return _data->colorInvariantLevels[static_cast<std::size_t>(i)]; }
    std::pair<Layer<short>, Layer<short>>& getGradientLevel(int i) const {
        return _data->gradientLevels[static_cast<std::size_t>(i)];
    }

    // ORB keypoints and descriptors over the four-level pyramid (levels 1 to 3 made by
    // `subSampling`), then the feature points and their look-up table. `thresholds` are the
    // detector's per-level FAST thresholds, adapted in place; the suppression radius is `radius`
    // on levels 0 and 1 and half of it on 2 and 3. With `regionFraction` (the share of the
    // frame the region covers) of 0.25 or more, detection runs on a copy reduced by 3 (frames of
    // at least 1281 x 961), 2 (at least 641 x 481) or 1, within the region reduced alike (the
    // whole reduced frame without one), and without the mask; coordinates come back in level-0
    // pixels and the pyramid is then built at full size.
    void calculateDescriptorsWithPyramid(bool detectorMode, int radius, int maxPoints, bool maskMode,
                                         std::vector<int>& thresholds, SubSampling subSampling, const Region* region,
                                         Mask* mask, bool wrongRounding, double regionFraction) const;
    // Rebuilds the feature points from the interest points that have a descriptor row, sorts
    // them by pixel row, then column, and makes the look-up table of `rows` entries.
    void fillLUT(int rows) const;
    // Appends the Scharr derivatives of every level to the gradient images.
    void computeGradientImage() const;
    // Hybrid keypoints over an octave pyramid (the gradient images rewritten on the way), then
    // the feature points and their look-up table.
    void computeHybrid(int radius, int maxPoints, const Region* region, Mask* mask) const;

    // The feature points where the mask (of the level-0 size; any other size keeps them all)
    // holds 32 to 223 when `inMidRange`, 0 to 31 or 224 to 255 otherwise; same objects, same order.
    std::vector<std::shared_ptr<FeaturePoint>> getFeaturePointsFiltered(const Mask& mask, bool inMidRange) const;
    // The same into `kept`, which is replaced; a caller that keeps it from frame to frame
    // allocates nothing once it has grown.
    void getFeaturePointsFiltered(const Mask& mask, bool inMidRange, std::vector<std::shared_ptr<FeaturePoint>>& kept) const;
    // The row look-up table of a sorted subset of the feature points, one entry per level-0 row.
    std::vector<std::int32_t> getLookUpTableForFilteredPoints(const std::vector<std::shared_ptr<FeaturePoint>>& points) const;
    // The same into `table`, which is replaced, its storage reused.
    void getLookUpTableForFilteredPoints(const std::vector<std::shared_ptr<FeaturePoint>>& points,
                                         std::vector<std::int32_t>& table) const;

    // From the depths of this keyframe's observations among `observations` (those of other
    // keyframes are skipped): the median (the upper middle for an even count), the mean and the
    // population standard deviation. With none of its own the median stays and the others
    // become 0; an empty list changes nothing.
    void refreshSceneDepth(const std::vector<Observation>& observations) const;

    void setCamFromWorld(const TooN::SE3<float>& pose) const { _data->camFromWorld = pose; }
    TooN::SE3<float>& getCamFromWorld() const { return _data->camFromWorld; }
    // Stores a pose supplied from outside the engine; nothing clears it again.
    void setExternalPose(const TooN::SE3<float>& pose) const;
    TooN::SE3<float>& getExternalPose() const { return _data->externalPose; }
    bool hasExternalPose() const { return _data->externalPoseSet; }
    void setCameraModel(const CameraModel_<float>& model) const { _data->cameraModel = model; }

    // Scales the pose's translation (a world scaled about its origin); the external pose stays.
    void applyScale(double scale) const;
    // Re-expresses the pose after the world frame moved so that world points p become T p:
    // camFromWorld := camFromWorld T^-1. The external pose stays.
    void applyTransformation(const TooN::SE3<float>& transform) const;
    void setFixed(bool fixed) const { _data->fixed = fixed; }
    bool isFixed() const { return _data->fixed; }

    // The scale between the depth image and the inlier tracking points: the median over the
    // inliers of (depth at the point's found position) / (distance of its camera-frame point),
    // the depth taken at the first positive sample of the pixel and its right, lower and
    // lower-right neighbours (samples outside the image count as not positive). 1.0 without a
    // depth image or without a usable point.
    float calculateScaleFactorRGBD(const std::vector<TrackingPoint*>& points) const;

    // By the order in which the payloads were made (CreationOrder).
    bool operator<(const KeyFrame& other) const { return rankOf(*this) < rankOf(other); }

    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override;
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override;
    void writeMembers(MemberEncoder& out) const override;

private:
    static std::uint64_t rankOf(const KeyFrame& keyFrame) {
        return keyFrame._data ? keyFrame._data->creationOrder.rank() : 0;
    }
};

}  // namespace keldra
