#include "engine/recognition/BaseClassification.h"

#include "engine/config/ConfigurationStore.h"
#include "engine/foundation/MatchFilters.h"
#include "engine/foundation/PlanarGeometry.h"
#include "engine/geometry/BFMatcher.h"
#include "engine/geometry/StereoInitializer.h"
#include "engine/recognition/ImageRecognitionConfiguration.h"
#include "engine/recognition/TargetToFrameHomography.h"

#include <cmath>
#include <cstddef>
#include <vector>

namespace keldra {

namespace {

constexpr int kPoseIterations = 300;
constexpr double kSecondThreshold = 50.0;
constexpr int kOrientationWindowDivisor = 7;
constexpr unsigned long kGroupMinimum = 8;
// Working images this wide or narrower (a centre crop of a VGA frame) are never grouped.
constexpr int kWidestUngroupedImage = 320;
// Mask values above this mark where recognition must not look.
constexpr unsigned char kLargestUnmaskedValue = 223;
// The mask only counts when it leaves more matches than this.
constexpr std::size_t kFewestMaskedMatches = 3;

// The configuration values one verification uses, read together.
struct VerificationSettings {
    float leastInliers;  // NUM_INLIERS x INLIER_FACTOR
    float collectionThreshold;
    float onDeviceThreshold;
    float matchingRatio;
    float poseAccuracy;
};

VerificationSettings settingsInForce() {
    using Recognition = ConfigurationStore::Defaults<ImageRecognitionConfiguration>;
    ConfigurationStore::Lock lock;
    return {static_cast<float>(Recognition::NUM_INLIERS.effective()) * Recognition::INLIER_FACTOR.effective(),
            static_cast<float>(Recognition::OXC_RECO_THRES.effective()),
            static_cast<float>(Recognition::ZIP_RECO_THRES.effective()), Recognition::MATCHING_RATIO.effective(),
            Recognition::POSE_ACCURACY.effective()};
}

// Lists of one verification, kept per thread so that verifying frame after frame reuses them.
struct VerificationScratch {
    std::vector<std::vector<Match>> nearest;
    std::vector<Match> matches;
    std::vector<Match> oriented;
    std::vector<Match> unmasked;
    std::vector<std::vector<Match>> groups;
    std::vector<TooN::Vector<2, float>> targetPoints;
    std::vector<TooN::Vector<2, float>> framePoints;
    std::vector<float> weights;
    std::vector<int> inlierMask;
    std::vector<PlanarPoint> outline;
};

bool isMasked(const BaseLayer<unsigned char>& mask, const TooN::Vector<2, float>& position, int cropX, int cropY) {
    const float x = position[0] + static_cast<float>(cropX);
    const float y = position[1] + static_cast<float>(cropY);
    // Positions truncate toward zero, so (-1, 0) still reads column or row 0. Written so that
    // positions that are not finite count as unmasked.
    if (!(x > -1.0f && y > -1.0f && x < static_cast<float>(mask.width) && y < static_cast<float>(mask.height))) {
        return false;
    }
    return *mask.ptr(static_cast<int>(x), static_cast<int>(y)) > kLargestUnmaskedValue;
}

// The matches of `matches` whose frame keypoint is unmasked, or `matches` itself when the mask
// is empty or leaves too few.
const std::vector<Match>& maskFiltered(const std::vector<Match>& matches, const std::vector<InterestPoint>& frame,
                                       const BaseLayer<unsigned char>& mask, int cropX, int cropY,
                                       std::vector<Match>& unmasked) {
    const long long area = static_cast<long long>(mask.stride) * mask.height * mask.channels;
    if (area == 0 || mask.data == nullptr) {
        return matches;
    }
    unmasked.clear();
    for (const Match& match : matches) {
        if (!isMasked(mask, frame[static_cast<std::size_t>(match.trainIdx)].coordsPixel, cropX, cropY)) {
            unmasked.push_back(match);
        }
    }
    return unmasked.size() > kFewestMaskedMatches ? unmasked : matches;
}

// The first of the largest groups, or `matches` when there are none.
const std::vector<Match>& largestGroup(const std::vector<Match>& matches,
                                       const std::vector<std::vector<Match>>& groups) {
    const std::vector<Match>* largest = &matches;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (g == 0 || groups[g].size() > largest->size()) {
            largest = &groups[g];
        }
    }
    return *largest;
}

// Whether the target's outline, projected into the frame, is a simple quadrilateral.
bool outlineHolds(const PlanarMatrix& targetToFrame, Size targetSize, std::vector<PlanarPoint>& outline) {
    const float right = static_cast<float>(targetSize.width - 1);
    const float bottom = static_cast<float>(targetSize.height - 1);
    outline.assign({TooN::makeVector(0.0f, 0.0f), TooN::makeVector(0.0f, bottom), TooN::makeVector(right, bottom),
                    TooN::makeVector(right, 0.0f),
                    TooN::makeVector(static_cast<float>(targetSize.width / 2),
                                     static_cast<float>(targetSize.height / 2))});
    // A corner that is not finite crosses nothing in the edge test, yet no outline holds it.
    for (const PlanarPoint& corner : outline) {
        PlanarPoint projected;
        transformPoint(targetToFrame, corner, projected);
        if (!std::isfinite(projected[0]) || !std::isfinite(projected[1])) {
            return false;
        }
    }
    return transformAndCalcBoundingBox(outline, targetToFrame);
}

}  // namespace

