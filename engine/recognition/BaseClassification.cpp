#include "engine/recognition/BaseClassification.h"

#include "engine/camera/CameraModel.h"
#include "engine/foundation/MatchFilters.h"
#include "engine/foundation/PlanarGeometry.h"
#include "engine/geometry/BFMatcher.h"
#include "engine/geometry/EfficientPnP.h"
#include "engine/geometry/StereoInitializer.h"
#include "engine/recognition/ImageRecognitionConfiguration.h"
#include "engine/compute/ComputeEngine.h"
#include "engine/foundation/ScaledSubImage.h"
#include "engine/map/KeyFrame.h"
#include "engine/recognition/BriskDescriptorExtractor.h"
#include "engine/recognition/BriskFeatureDetector.h"
#include "engine/recognition/OXC.h"
#include "engine/recognition/OXCEntry.h"
#include "engine/recognition/OXMTClassification.h"
#include "engine/recognition/PointClusters.h"
#include "engine/imaging/FrameProcessor.h"
#include "engine/recognition/RandomForestOXMT.h"
#include "engine/recognition/RandomForestOXMT_HE.h"
#include "engine/recognition/TargetToFrameHomography.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <iterator>
#include <numeric>
#include <utility>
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
    int numInliers;
    float leastInliers;  // NUM_INLIERS x INLIER_FACTOR
    float collectionThreshold;
    float onDeviceThreshold;
    float matchingRatio;
    float poseAccuracy;
};

// Built as a record, so that the values are range-checked like every section's.
VerificationSettings settingsInForce() {
    const ImageRecognitionConfiguration inForce;
    return {inForce.NUM_INLIERS, static_cast<float>(inForce.NUM_INLIERS) * inForce.INLIER_FACTOR,
            static_cast<float>(inForce.OXC_RECO_THRES), static_cast<float>(inForce.ZIP_RECO_THRES),
            inForce.MATCHING_RATIO, inForce.POSE_ACCURACY};
}

// The homography pose estimation's settings: target pixels to the pixels of a camera image of
// `camera` size, described by `metadata`.
PoseConfig poseConfig(int iterations, Size target, Size camera, double accuracy, bool prosac,
                      const ovrix::sdk::ColorCameraFrameMetadata& metadata) {
    PoseConfig config;
    config.iterations = iterations;
    config.referenceWidth = target.width;
    config.referenceHeight = target.height;
    config.cameraImageWidth = camera.width;
    config.cameraImageHeight = camera.height;
    config.threshold = accuracy;
    config.secondThreshold = kSecondThreshold;
    config.useProsac = prosac;
    config.spareFlag = false;
    config.metadata = metadata;
    return config;
}

// A record of no target yet: what a new ClassifyResult is, but sharing one empty model, so that
// making records frame after frame allocates nothing. Records keep it only while unverified.
const ClassifyResult& blankRecord() {
    static const ClassifyResult blank;
    return blank;
}

// std::stable_sort takes a temporary buffer for every call; the candidate lists it would sort
// are short, so they are sorted by insertion, which keeps equal elements in order as well.
template <typename Iterator, typename Less>
void sortStablyInPlace(Iterator first, Iterator last, Less less) {
    for (Iterator i = first; i != last; ++i) {
        std::rotate(std::upper_bound(first, i, *i, less), i, std::next(i));
    }
}

