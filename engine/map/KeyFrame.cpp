/*
 * Detects interest points and descriptors on a keyframe's image pyramid through the compute
 * engine, turns them into feature points sorted by row with a row look-up table, builds gradient
 * pyramids, filters points by a mask, derives scene depth and RGBD scale statistics, and reads and
 * writes the keyframe record. All state lives in the shared KeyFrameData behind _data, so the
 * const methods change it for every holder of that data. Detection needs a non-empty level 0
 * image. It fills interestPoints and descriptors, then fillLUT builds the sorted featurePoints and
 * lut that the row-table lookups depend on.
 */
#include "engine/map/KeyFrame.h"

#include "common/core/SoleHolder.h"
#include "engine/compute/ComputeEngine.h"
#include "engine/serialization/MemberEncoder.h"
#include "engine/serialization/SerializerCache.h"
#include "engine/serialization/Variant.h"
#include "engine/tracking_point/TrackingPoint.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace keldra {

// The counter definition that Indexable requires for KeyFrame; keyframe indexes are drawn from 0
// up.
template <>
std::atomic<std::int32_t> Indexable<KeyFrame>::_counter{0};

namespace {

using cmp::ComputeEngine;

// Only a non-empty level list whose base image has a width counts as an image; every detection and
// pyramid build returns early otherwise.
bool hasImage(const std::vector<Level>& levels) {
    return !levels.empty() && levels[0].image.width != 0;
}

// Level 0 is always marked Base and every level above it takes the requested subsampling.
void setSubSampling(std::vector<Level>& levels, SubSampling upper) {
    for (std::size_t i = 0; i < levels.size(); ++i) {
        levels[i].subSampling = i == 0 ? SubSampling::Base : upper;
    }
}

// Builds the upper levels from level 0.
void buildPyramid(std::vector<Level>& levels, SubSampling subSampling) {
    if (!hasImage(levels)) {
        return;
    }
    setSubSampling(levels, subSampling);
    ComputeEngine::get_instance().preparePyramid(levels[0].image, levels, ComputeEngine::FunctionType::ANY);
}

// Suppression radii of the four levels: the radius below, half of it above. The list is the
// calling thread's, refilled for every detection.
const std::vector<int>& detectionRadii(int radius) {
    // Sized to the four levels once per thread; assign replaces the contents, so radius 7 gives
    // {7, 7, 3, 3} because 7 * 0.5 = 3.5 truncates to 3.
    thread_local std::vector<int> radii(KeyFrameData::kPyramidLevels);
    const int upper = static_cast<int>(radius * 0.5);
    radii.assign({radius, radius, upper, upper});
    return radii;
}

// Working state of the detection on a reduced copy, kept per thread so that a warm detection
// allocates nothing for it: the copy is level 0 of this pyramid.
struct ReducedDetection {
    // Four default levels, so the reduced copy and its pyramid reuse their storage from one
    // detection to the next.
    std::vector<Level> levels = std::vector<Level>(KeyFrameData::kPyramidLevels);
};

ReducedDetection& reducedDetection() {
    thread_local ReducedDetection scratch;
    return scratch;
}

// Both dimensions must pass a threshold: 1920x1080 gives 3, 1280x720 gives 2, 1280x960 also gives
// 2 since 1280 < 1281, and 640x480 gives 1.
int reductionFactor(int width, int height) {
    if (width >= 1281 && height >= 961) {
        return 3;
    }
    if (width >= 641 && height >= 481) {
        return 2;
    }
    return 1;
}

// The row look-up table of `points` (sorted by row) over `rows` rows: entry j is the first point
// at row j or below.
void fillRowTable(const std::vector<std::shared_ptr<FeaturePoint>>& points, int rows, std::vector<std::int32_t>& table) {
    // Needs points sorted by row. For points at rows 0.5, 2 and 2.3 over 4 rows the table is {0,
    // 1, 1, 3}. Rows below the last point hold points.size().
    table.clear();
    std::size_t k = 0;
    for (int j = 0; j < rows; ++j) {
        while (k < points.size() && static_cast<float>(j) > points[k]->coordsPixel[1]) {
            ++k;
        }
        table.push_back(static_cast<std::int32_t>(k));
    }
}

// The depth at (x, y), 0 outside the image.
float depthAt(const Layer<float>& depth, long long x, long long y) {
    // Neighbour taps past the right or bottom edge read 0, which the scale estimate treats as no
    // depth.
    if (x < 0 || y < 0 || x >= depth.width || y >= depth.height) {
        return 0.0f;
    }
    return *depth.ptr(static_cast<int>(x), static_cast<int>(y));
}

// Truncation toward zero into `out`; false for a value no pixel index can take.
bool truncated(float value, long long& out) {
    // NaN fails both comparisons and is rejected along with values outside the 32-bit range.
    if (!(value > -2147483648.0f && value < 2147483648.0f)) {
        return false;
    }
    out = static_cast<long long>(value);
    return true;
}

}  // namespace