bool BaseClassification::verifySpatiallyH(ClassifyResult& candidate, const std::vector<InterestPoint>& targetKeypoints,
                                          const Layer<unsigned char>& targetDescriptors,
                                          const std::vector<InterestPoint>& frameKeypoints,
                                          const Layer<unsigned char>& frameDescriptors, Size targetSize,
                                          Size imageSize, int& matchCount, int cropX, int cropY,
                                          const BaseLayer<unsigned char>& maskView,
                                          const ovrix::sdk::ColorCameraFrameMetadata& metadata, int maxTargets) {
    if (targetKeypoints.empty() || static_cast<std::size_t>(targetDescriptors.height) != targetKeypoints.size() ||
        frameKeypoints.empty() || static_cast<std::size_t>(frameDescriptors.height) != frameKeypoints.size()) {
        return false;
    }
    const VerificationSettings settings = settingsInForce();
    thread_local VerificationScratch scratch;
    matchCount = 0;
    candidate.numFrameKeypoints = static_cast<std::uint32_t>(frameDescriptors.height);

    // Nearest target row of every frame row, turned around: target first, frame second.
    BFMatcher().knnMatchReplacing(frameDescriptors, targetDescriptors, scratch.nearest);
    scratch.matches.clear();
    for (const std::vector<Match>& list : scratch.nearest) {
        const Match& best = list[0];
        scratch.matches.push_back({best.trainIdx, best.queryIdx, best.distance, best.distance / list[1].distance});
    }

    scratch.oriented.clear();
    ir_removeOutliers(targetKeypoints, frameKeypoints, scratch.matches, scratch.oriented, true,
                      kOrientationWindowDivisor);

    const float limit = frameDescriptors.width > 32 ? settings.collectionThreshold : settings.onDeviceThreshold;
    scratch.matches.clear();
    for (const Match& match : scratch.oriented) {
        if (match.distance < limit && match.ratio < settings.matchingRatio) {
            scratch.matches.push_back(match);
        }
    }

    const std::vector<Match>* remaining =
        &maskFiltered(scratch.matches, frameKeypoints, maskView, cropX, cropY, scratch.unmasked);
    if (imageSize.width > kWidestUngroupedImage && maxTargets >= 2) {
        ir_spatialClustering(targetKeypoints, frameKeypoints, *remaining, scratch.groups, kGroupMinimum);
        remaining = &largestGroup(*remaining, scratch.groups);
    }

    matchCount = static_cast<int>(remaining->size());
    candidate.numMatches = static_cast<std::uint32_t>(remaining->size());
    if (static_cast<float>(remaining->size()) < settings.leastInliers) {
        return false;
    }

    scratch.targetPoints.clear();
    scratch.framePoints.clear();
    scratch.weights.clear();
    const TooN::Vector<2, float> origin = TooN::makeVector(static_cast<float>(cropX), static_cast<float>(cropY));
    for (const Match& match : *remaining) {
        scratch.targetPoints.push_back(targetKeypoints[static_cast<std::size_t>(match.queryIdx)].coordsPixel);
        scratch.framePoints.push_back(frameKeypoints[static_cast<std::size_t>(match.trainIdx)].coordsPixel + origin);
        scratch.weights.push_back(match.distance);
    }

    PoseConfig pose;
    pose.iterations = kPoseIterations;
    pose.referenceWidth = targetSize.width;
    pose.referenceHeight = targetSize.height;
    pose.cameraImageWidth = imageSize.width + 2 * cropX;
    pose.cameraImageHeight = imageSize.height + 2 * cropY;
    pose.threshold = static_cast<double>(settings.poseAccuracy);
    pose.secondThreshold = kSecondThreshold;
    pose.useProsac = maxTargets >= 2;
    pose.spareFlag = false;
    pose.metadata = metadata;
    StereoInitializer initializer;
    if (!initializer.calculatePose(scratch.targetPoints, scratch.framePoints, scratch.weights, scratch.inlierMask,
                                   candidate.pose, false, pose)) {
        return false;
    }

    std::uint32_t inliers = 0;
    for (const int flag : scratch.inlierMask) {
        inliers += flag == 1 ? 1U : 0U;
    }
    candidate.numInliers = inliers;
    if (static_cast<float>(inliers) < settings.leastInliers) {
        return false;
    }
    return outlineHolds(targetToFrameHomography(initializer), targetSize, scratch.outline);
}

}  // namespace keldra