// Votes in descending order, equal votes in target order: what a stable sort of the list made in
// target order gives, without its buffer.
void sortVotes(std::vector<std::pair<float, int>>& votes) {
    std::sort(votes.begin(), votes.end(), [](const std::pair<float, int>& a, const std::pair<float, int>& b) {
        return a.first > b.first || (a.first == b.first && a.second < b.second);
    });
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
    StereoInitializer initializer;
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

// Cylinder matching: the distance limits for rows of up to 32 bytes and for wider ones, the
// ratio limit, and the matches a pose is attempted from.
constexpr float kCylinderLimitNarrow = 80.0f;
constexpr float kCylinderLimitWide = 100.0f;
constexpr float kCylinderRatio = 0.8f;
constexpr std::size_t kCylinderLeastMatches = 20;
// The estimator's sample, and so the fewest correspondences it can give a pose from.
constexpr int kCylinderSample = 8;

using Point2 = TooN::Vector<2, float>;
using Point3 = TooN::Vector<3, float>;

// One cylinder pose estimation's lists and the estimator over them, kept per thread: the
// estimator is made again only when the camera changes, so that estimating frame after frame
// allocates nothing once the lists have grown.
struct CylinderPoseScratch {
    std::vector<Point2> points2d;
    std::vector<Point3> points3d;
    std::vector<float> weights;
    std::vector<bool> inliers;
    TooN::Matrix<3, 3, float> camera = TooN::Zeros;
    std::unique_ptr<EfficientPnP> estimator;
};

CylinderPoseScratch& cylinderPoseScratch() {
    thread_local CylinderPoseScratch scratch;
    return scratch;
}

// The pose of the correspondences in `scratch`'s lists.
void estimateCylinderPose(CylinderPoseScratch& scratch, const TooN::Matrix<3, 3, float>& cameraMatrix,
                          ClassifyResult& result) {
    if (!scratch.estimator || scratch.camera != cameraMatrix) {
        scratch.estimator =
            std::make_unique<EfficientPnP>(cameraMatrix, scratch.points3d, scratch.points2d, scratch.weights);
        scratch.camera = cameraMatrix;
    } else {
        scratch.estimator->reset();
    }
    scratch.estimator->setRansacParameters(0.99f, kCylinderSample, 300, kCylinderSample, 0.02f, 5.991f, false, false);
    int inlierCount = 0;
    float threshold = -1.0f;
    const EfficientPnP::PoseMatrix pose = scratch.estimator->iterateWithACRansac(scratch.inliers, inlierCount, threshold);
    TooN::SE3<float> cameraFromTarget;
    if (inlierCount <= 0 || !EfficientPnP::toCameraPose(pose, cameraFromTarget)) {
        result.verified = false;
        return;
    }
    result.pose = cameraFromTarget;
    result.numInliers = static_cast<std::uint32_t>(inlierCount);
    result.verified = true;
}

// The rest of one cylinder verification's lists, kept per thread.
struct CylinderScratch {
    std::vector<std::vector<Match>> nearest;
    std::vector<Match> kept;
    std::vector<Point2> framePoints;
    std::vector<Point3> targetPoints;
    std::vector<std::vector<int>> clusters;
    CameraModel_<float> camera;
};

// Classification against a dataset built on the device.
constexpr std::size_t kSingleTargetTries = 3;
constexpr int kFirstIterations = 10;
constexpr int kRefinementIterations = 100;
constexpr double kOnDeviceAccuracy = 3.0;
constexpr std::size_t kLeastCylinderPairs = 15;
constexpr double kLeastCornerAngle = 60.0;
constexpr double kLargestCornerAngle = 120.0;
constexpr int kRefinementBudget = 1024;

// Lists of one on-device classification, kept per thread so that frame after frame reuses them.
struct OnDeviceScratch {
    std::vector<std::pair<float, int>> votes;
    std::vector<float> forestVotes;
    std::vector<unsigned> pairVotes;
    std::vector<std::vector<InterestPoint>> targetMatches;
    std::vector<std::vector<InterestPoint>> frameMatches;
    std::vector<std::vector<int>> matchDistances;
    std::vector<std::vector<int>> clusters;  // of the target being verified
    std::vector<Point2> targetPoints;
    std::vector<Point2> framePoints;
    std::vector<float> weights;
    std::vector<int> inlierMask;
    std::vector<PlanarPoint> outline;
    std::vector<PlanarPoint> projected;
    // Refinement: the crop's two-level pyramid (level 0 holds the crop), the outline drawn
    // into it, its features and their pairs.
    std::vector<Level> levels;
    Layer<unsigned char> outlineMask;
    std::vector<PlanarPoint> cropOutline;
    std::vector<int> thresholds;
    std::vector<InterestPoint> cropKeypoints;
    Layer<unsigned char> cropDescriptors;
    std::vector<OXCEntry> oneTarget;
    std::vector<std::vector<InterestPoint>> cropTargetMatches;
    std::vector<std::vector<InterestPoint>> cropMatches;
    std::vector<std::vector<int>> cropDistances;
    StereoInitializer initializer;
};

OnDeviceScratch& onDeviceScratch() {
    thread_local OnDeviceScratch scratch;
    return scratch;
}

// A homography pose from the scratch's correspondences; the inlier count when it was found and
// has enough inliers, otherwise nothing.
bool estimatePlanarPose(StereoInitializer& initializer, OnDeviceScratch& scratch, const PoseConfig& config,
                        float leastInliers, TooN::SE3<float>& pose, std::uint32_t& inliers) {
    // Fewer pairs than the inliers a pose needs cannot give one.
    if (static_cast<float>(scratch.targetPoints.size()) < leastInliers) {
        return false;
    }
    if (!initializer.calculatePose(scratch.targetPoints, scratch.framePoints, scratch.weights, scratch.inlierMask, pose,
                                   false, config)) {
        return false;
    }
    inliers = static_cast<std::uint32_t>(std::count(scratch.inlierMask.begin(), scratch.inlierMask.end(), 1));
    return static_cast<float>(inliers) >= leastInliers;
}

// Whether the projected outline q0 q1 q2 q3 is convex, turning the way the unmirrored target
// does, with every corner angle between 60 and 120 degrees (rounded to whole degrees).
bool outlineIsPlausible(const std::vector<PlanarPoint>& q) {
    float turns[4];
    float dots[4];
    int positive = 0;
    for (int i = 3; i >= 0; --i) {
        const PlanarPoint toPrevious = q[static_cast<std::size_t>((i + 3) % 4)] - q[static_cast<std::size_t>(i)];
        const PlanarPoint toNext = q[static_cast<std::size_t>((i + 1) % 4)] - q[static_cast<std::size_t>(i)];
        turns[i] = toPrevious[0] * toNext[1] - toPrevious[1] * toNext[0];
        dots[i] = toPrevious * toNext;
        positive += turns[i] > 0.0f ? 1 : 0;
    }
    // Not-a-number is neither positive nor at most 0, which fails both.
    const bool allAtMostZero = std::all_of(std::begin(turns), std::end(turns), [](float t) { return t <= 0.0f; });
    if (positive != 4 && !allAtMostZero) {
        return false;
    }
    for (int i = 3; i >= 0; --i) {
        const double angle = std::floor(static_cast<double>(std::atan2(turns[i], dots[i])) * 180.0 / 3.141592 + 0.5);
        if (!(angle >= kLeastCornerAngle && angle <= kLargestCornerAngle)) {
            return false;
        }
    }
    return true;
}

// The pose of `record` found again from features detected inside the target's outline on a crop
// of the level-0 image around it and paired through the target's own forest. The record keeps
// its pose when the crop is empty or the new pose is not accepted.
void refineOnCrop(ClassifyResult& record, const OXCEntry& entry, const BaseLayer<unsigned char>& level0,
                  const std::vector<PlanarPoint>& projected, const PoseConfig& config, float leastInliers,
                  OnDeviceScratch& scratch) {
    if (!entry.targetForest) {
        return;
    }
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    getBoundingRect(projected, x, y, width, height);
    x = std::max(0.0f, x);
    y = std::max(0.0f, y);
    if (x + width >= static_cast<float>(level0.width)) {
        width = static_cast<float>(level0.width) - (x + 1.0f);
    }
    if (y + height >= static_cast<float>(level0.height)) {
        height = static_cast<float>(level0.height) - (y + 1.0f);
    }
    // Written so that bounds that are not finite leave nothing to refine either.
    if (!(width >= 1.0f && height >= 1.0f)) {
        return;
    }
    const int cropX = static_cast<int>(x);
    const int cropY = static_cast<int>(y);
    const int cropWidth = static_cast<int>(width);
    const int cropHeight = static_cast<int>(height);
    // The crop is level 0 of the kept pyramid and the pipeline's base image: a level 0 that
    // holds an image is kept as the base, and level 1 is made again from it, both in their
    // blocks of earlier frames.
    if (scratch.levels.size() != 2) {
        scratch.levels.assign(2, Level());
        scratch.levels[1].subSampling = SubSampling::Half;
    }
    Image<unsigned char>& crop = scratch.levels[0].image;
    crop.resize(cropWidth, cropHeight, level0.ptr(cropX, cropY), level0.stride, FrameColorSpace::Grey);
    scratch.outlineMask.resize(cropWidth, cropHeight, nullptr, 0, FrameColorSpace::Grey);
    scratch.cropOutline.clear();
    for (std::size_t i = 0; i < 4; ++i) {
        scratch.cropOutline.push_back(projected[i] - TooN::makeVector(x, y));
    }
    FrameProcessor::drawFilledConvexPolygon(scratch.outlineMask, scratch.cropOutline, static_cast<unsigned char>(255));

    static const std::vector<int> suppression{2, 2};
    scratch.thresholds.assign({6, 6});
    ScaledSubImage<unsigned char> detectionMask(scratch.outlineMask, 1.0f, 0, 0, cropWidth, cropHeight);
    cmp::ComputeEngine::get_instance().orb_recognition(false, crop, scratch.levels, scratch.cropKeypoints,
                                                       scratch.cropDescriptors, suppression, scratch.thresholds,
                                                       kRefinementBudget, nullptr, &detectionMask,
                                                       cmp::ComputeEngine::FunctionType::ANY, true, false);
    if (scratch.cropKeypoints.empty()) {
        return;
    }
    // The target's own forest knows only this target, as its image 0, and reads only its
    // keypoints: the thread keeps a copy of those alone, never the target's forest or model.
    scratch.oneTarget.resize(1);
    scratch.oneTarget[0].keypoints = entry.keypoints;
    for (auto* lists : {&scratch.cropTargetMatches, &scratch.cropMatches}) {
        for (auto& list : *lists) {
            list.clear();
        }
    }
    for (auto& list : scratch.cropDistances) {
        list.clear();
    }
    entry.targetForest->classify(scratch.cropDescriptors.data, scratch.cropDescriptors.height,
                                 scratch.cropDescriptors.width, scratch.cropKeypoints, scratch.cropTargetMatches,
                                 scratch.cropMatches, scratch.cropDistances, scratch.oneTarget, true,
                                 scratch.pairVotes);
    if (scratch.cropTargetMatches.empty()) {
        return;
    }
    scratch.targetPoints.clear();
    scratch.framePoints.clear();
    scratch.weights.clear();
    const Point2 origin = TooN::makeVector(static_cast<float>(cropX), static_cast<float>(cropY));
    for (std::size_t j = 0; j < scratch.cropTargetMatches[0].size(); ++j) {
        scratch.targetPoints.push_back(scratch.cropTargetMatches[0][j].coordsPixel);
        scratch.framePoints.push_back(scratch.cropMatches[0][j].coordsPixel + origin);
        scratch.weights.push_back(static_cast<float>(scratch.cropDistances[0][j]));
    }
    StereoInitializer& initializer = scratch.initializer;
    TooN::SE3<float> refined;
    std::uint32_t inliers = 0;
    if (estimatePlanarPose(initializer, scratch, config, leastInliers, refined, inliers)) {
        record.pose = refined;
        record.numInliers = inliers;
    }
}

// Every copy of the planar target `entry` that one cluster of its pairs shows.
void verifyPlanarClusters(std::size_t k, const OXCEntry& entry, const BaseLayer<unsigned char>& level0,
                          const ovrix::sdk::ColorCameraFrameMetadata& metadata, FramePreProcessing preProcessing,
                          float leastInliers, OnDeviceScratch& scratch, std::vector<ClassifyResult>& candidates) {
    const Model2dData& model = *entry.model;
    const Size frame{level0.width, level0.height};
    const Size target{model.width, model.height};
    const PoseConfig first = poseConfig(kFirstIterations, target, frame, kOnDeviceAccuracy, false, metadata);
    const PoseConfig refinement = poseConfig(kRefinementIterations, target, frame, kOnDeviceAccuracy, false, metadata);
    const float right = static_cast<float>(model.width - 1);
    const float bottom = static_cast<float>(model.height - 1);
    scratch.outline.assign({TooN::makeVector(0.0f, 0.0f), TooN::makeVector(0.0f, bottom),
                            TooN::makeVector(right, bottom), TooN::makeVector(right, 0.0f),
                            TooN::makeVector(static_cast<float>(model.width / 2), static_cast<float>(model.height / 2))});
    for (const std::vector<int>& cluster : scratch.clusters) {
        scratch.targetPoints.clear();
        scratch.framePoints.clear();
        scratch.weights.clear();
        for (const int member : cluster) {
            const auto j = static_cast<std::size_t>(member);
            scratch.targetPoints.push_back(scratch.targetMatches[k][j].coordsPixel);
            scratch.framePoints.push_back(scratch.frameMatches[k][j].coordsPixel);
            scratch.weights.push_back(static_cast<float>(scratch.matchDistances[k][j]));
        }
        StereoInitializer& initializer = scratch.initializer;
        TooN::SE3<float> pose;
        std::uint32_t inliers = 0;
        if (!estimatePlanarPose(initializer, scratch, first, leastInliers, pose, inliers)) {
            continue;
        }
        // The outline is drawn into the frame, so it needs the homography in frame pixels.
        transformPerspective(scratch.outline, scratch.projected, targetToFrameHomography(initializer));
        if (!outlineIsPlausible(scratch.projected)) {
            continue;
        }
        ClassifyResult record = blankRecord();
        record.verified = true;
        record.model = entry.model;
        record.pose = pose;
        record.numInliers = inliers;
        if (preProcessing == FULL_FRAME) {
            refineOnCrop(record, entry, level0, scratch.projected, refinement, leastInliers, scratch);
        }
        candidates.push_back(std::move(record));
    }
}

// Lists of one collection classification, kept per thread so that frame after frame reuses
// them.
struct CollectionScratch {
    Layer<unsigned char> workingImage;
    std::vector<InterestPoint> keypoints;
    Layer<unsigned char> descriptors;
    std::vector<float> forestVotes;
    std::vector<std::pair<float, int>> votes;
    std::vector<std::pair<float, std::size_t>> scores;
    std::vector<ClassifyResult> ranked;
    std::vector<int> borderScales;
    std::vector<std::size_t> order;
    std::vector<InterestPoint> unsorted;
    // The ORB extraction's pyramid (level 0 holds the working image) and its thresholds.
    std::vector<Level> orbLevels;
    std::vector<int> orbThresholds;
    // One entry's verification and the one decided for the candidate's name.
    ClassifyResult attempt;
    ClassifyResult decided;
    // Records that an earlier call cut from its list, taken again before new ones are made.
    std::vector<ClassifyResult> spare;
};

CollectionScratch& collectionScratch() {
    thread_local CollectionScratch scratch;
    return scratch;
}

// The keypoints by descending response, equal responses in detection order: what a stable sort
// gives, through the scratch's kept lists instead of a temporary buffer per call.
void sortByResponse(std::vector<InterestPoint>& keypoints, CollectionScratch& scratch) {
    scratch.order.resize(keypoints.size());
    std::iota(scratch.order.begin(), scratch.order.end(), std::size_t{0});
    std::sort(scratch.order.begin(), scratch.order.end(), [&keypoints](std::size_t a, std::size_t b) {
        const float ra = keypoints[a].response;
        const float rb = keypoints[b].response;
        return ra > rb || (!(rb > ra) && a < b);
    });
    scratch.unsorted.assign(keypoints.begin(), keypoints.end());
    for (std::size_t i = 0; i < keypoints.size(); ++i) {
        keypoints[i] = scratch.unsorted[scratch.order[i]];
    }
}

// The number of strongest frame keypoints a BRISK collection keeps, as a float product so that
// the cut happens only above it.
float briskPointBudget() {
    const ImageRecognitionConfiguration inForce;
    return static_cast<float>(inForce.NUM_POINTS) * inForce.POINTS_FACTOR;
}

// The recognised target of a verified candidate, tracked from `model`. A count without its
// divisor gives a ratio of 0.
RecognizedTargetResult recognizedResult(const ClassifyResult& candidate, const Model2d& model) {
    // Made with its model: a default one would be a new model of its own.
    RecognizedTargetResult result{model, TooN::SE3<float>(), false, 0.0, 0, 0.0f, 0.0f};
    result.pose = candidate.pose;
    result.recognized = true;
    result.recoRunTime = 0.0;
    result.matches = candidate.numMatches;
    result.inlierRatio = candidate.numMatches == 0
                             ? 0.0f
                             : static_cast<float>(candidate.numInliers) / static_cast<float>(candidate.numMatches);
    result.matchesRatio = candidate.numFrameKeypoints == 0 ? 0.0f
                                                           : static_cast<float>(candidate.numMatches) /
                                                                 static_cast<float>(candidate.numFrameKeypoints);
    return result;
}

// Cuts `results` to `maxTargets` (none when negative); whether anything is left.
bool cutToWanted(std::vector<RecognizedTargetResult>& results, int maxTargets) {
    if (maxTargets >= 0 && results.size() > static_cast<std::size_t>(maxTargets)) {
        results.erase(results.begin() + maxTargets, results.end());
    }
    return !results.empty();
}

bool maskHasPixels(const BaseLayer<unsigned char>& mask) {
    return static_cast<long long>(mask.stride) * mask.height * mask.channels != 0;
}

}  // namespace