KeyFrame::KeyFrame() = default;

// A fresh index every time. Data that only this keyframe holds is cleared in place to keep its
// allocations, and shared data is replaced so the other holders keep theirs.
void KeyFrame::renew() {
    drawNewIndex();
    if (ovrix::common_code::isSoleHolder(_data)) {
        _data->clear();
        _data->creationOrder.redraw();
    } else {
        _data = std::make_shared<KeyFrameData>();
    }
}

void KeyFrame::preparePyramid(SubSampling subSampling) const {
    buildPyramid(_data->levels, subSampling);
}

void KeyFrame::prepareColorInvariantPyramid(SubSampling subSampling) const {
    buildPyramid(_data->colorInvariantLevels, subSampling);
}

void KeyFrame::calculateDescriptorsWithPyramid(bool detectorMode, int radius, int maxPoints, bool maskMode,
                                               std::vector<int>& thresholds, SubSampling subSampling,
                                               const Region* region, Mask* mask, bool wrongRounding,
                                               double regionFraction) const {
    KeyFrameData& data = *_data;
    if (!hasImage(data.levels)) {
        return;
    }
    data.levels.resize(KeyFrameData::kPyramidLevels);
    data.interestPoints.clear();
    setSubSampling(data.levels, subSampling);
    const std::vector<int>& radii = detectionRadii(radius);
    ComputeEngine& engine = ComputeEngine::get_instance();
    Image<unsigned char>& base = data.levels[0].image;

    // Below a quarter region the full-size image is searched with the caller's region and mask.
    // Otherwise the search runs on a reduced copy with a rescaled region and no mask.
    if (regionFraction < 0.25) {
        engine.orb_recognition(detectorMode, base, data.levels, data.interestPoints, data.descriptors, radii, thresholds,
                               maxPoints, region, mask, ComputeEngine::FunctionType::ANY, maskMode, wrongRounding);
    } else {
        // Large regions of large frames: the pyramid of a reduced copy finds the same structure
        // at a fraction of the cost.
        const int factor = reductionFactor(base.width, base.height);
        std::vector<Level>& reduced = reducedDetection().levels;
        setSubSampling(reduced, subSampling);
        Image<unsigned char>& copy = reduced[0].image;
        // Integer division: a 1920x1080 base with factor 3 gives a 640x360 copy. With factor 1 the
        // copy is full size.
        Image<unsigned char>::scaleImage(base, copy, base.width / factor, base.height / factor);
        Region reducedRegion{0, 0, copy.width, copy.height};
        if (region != nullptr) {
            // Region corners and sizes are divided by the factor and truncated: {100, 50, 401,
            // 300} at factor 2 becomes {50, 25, 200, 150}.
            const double f = factor;
            reducedRegion = {static_cast<int>(region->x / f), static_cast<int>(region->y / f),
                             static_cast<int>(region->width / f), static_cast<int>(region->height / f)};
        }
        engine.orb_recognition(detectorMode, copy, reduced, data.interestPoints, data.descriptors, radii, thresholds,
                               maxPoints, &reducedRegion, nullptr, ComputeEngine::FunctionType::ANY, maskMode,
                               wrongRounding);
        // Points found on the copy are scaled back to full-resolution pixels: (10.5, 20) at factor
        // 3 becomes (31.5, 60).
        for (InterestPoint& point : data.interestPoints) {
            point.coordsPixel[0] = static_cast<float>(static_cast<double>(point.coordsPixel[0]) * factor);
            point.coordsPixel[1] = static_cast<float>(static_cast<double>(point.coordsPixel[1]) * factor);
        }
        // Detection filled only the reduced pyramid, so the full-size upper levels are built here
        // from the base for later matching.
        buildPyramid(data.levels, subSampling);
    }
    // The table spans the base image's rows, which matches the rescaled point coordinates.
    fillLUT(base.height);
}

