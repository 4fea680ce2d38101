// Keyframe requests and the coverage of the image by tracked points.
#include "engine/slam_tracking/SlamDescriptorTracker.h"

#include "engine/foundation/FeaturePoint.h"
#include "engine/map/MapReader.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace keldra {

namespace {

// A frame whose features leave more than this share of the grid uncovered is a good keyframe;
// before the map is initialised a smaller gap suffices.
constexpr float kCoverageGap = 0.15f;
constexpr float kCoverageGapUninitialized = 0.1f;
// Fewer inliers on initialised points than this in a level pair ask for a keyframe.
constexpr int kFewInliers = 30;
// An instant map asks for keyframes until it holds this many.
constexpr int kFewKeyFrames = 2;
// A two-view map starts from two keyframes a few degrees of parallax apart, which tell its
// points' depths only to centimetres, and adjusting those keyframes again does not mend that:
// only keyframes seen from further away do. On a path that stays over ground the map already
// covers, neither coverage nor inliers ask for them, so such a map also asks for a keyframe
// whenever the camera stands more than this share of a keyframe's scene depth (its
// sceneDepthMedian, a near depth) from every keyframe. The mapper still turns down a keyframe
// close to one of its own.
constexpr float kFarFromKeyFrames = 0.12f;

int inliersOnInitialized(const SlamDescriptorTracker::FrameCounters& counters, std::size_t first) {
    return counters.kltInliersInitialized[first] + counters.kltInliersInitialized[first + 1] +
           counters.descInliersInitialized[first] + counters.descInliersInitialized[first + 1];
}

}  // namespace

float SlamDescriptorTracker::checkPointCoverage2(const KeyFrame& keyFrame) {
    const int columns = coverageMap.width;
    const int rows = coverageMap.height;
    if (coverageMap.data == nullptr || columns <= 0 || rows <= 0) {
        return 0.0f;
    }
    if (_uncoveredFeatures.width != columns || _uncoveredFeatures.height != rows) {
        _uncoveredFeatures = Layer<int>(columns, rows, nullptr, FrameColorSpace::Grey);
    } else {
        std::fill(_uncoveredFeatures.data,
                  _uncoveredFeatures.data + static_cast<std::size_t>(_uncoveredFeatures.stride) * rows, 0);
    }
    for (const std::shared_ptr<FeaturePoint>& feature : keyFrame->featurePoints) {
        const float x = feature->coordsPixel[0] * coverageScaleX;
        const float y = feature->coordsPixel[1] * coverageScaleY;
        if (!std::isfinite(x) || !std::isfinite(y)) {
            continue;
        }
        const int cx = static_cast<int>(std::clamp(x, 0.0f, static_cast<float>(columns - 1)));
        const int cy = static_cast<int>(std::clamp(y, 0.0f, static_cast<float>(rows - 1)));
        if (*coverageMap.ptr(cx, cy) <= 1) {
            ++*_uncoveredFeatures.ptr(cx, cy);
        }
    }
    int uncovered = 0;
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            uncovered += *_uncoveredFeatures.ptr(column, row) > 0 ? 1 : 0;
        }
    }
    return static_cast<float>(uncovered) / static_cast<float>(columns * rows);
}

int SlamDescriptorTracker::checkAddKeyFrame(KeyFrame& keyFrame) {
    const float uncovered = checkPointCoverage2(keyFrame);
    const bool fineFew = inliersOnInitialized(frameCounters, 0) < kFewInliers;
    const bool coarseFew = inliersOnInitialized(frameCounters, 2) < kFewInliers;
    const bool fewKeyFrames = trackMode == TrackMode::Instant && mapper.mapInfo.keyFrameCount.load() < kFewKeyFrames;
    const bool mapInitialized = mapper.mapInfo.mapInitialized.load();
    const bool farFromKeyFrames = trackMode == TrackMode::TwoView && farFromEveryKeyFrame();
    // A frame with only the coarse pose is one whose fine points refuted it: inserted, its pose
    // error would go into the map, and the adjustments spread it over the keyframes beside it.
    if (!finePoseFound) {
        return 0;
    }
    int requests = 0;
    if (uncovered > kCoverageGapUninitialized && !mapInitialized) {
        keyFrame.setCamFromWorld(pose);
        mapper.requestAddKeyFrame(keyFrame);
        ++requests;
    }
    if (uncovered > kCoverageGap || fineFew || coarseFew || fewKeyFrames || farFromKeyFrames) {
        keyFrame.setCamFromWorld(pose);
        mapper.requestAddKeyFrame(keyFrame);
        ++requests;
    }
    return requests;
}

bool SlamDescriptorTracker::farFromEveryKeyFrame() const {
    // The camera's centre in the map.
    const TooN::Vector<3, float> centre = -(pose.get_rotation().inverse() * pose.get_translation());
    const MapReader reader(map);
    const std::vector<KeyFrame>& keyFrames = reader.getKeyFrames();
    if (keyFrames.empty()) {
        return false;
    }
    for (const KeyFrame& keyFrame : keyFrames) {
        // The centre seen from the keyframe: its length is the distance between the two.
        const TooN::Vector<3, float> seen = keyFrame.getCamFromWorld() * centre;
        if (!(TooN::norm(seen) > kFarFromKeyFrames * keyFrame->sceneDepthMedian)) {
            return false;
        }
    }
    return true;
}

}  // namespace keldra