BaseClassification::BaseClassification() = default;

BaseClassification::~BaseClassification() {
    briskDetector.reset();
    briskExtractor.reset();
}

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

    const PoseConfig pose =
        poseConfig(kPoseIterations, targetSize, Size{imageSize.width + 2 * cropX, imageSize.height + 2 * cropY},
                   static_cast<double>(settings.poseAccuracy), maxTargets >= 2, metadata);
    StereoInitializer& initializer = scratch.initializer;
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

void BaseClassification::classifyOrb(const std::shared_ptr<OXMTClassification>& dataset, const KeyFrame& keyFrame,
                                     const BaseLayer<unsigned char>& maskView, int maxTargets,
                                     std::vector<ClassifyResult>& candidates,
                                     const ovrix::sdk::ColorCameraFrameMetadata& metadata,
                                     FramePreProcessing preProcessing) {
    if (!dataset || !dataset->datasetForest()) {
        return;
    }
    const std::vector<OXCEntry>& entries = dataset->entries();
    const RandomForestOXMT_HE& datasetForest = *dataset->datasetForest();
    const BaseLayer<unsigned char>& level0 = keyFrame.getLevel(0).image;
    const std::vector<InterestPoint>& frameKeypoints = keyFrame->interestPoints;
    const Layer<unsigned char>& frameDescriptors = keyFrame->descriptors;
    const Size frame{level0.width, level0.height};
    const VerificationSettings settings = settingsInForce();
    OnDeviceScratch& scratch = onDeviceScratch();

    if (maxTargets < 2) {
        std::vector<float>& votes = scratch.forestVotes;
        votes.clear();
        if (frameDescriptors.data != nullptr) {
            datasetForest.classify(frameDescriptors.data, frameDescriptors.height, frameDescriptors.width, votes);
        }
        scratch.votes.clear();
        for (std::size_t i = 0; i < entries.size(); ++i) {
            scratch.votes.emplace_back(i < votes.size() ? votes[i] : 0.0f, static_cast<int>(i));
        }
        sortVotes(scratch.votes);
        const std::size_t tries = std::min(kSingleTargetTries, scratch.votes.size());
        for (std::size_t v = 0; v < tries; ++v) {
            const OXCEntry& entry = entries[static_cast<std::size_t>(scratch.votes[v].second)];
            candidates.push_back(blankRecord());
            const std::size_t record = candidates.size() - 1;
            if (entry.model->targetType == 0) {
                int matchCount = 0;
                candidates[record].verified = verifySpatiallyH(
                    candidates[record], entry.keypoints, entry.descriptorLayer, frameKeypoints, frameDescriptors,
                    Size{entry.model->width, entry.model->height}, frame, matchCount, 0, 0, maskView, metadata,
                    maxTargets);
            } else {
                verifyCylinder(candidates, entry, frame, frameKeypoints, frameDescriptors, metadata, maxTargets);
            }
            if (candidates.back().verified) {
                candidates.back().model = entry.model;
                return;
            }
        }
        return;
    }

    for (auto* lists : {&scratch.targetMatches, &scratch.frameMatches}) {
        for (auto& list : *lists) {
            list.clear();
        }
    }
    for (auto& list : scratch.matchDistances) {
        list.clear();
    }
    if (frameDescriptors.data != nullptr) {
        datasetForest.classify(frameDescriptors.data, frameDescriptors.height, frameDescriptors.width, frameKeypoints,
                               scratch.targetMatches, scratch.frameMatches, scratch.matchDistances, entries, false,
                               scratch.pairVotes);
    }
    scratch.targetMatches.resize(entries.size());
    scratch.frameMatches.resize(entries.size());
    scratch.matchDistances.resize(entries.size());
    // Each target's clusters are verified as soon as they are made (clustering draws nothing), so
    // that one list of clusters serves every target.
    const auto leastPairs = static_cast<std::size_t>(std::max(0, settings.numInliers));
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const OXCEntry& entry = entries[k];
        if (entry.model->targetType == 0) {
            if (scratch.targetMatches[k].size() >= leastPairs) {
                computePointClusters(scratch.frameMatches[k], scratch.targetMatches[k], SquaredPixelDistance(),
                                     scratch.clusters);
                verifyPlanarClusters(k, entry, level0, metadata, preProcessing, settings.leastInliers, scratch,
                                     candidates);
            }
        } else if (entry.model->targetType == 1 && scratch.targetMatches[k].size() >= kLeastCylinderPairs) {
            verifyCylinder(candidates, entry, frame, frameKeypoints, frameDescriptors, metadata, maxTargets);
        }
    }
    sortStablyInPlace(candidates.begin(), candidates.end(), std::greater<ClassifyResult>());
}