void KeyFrame::fillLUT(int rows) const {
    KeyFrameData& data = *_data;
    // Points of the last detection that no one else holds are refilled: a keyframe detected
    // again and again allocates nothing for its points once warm.
    data.keepUnsharedFeaturePoints();
    std::vector<std::shared_ptr<FeaturePoint>>& spare = data.spareFeaturePoints;
    const Layer<unsigned char>& descriptors = data.descriptors;
    const int length = descriptors.width;
    // Bytes in one descriptor row (width times channels). The copy below also stops at the point's
    // own descriptor size.
    const std::size_t rowBytes = static_cast<std::size_t>(length) * static_cast<std::size_t>(descriptors.channels);
    // A point without a descriptor row has nothing to be matched by.
    const std::size_t count =
        std::min(data.interestPoints.size(), static_cast<std::size_t>(std::max(descriptors.height, 0)));
    for (std::size_t i = 0; i < count; ++i) {
        std::shared_ptr<FeaturePoint> point;
        if (spare.empty()) {
            // A new point is allocated only when no spare one is left from an earlier detection.
            point = std::make_shared<FeaturePoint>(length, data.interestPoints[i]);
        } else {
            point = std::move(spare.back());
            spare.pop_back();
            point->assign(length, data.interestPoints[i]);
        }
        if (length > 0) {
            std::memcpy(point->descriptor.data(), descriptors.ptr(0, static_cast<int>(i)),
                        std::min(rowBytes, point->descriptor.size()));
        }
        data.featurePoints.push_back(std::move(point));
    }
    // Row, then column order is what fillRowTable and the filtered lookups need, so every lut
    // entry marks the start of a row band.
    std::sort(data.featurePoints.begin(), data.featurePoints.end(),
              [](const std::shared_ptr<FeaturePoint>& a, const std::shared_ptr<FeaturePoint>& b) {
                  if (a->coordsPixel[1] != b->coordsPixel[1]) {
                      return a->coordsPixel[1] < b->coordsPixel[1];
                  }
                  return a->coordsPixel[0] < b->coordsPixel[0];
              });
    fillRowTable(data.featurePoints, rows, data.lut);
}

void KeyFrame::computeGradientImage() const {
    ComputeEngine& engine = ComputeEngine::get_instance();
    // Gradient pairs left from earlier computations are reused. Each level appends one pair, in
    // level order.
    std::vector<std::pair<Layer<short>, Layer<short>>>& spare = _data->spareGradientLevels;
    for (const Level& level : _data->levels) {
        std::pair<Layer<short>, Layer<short>> gradients;
        if (!spare.empty()) {
            gradients = std::move(spare.back());
            spare.pop_back();
        }
        // Sized and zeroed as a new layer would be, in the storage of an earlier one.
        gradients.first.resize(level.image.width, level.image.height, nullptr, 0, FrameColorSpace::Grey);
        gradients.second.resize(level.image.width, level.image.height, nullptr, 0, FrameColorSpace::Grey);
        engine.scharr(level.image, gradients.first, gradients.second);
        _data->gradientLevels.push_back(std::move(gradients));
    }
}