void BaseClassification::verifyCylinder(std::vector<ClassifyResult>& results, const OXCEntry& entry,
                                        Size frameSize, const std::vector<InterestPoint>& frameKeypoints,
                                        const Layer<unsigned char>& frameDescriptors,
                                        const ovrix::sdk::ColorCameraFrameMetadata& metadata, int maxTargets) {
    const std::size_t targetCount = entry.keypoints.size();
    if (targetCount == 0 || static_cast<std::size_t>(entry.descriptorLayer.height) != targetCount ||
        entry.cylinderPoints.size() < targetCount || frameKeypoints.empty() ||
        static_cast<std::size_t>(frameDescriptors.height) != frameKeypoints.size()) {
        return;
    }
    thread_local CylinderScratch scratch;
    BFMatcher().knnMatchReplacing(frameDescriptors, entry.descriptorLayer, scratch.nearest);
    const float limit = frameDescriptors.width <= 32 ? kCylinderLimitNarrow : kCylinderLimitWide;
    scratch.kept.clear();
    for (const std::vector<Match>& list : scratch.nearest) {
        const Match& best = list[0];
        if (best.distance < limit && best.distance / list[1].distance < kCylinderRatio) {
            scratch.kept.push_back({best.trainIdx, best.queryIdx, best.distance, best.distance / list[1].distance});
        }
    }
    if (scratch.kept.size() < kCylinderLeastMatches) {
        return;
    }

    // The estimator works in pixels: the camera's pixel matrix, not its normalised one.
    scratch.camera.setupCameraWithMetadata(frameSize.width, frameSize.height, metadata);
    const TooN::Matrix<3, 3, float>& cameraMatrix = scratch.camera.spaceConversionMatrix;
    CylinderPoseScratch& pose = cylinderPoseScratch();
    scratch.framePoints.clear();
    scratch.targetPoints.clear();
    for (const Match& match : scratch.kept) {
        scratch.targetPoints.push_back(entry.cylinderPoints[static_cast<std::size_t>(match.queryIdx)]);
        scratch.framePoints.push_back(frameKeypoints[static_cast<std::size_t>(match.trainIdx)].coordsPixel);
    }
    pose.weights.assign(scratch.kept.size(), 1.0f);

    const auto appendVerified = [&](std::size_t matches) {
        ClassifyResult result = blankRecord();
        estimateCylinderPose(pose, cameraMatrix, result);
        if (result.verified) {
            result.model = entry.model;
            result.numMatches = static_cast<std::uint32_t>(matches);
            results.push_back(std::move(result));
        }
    };
    if (maxTargets < 2) {
        pose.points2d = scratch.framePoints;
        pose.points3d = scratch.targetPoints;
        appendVerified(scratch.kept.size());
        return;
    }
    computePointClusters(scratch.framePoints, std::vector<Point2>(), SquaredPixelDistance(), scratch.clusters);
    for (const std::vector<int>& cluster : scratch.clusters) {
        // The estimator gives no pose from fewer correspondences than its sample.
        if (cluster.size() < static_cast<std::size_t>(kCylinderSample)) {
            continue;
        }
        pose.points2d.clear();
        pose.points3d.clear();
        for (const int member : cluster) {
            pose.points2d.push_back(scratch.framePoints[static_cast<std::size_t>(member)]);
            pose.points3d.push_back(scratch.targetPoints[static_cast<std::size_t>(member)]);
        }
        appendVerified(cluster.size());
    }
}

void BaseClassification::calculatePoseCylinder(const TooN::Matrix<3, 3, float>& cameraMatrix,
                                               const std::vector<TooN::Vector<2, float>>& points2d,
                                               const std::vector<TooN::Vector<3, float>>& points3d,
                                               const std::vector<float>& weights, ClassifyResult& result) {
    CylinderPoseScratch& scratch = cylinderPoseScratch();
    scratch.points2d = points2d;
    scratch.points3d = points3d;
    scratch.weights = weights;
    estimateCylinderPose(scratch, cameraMatrix, result);
}

void BaseClassification::extractDescriptors(const std::shared_ptr<OXC>& collection, BaseLayer<unsigned char>& image,
                                            std::vector<InterestPoint>& keypoints, Layer<unsigned char>& descriptors,
                                            const BaseLayer<unsigned char>& maskView) {
    keypoints.clear();
    if (!collection || image.width <= 0 || image.height <= 0) {
        return;
    }
    const CCfg& config = collection->configuration();
    if (config.descriptorType == 6) {
        CollectionScratch& scratch = collectionScratch();
        std::vector<Level>& levels = scratch.orbLevels;
        if (levels.size() != 4) {
            levels.assign(4, Level());
            for (std::size_t i = 1; i < levels.size(); ++i) {
                levels[i].subSampling = SubSampling::Half;
            }
        }
        // A level 0 that holds an image is the pipeline's base, so it is refilled with this one,
        // packed, in the block of earlier calls.
        Image<unsigned char>& base = levels[0].image;
        base.resize(image.width, image.height, image.data, image.stride, FrameColorSpace::Grey);
        static const std::vector<int> suppression{4, 4, 2, 2};
        std::vector<int>& thresholds = scratch.orbThresholds;
        thresholds.assign({6, 6, 6, 6});
        ScaledSubImage<unsigned char> detectionMask;
        const bool masked = maskHasPixels(maskView);
        if (masked) {
            const float scale = static_cast<float>(static_cast<double>(maskView.width) / image.width);
            detectionMask = ScaledSubImage<unsigned char>(maskView, scale, 0, 0, maskView.width, maskView.height);
        }
        cmp::ComputeEngine::get_instance().orb_recognition(false, base, levels, keypoints, descriptors, suppression,
                                                           thresholds, 512, nullptr, masked ? &detectionMask : nullptr,
                                                           cmp::ComputeEngine::FunctionType::ANY, true, false);
        return;
    }
    if (config.descriptorType != 4) {
        return;
    }
    if (!briskDetector || briskDetector->octaves() != config.octaves) {
        briskDetector = std::make_unique<rororiRodorazi::BriskFeatureDetector>(40, config.octaves, 1.0f);
    }
    if (!briskExtractor) {
        briskExtractor = std::make_unique<rororiRodorazi::BriskDescriptorExtractor>(true, true, 1.0f);
    }
    briskDetector->detect(image, keypoints, maskView);
    CollectionScratch& scratch = collectionScratch();
    briskExtractor->removeBorderKeypoints(image, keypoints, scratch.borderScales);
    sortByResponse(keypoints, scratch);
    const float budget = briskPointBudget();
    if (static_cast<float>(keypoints.size()) > budget) {
        keypoints.resize(budget > 0.0f ? static_cast<std::size_t>(budget) : 0);
    }
    briskExtractor->compute(image, keypoints, descriptors);
}