void KeyFrame::computeHybrid(int radius, int maxPoints, const Region* region, Mask* mask) const {
    KeyFrameData& data = *_data;
    if (!hasImage(data.levels)) {
        return;
    }
    data.interestPoints.clear();
    // Hybrid detection always uses half subsampling above level 0 and passes the gradient levels
    // held in the data.
    setSubSampling(data.levels, SubSampling::Half);
    ComputeEngine::get_instance().hybrid(data.levels[0].image, data.levels, data.interestPoints, data.descriptors,
                                         detectionRadii(radius), maxPoints, data.gradientLevels, region, mask, true,
                                         false);
    fillLUT(data.levels[0].image.height);
}

std::vector<std::shared_ptr<FeaturePoint>> KeyFrame::getFeaturePointsFiltered(const Mask& mask, bool inMidRange) const {
    std::vector<std::shared_ptr<FeaturePoint>> kept;
    getFeaturePointsFiltered(mask, inMidRange, kept);
    return kept;
}

void KeyFrame::getFeaturePointsFiltered(const Mask& mask, bool inMidRange,
                                        std::vector<std::shared_ptr<FeaturePoint>>& kept) const {
    const Image<unsigned char>& base = _data->levels[0].image;
    // A mask of another size filters nothing: every feature point is returned.
    if (mask.width != base.width || mask.height != base.height) {
        kept.assign(_data->featurePoints.begin(), _data->featurePoints.end());
        return;
    }
    kept.clear();
    kept.reserve(_data->featurePoints.size());
    for (const std::shared_ptr<FeaturePoint>& point : _data->featurePoints) {
        const unsigned char value =
            *mask.ptr(static_cast<int>(point->coordsPixel[0]), static_cast<int>(point->coordsPixel[1]));
        // Values below 32 or above 223 count as outer. With inMidRange a point at value 100 is
        // kept, and without it only outer points are kept.
        const bool outer = value < 32 || value > 223;
        if (outer != inMidRange) {
            kept.push_back(point);
        }
    }
}

std::vector<std::int32_t> KeyFrame::getLookUpTableForFilteredPoints(
    const std::vector<std::shared_ptr<FeaturePoint>>& points) const {
    std::vector<std::int32_t> table;
    // Reserves one entry per base row, with a negative height clamped to 0.
    table.reserve(static_cast<std::size_t>(std::max(_data->levels[0].image.height, 0)));
    getLookUpTableForFilteredPoints(points, table);
    return table;
}

void KeyFrame::getLookUpTableForFilteredPoints(const std::vector<std::shared_ptr<FeaturePoint>>& points,
                                               std::vector<std::int32_t>& table) const {
    fillRowTable(points, _data->levels[0].image.height, table);
}

void KeyFrame::refreshSceneDepth(const std::vector<Observation>& observations) const {
    if (observations.empty()) {
        return;
    }
    KeyFrameData& data = *_data;
    // The third rotation row dotted with the world position, plus the z translation, gives each
    // point's camera-frame depth.
    const TooN::Vector<3, float> row = data.camFromWorld.get_rotation().get_matrix()[2];
    const float offset = data.camFromWorld.get_translation()[2];
    std::vector<float> depths;
    double sum = 0.0;
    double sumOfSquares = 0.0;
    for (const Observation& observation : observations) {
        // Only observations made from this keyframe, matched by index, count.
        if (std::get<0>(observation).getIndex() != getIndex()) {
            continue;
        }
        const float z = row * std::get<1>(observation).getWorldPos() + offset;
        depths.push_back(z);
        sum += z;
        sumOfSquares += static_cast<double>(z) * z;
    }
    // With no matching observation the mean and sigma become 0 and the median keeps its earlier
    // value. An empty list changes nothing.
    if (depths.empty()) {
        data.sceneDepthMean = 0.0;
        data.sceneDepthSigma = 0.0;
        return;
    }
    const std::size_t middle = depths.size() / 2;
    // nth_element picks the upper middle for even counts: with four depths, the third smallest.
    std::nth_element(depths.begin(), depths.begin() + static_cast<std::ptrdiff_t>(middle), depths.end());
    data.sceneDepthMedian = depths[middle];
    const auto n = static_cast<double>(depths.size());
    data.sceneDepthMean = sum / n;
    // Rounding can take the difference of nearly equal depths just below zero.
    data.sceneDepthSigma = std::sqrt(std::max(0.0, sumOfSquares / n - data.sceneDepthMean * data.sceneDepthMean));
}