bool BaseClassification::classify(const std::shared_ptr<OXC>& collection, BaseLayer<unsigned char>& image,
                                  std::vector<ClassifyResult>& candidates, const BaseLayer<unsigned char>& maskView,
                                  int maxTargets, const ovrix::sdk::ColorCameraFrameMetadata& metadata,
                                  FramePreProcessing preProcessing) {
    const RandomStream::Binding binding(random);
    if (!collection || !collection->isGood() || image.width == 0 || image.height == 0) {
        return false;
    }
    CollectionScratch& scratch = collectionScratch();
    const bool crop = preProcessing == CENTER_CROP;
    const int workingWidth = crop ? image.width / 2 : image.width;
    const int workingHeight = crop ? image.height / 2 : image.height;
    const int originX = crop ? (image.width - workingWidth) / 2 : 0;
    const int originY = crop ? (image.height - workingHeight) / 2 : 0;
    Layer<unsigned char>& working = scratch.workingImage;
    if (crop) {
        working.resize(workingWidth, workingHeight, image.ptr(originX, originY), image.stride, FrameColorSpace::Grey);
    } else {
        working.resize(image.width, image.height, image.data, image.stride, image.colorSpace);
    }

    // The crop sees the mask pixel for pixel at its origin, as the verification reads it; a mask
    // that does not cover the crop masks nothing rather than being read past its end.
    const Layer<unsigned char> noMask;
    ScaledSubImage<unsigned char> cropMask;
    const BaseLayer<unsigned char>* detectionMask = &maskView;
    if (crop) {
        const bool covers = maskHasPixels(maskView) && maskView.width >= originX + workingWidth &&
                            maskView.height >= originY + workingHeight;
        if (covers) {
            cropMask = ScaledSubImage<unsigned char>(maskView, 1.0f, originX, originY, workingWidth, workingHeight);
            detectionMask = &cropMask;
        } else {
            detectionMask = &noMask;
        }
    }

    std::vector<InterestPoint>& keypoints = scratch.keypoints;
    Layer<unsigned char>& descriptors = scratch.descriptors;
    extractDescriptors(collection, working, keypoints, descriptors, *detectionMask);
    if (keypoints.empty() || collection->getVersion() < 50) {
        return false;
    }

    const auto& targets = collection->targets();
    const auto& records = collection->keypointRecords();
    const auto& images = collection->images();
    std::vector<float>& votes = scratch.forestVotes;
    collection->forest()->classify(descriptors.data, descriptors.height, descriptors.width, votes);
    auto& voteList = scratch.votes;
    voteList.clear();
    for (std::size_t i = 0; i < targets.size(); ++i) {
        voteList.emplace_back(i < votes.size() ? votes[i] : 0.0f, static_cast<int>(i));
    }
    sortVotes(voteList);
    const std::size_t n =
        std::min(targets.size(), static_cast<std::size_t>(std::max(0, collection->classificationCandidates())));

    // The caller's records, and those an earlier call cut, are made new in place: their lists
    // keep their storage.
    while (candidates.size() < voteList.size() && !scratch.spare.empty()) {
        candidates.push_back(std::move(scratch.spare.back()));
        scratch.spare.pop_back();
    }
    candidates.resize(voteList.size());
    for (std::size_t k = 0; k < voteList.size(); ++k) {
        ClassifyResult& record = candidates[k];
        record = blankRecord();
        record.targetIndex = voteList[k].second;
        record.targetName = targets[static_cast<std::size_t>(voteList[k].second)].name;
        record.score = voteList[k].first;
        if (k > 0 && voteList[k].first != 0.0f) {
            record.scoreGap = (voteList[k].first - voteList[k - 1].first) / voteList[k].first;
        }
    }

    auto& scores = scratch.scores;
    scores.clear();
    const Size workingSize{workingWidth, workingHeight};
    // Copied, not moved, between the scratch records and the candidate, so that each keeps its
    // own lists' storage from frame to frame.
    ClassifyResult& attempt = scratch.attempt;
    ClassifyResult& decided = scratch.decided;
    // The scratch records must not keep a collection's image alive past the call.
    const auto releaseImages = [&] {
        attempt.targetImageData.reset();
        decided.targetImageData.reset();
    };
    for (std::size_t c = 0; c < n; ++c) {
        scores.emplace_back(0.0f, c);
        ClassifyResult& candidate = candidates[c];
        // Each entry is verified on a copy of the candidate, so that an entry that fails cannot
        // undo the pose an earlier entry of the name found.
        decided = blankRecord();
        bool anyEntry = false;
        bool anyVerified = false;
        for (std::size_t u = 0; u < targets.size(); ++u) {
            if (targets[u].name != candidate.targetName) {
                continue;
            }
            if (u >= records.size() || records[u].keypoints.empty()) {
                if (anyEntry) {
                    candidate = decided;
                }
                releaseImages();
                return false;
            }
            const KPD& record = records[u];
            attempt = candidate;
            int matchCount = 0;
            attempt.verified = verifySpatiallyH(attempt, record.keypoints, record.descriptorLayer, keypoints,
                                                descriptors, Size{record.width, record.height}, workingSize,
                                                matchCount, originX, originY, maskView, metadata, maxTargets);
            if (attempt.verified) {
                attempt.targetKeypoints = record.interestPoints;
                attempt.targetWidth = record.width;
                attempt.targetHeight = record.height;
                attempt.targetImageData = u < images.size() ? images[u] : nullptr;
                attempt.physicalHeight = targets[u].physicalHeight;
            }
            attempt.bestEntryIndex = static_cast<std::int32_t>(u);
            attempt.entryMatches = static_cast<float>(matchCount);
            if (attempt.verified || !anyVerified) {
                decided = attempt;
            }
            anyEntry = true;
            anyVerified = anyVerified || decided.verified;
        }
        if (anyEntry) {
            candidate = decided;
            scores.back().first = candidate.entryMatches;
        }
    }
    releaseImages();

    sortStablyInPlace(scores.begin(), scores.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    auto& ranked = scratch.ranked;
    ranked.clear();
    ranked.reserve(candidates.size());
    for (auto it = scores.rbegin(); it != scores.rend(); ++it) {
        ranked.push_back(std::move(candidates[it->second]));
    }
    for (std::size_t c = n; c < candidates.size(); ++c) {
        scratch.spare.push_back(std::move(candidates[c]));
    }
    candidates.swap(ranked);
    ranked.clear();
    return true;
}

Model2d BaseClassification::collectionTargetModel(const ClassifyResult& candidate) {
    Model2d model;
    Model2dData& data = *model;
    data.name = candidate.targetName;
    data.width = candidate.targetWidth;
    data.height = candidate.targetHeight;
    data.physicalHeight = candidate.physicalHeight;
    const double w = candidate.targetWidth;
    const double h = candidate.targetHeight;
    const double longer = w > h ? w : h;
    const float offsetX = static_cast<float>(w > h ? 0.5 : 0.5 * w / h);
    const float offsetY = static_cast<float>(w > h ? 0.5 * h / w : 0.5);
    data.keypoints.reserve(candidate.targetKeypoints.size());
    data.modelPoints.reserve(candidate.targetKeypoints.size());
    for (const InterestPoint& source : candidate.targetKeypoints) {
        InterestPoint point;
        point.coordsPixel = source.coordsPixel;
        point.level = source.level;
        point.size = source.size;
        point.angle = source.angle;
        point.response = source.response;
        point.classId = -1;
        point.coordsNormed[0] = static_cast<float>(source.coordsPixel[0] / longer) - offsetX;
        point.coordsNormed[1] = static_cast<float>(source.coordsPixel[1] / longer) - offsetY;
        data.keypoints.push_back(point);
        data.modelPoints.push_back(TooN::makeVector(point.coordsNormed[0], point.coordsNormed[1], 1.0f));
    }
    if (candidate.targetImageData) {
        Image<unsigned char>::fromStream(*candidate.targetImageData, data.targetImage, true);
    }
    return model;
}

bool BaseClassification::classify(const std::shared_ptr<DatasetBase>& dataset, const KeyFrame& keyFrame,
                                  std::vector<RecognizedTargetResult>& results,
                                  const BaseLayer<unsigned char>& maskView, int maxTargets,
                                  const ovrix::sdk::ColorCameraFrameMetadata& metadata,
                                  FramePreProcessing preProcessing) {
    const RandomStream::Binding binding(random);
    // The calling thread's list, so that its storage serves every call; it holds no model or
    // target beyond the call.
    thread_local std::vector<ClassifyResult> candidates;
    // A collection's records go back to its classification's spare list, which the next one
    // draws from, their lists' storage kept; they let go of the model and the target image they
    // carried.
    struct Release {
        std::vector<ClassifyResult>& list;
        bool toSpare = false;
        ~Release() {
            if (toSpare) {
                std::vector<ClassifyResult>& spare = collectionScratch().spare;
                for (ClassifyResult& record : list) {
                    record.model = blankRecord().model;
                    record.targetImageData.reset();
                    spare.push_back(std::move(record));
                }
            }
            list.clear();
        }
    } release{candidates};
    if (const auto collection = std::dynamic_pointer_cast<OXC>(dataset)) {
        release.toSpare = true;
        classify(collection, keyFrame.getLevel(0).image, candidates, maskView, maxTargets, metadata, preProcessing);
        return appendCollectionResults(collection.get(), candidates, results, maxTargets);
    }
    if (const auto onDevice = std::dynamic_pointer_cast<OXMTClassification>(dataset)) {
        classifyOrb(onDevice, keyFrame, maskView, maxTargets, candidates, metadata, preProcessing);
        // The dataset's own models go to tracking.
        for (const ClassifyResult& candidate : candidates) {
            if (candidate.verified) {
                results.push_back(recognizedResult(candidate, candidate.model));
            }
        }
    }
    return cutToWanted(results, maxTargets);
}

bool BaseClassification::appendCollectionResults(const OXC* collection, const std::vector<ClassifyResult>& candidates,
                                                 std::vector<RecognizedTargetResult>& results, int maxTargets) {
    for (const ClassifyResult& candidate : candidates) {
        if (!candidate.verified || candidate.pose.get_translation()[2] < -1.0f) {
            continue;
        }
        // A verified candidate carries the target data of entry bestEntryIndex, which is all
        // its model is made of: every recognition of the entry gets the same model.
        const auto entry = static_cast<std::size_t>(candidate.bestEntryIndex);
        if (collection != nullptr && candidate.bestEntryIndex >= 0 && entry < collection->keypointRecords().size()) {
            results.push_back(recognizedResult(
                candidate, collection->trackingModel(entry, [&candidate] { return collectionTargetModel(candidate); })));
        } else {
            results.push_back(recognizedResult(candidate, collectionTargetModel(candidate)));
        }
    }
    return cutToWanted(results, maxTargets);
}

}  // namespace keldra