void KeyFrame::setExternalPose(const TooN::SE3<float>& pose) const {
    _data->externalPose = pose;
    _data->externalPoseSet = true;
}

void KeyFrame::applyScale(double scale) const {
    // Only the translation is scaled; the rotation is kept.
    _data->camFromWorld.get_translation() *= static_cast<float>(scale);
}

void KeyFrame::applyTransformation(const TooN::SE3<float>& transform) const {
    // Multiplying by the inverse makes a world point moved by transform map to the camera
    // coordinates it had before the move.
    _data->camFromWorld = _data->camFromWorld * transform.inverse();
}

float KeyFrame::calculateScaleFactorRGBD(const std::vector<TrackingPoint*>& points) const {
    const KeyFrameData& data = *_data;
    // A keyframe without a depth image keeps the scale at 1.
    if (data.depth.width <= 0) {
        return 1.0f;
    }
    std::vector<float> ratios;
    for (const TrackingPoint* point : points) {
        if (!point->isInlier) {
            continue;
        }
        const float distance = TooN::norm(point->projPt);
        long long x = 0;
        long long y = 0;
        // Only inliers with a positive, finite projected distance and a pixel that truncates into
        // index range, after dividing by frameScale, are sampled.
        if (!(std::isfinite(distance) && distance > 0.0f) || !truncated(point->pixFound[0] / data.frameScale, x) ||
            !truncated(point->pixFound[1] / data.frameScale, y)) {
            continue;
        }
        float sample = 0.0f;
        // The first positive depth among the pixel and its right, lower and diagonal neighbours is
        // taken.
        for (const auto& [dx, dy] : {std::pair<int, int>{0, 0}, {1, 0}, {0, 1}, {1, 1}}) {
            sample = depthAt(data.depth, x + dx, y + dy);
            if (sample > 0.0f) {
                break;
            }
        }
        if (sample > 0.0f) {
            ratios.push_back(sample / distance);
        }
    }
    if (ratios.empty()) {
        return 1.0f;
    }
    std::sort(ratios.begin(), ratios.end());
    const std::size_t middle = ratios.size() / 2;
    // A median, where an even count averages the two middle ratios: 0.9, 1.0, 1.2 and 1.4 give
    // 1.1.
    return ratios.size() % 2 == 1 ? ratios[middle] : (ratios[middle - 1] + ratios[middle]) * 0.5f;
}

void KeyFrame::toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const {
    composite["frameIndex"] = Variant(getIndex());
    Variant::Convert<std::shared_ptr<KeyFrameData>>::VfromT(_data, composite["frameData"], cache);
}

void KeyFrame::writeMembers(MemberEncoder& out) const {
    // Writes the same two members as toCompositeData, data first.
    out.putShared("frameData", _data);
    out.put("frameIndex", getIndex());
}

void KeyFrame::fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) {
    // A missing member makes at() throw std::out_of_range before anything changes.
    const std::int32_t index = composite.at("frameIndex").as<int>();
    Variant& storedData = composite.at("frameData");
    if (!isStorableIndex(index)) {
        throw std::out_of_range("KeyFrame: stored frame index outside 0 to 2^30 - 1");
    }
    std::shared_ptr<KeyFrameData> data;
    Variant::Convert<std::shared_ptr<KeyFrameData>>::TfromV(storedData, data, cache);
    if (!data) {
        throw std::out_of_range("KeyFrame: stored frame data is no keyframe record");
    }
    // Data and index are replaced only after both checks pass, so a rejected record leaves the
    // keyframe as it was, and the counter is raised past the loaded index.
    _data = std::move(data);
    takeStoredIndex(index);
}

}  // namespace keldra
