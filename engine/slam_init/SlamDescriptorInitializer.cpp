/*
 * Starts a SLAM map from descriptor trails that follow the first frame's interest points through
 * later frames, then reconstructs the scene from two views. process drives a state. State 0 takes
 * a frame with enough interest points as the first keyframe and opens one trail per point. State 1
 * matches each new frame against the previous one among predicted neighbours, then against the
 * first frame for points still unmatched, updates the trails and tries the two-view start. State 2
 * means a start was accepted. The two-view start estimates a fundamental-matrix and a homography
 * hypothesis, possibly on two threads, triangulates the trails under each candidate motion and
 * keeps the better-scoring hypothesis; trailOfFeature links the previous frame's features to
 * trails between calls, and member buffers are reused from frame to frame.
 */
#include "engine/slam_init/SlamDescriptorInitializer.h"

#include "engine/diagnostics/InternalStats.h"
#include "engine/diagnostics/StatsFrameDataEntry.h"
#include "engine/diagnostics/StatsTargetStats3d.h"
#include "engine/foundation/InterestPoint.h"
#include "engine/geometry/SmallSvd.h"
#include "engine/geometry/StereoInitializer.h"
#include "engine/geometry/TwoViewTriangulation.h"
#include "engine/matching/SpatialKNNMatcher.h"
#include "engine/rotation/OrthonormalRows.h"

#include <TooN/so3.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>
#include <locale>
#include <sstream>
#include <system_error>
#include <utility>

namespace keldra {

namespace {

// Trail following.
constexpr std::size_t kMinFirstFramePoints = 201;
// Levels 0 to 3 are tracked; a point of a higher level ends the runs splitByLevel builds and takes
// no part in frame-to-frame matching.
constexpr int kTrackedLevels = 4;
constexpr int kNeighbours = 20;
constexpr float kNeighbourRadius = 40.0f;
constexpr float kFrameMatchDistance = 40.0f;
constexpr float kFrameMatchRatio = 0.7f;
constexpr float kRedetectionDistance = 45.0f;
constexpr float kRedetectionRatio = 0.7f;
// Largest squared pixel offset (exclusive) at which predictLevel0Motion pairs a previous point
// with a current one.
constexpr float kMotionSearchBound = 307200.0f;
// A frame that updates this many trails or fewer makes process drop the trails and start over with
// the next frame.
constexpr std::int32_t kRestartProgress = 99;

// The two-view start.
constexpr std::size_t kMinTrackedTrails = 100;
constexpr int kMinGoodPoints = 50;  // more than this many
constexpr int kMinFundamentalInliers = 10;  // more than this many
// Used by beatsClearly: another candidate is clearly beaten when it reaches at most this share of
// the best count, e.g. a best of 100 allows 70 but not 71.
constexpr float kAmbiguityFactor = 0.7f;
constexpr float kParallaxCosineLimit = 0.9999619f;  // 0.5 degrees
constexpr float kScoreBase = 5.99f;
constexpr float kDegreesPerRadian = static_cast<float>(180.0 / 3.14159265358979323846);

// The trail matcher; it keeps no state.
const SpatialKNNMatcher kTrailMatcher;

TooN::Vector<2, float> trailVector(const Point2d_<float>& p) { return TooN::makeVector(p.x, p.y); }

// Compared as it stands with reprojectionThreshold by triangulate, so the threshold acts on
// squared pixels.
float squaredPixelDistance(const TooN::Vector<2, float>& projected, const Point2d_<int>& observed) {
    const float dx = projected[0] - static_cast<float>(observed.x);
    const float dy = projected[1] - static_cast<float>(observed.y);
    return dx * dx + dy * dy;
}

// Lists grow and shrink from frame to frame; lists that leave are kept aside for later use, so
// their storage is reused. A new list has room for a point's every candidate.
void setCount(SlamDescriptorInitializer::CandidateSets& sets, std::size_t count,
              SlamDescriptorInitializer::CandidateSets& spare) {
    // Lists are moved, not copied, so each keeps its capacity; surplus lists go to the back of
    // spare and are taken from there last-in first-out.
    while (sets.size() > count) {
        spare.push_back(std::move(sets.back()));
        sets.pop_back();
    }
    while (sets.size() < count) {
        if (spare.empty()) {
            sets.emplace_back().reserve(kNeighbours);
        } else {
            sets.push_back(std::move(spare.back()));
            spare.pop_back();
        }
    }
}

// The run of points of each level 0 to 3, one after the other: where each starts, and their
// positions. Points out of that order take no part.
void splitByLevel(const std::vector<InterestPoint>& points,
                  std::array<std::vector<TooN::Vector<2, float>>, 4>& positions, std::array<std::size_t, 4>& starts) {
    // next runs over the points only once: levels 0, 0, 1, 0, 2 give the runs [0, 0], [1], [] and
    // [], and the later 0 and 2 take no part.
    std::size_t next = 0;
    for (int level = 0; level < kTrackedLevels; ++level) {
        std::vector<TooN::Vector<2, float>>& run = positions[static_cast<std::size_t>(level)];
        run.clear();
        starts[static_cast<std::size_t>(level)] = next;
        while (next < points.size() && points[next].level == level) {
            run.push_back(points[next].coordsPixel);
            ++next;
        }
    }
}

// Rows of a descriptor layer as a byte vector, its storage reused.
void copyRow(const Layer<unsigned char>& layer, int row, std::vector<unsigned char>& out) {
    const unsigned char* bytes = layer.ptr(0, row);
    // A negative width copies nothing.
    out.assign(bytes, bytes + std::max(layer.width, 0));
}

// The default stream format, whatever the app's global locale, with a NaN of either sign as "nan".
void writeNumber(std::ostringstream& text, float value) {
    if (std::isnan(value)) {
        text << "nan";
    } else {
        text << value;
    }
}

}  // namespace

// Each vector keeps its capacity, so the buffers are reused from attempt to attempt.
void SlamDescriptorInitializer::StereoInitData::clear() {
    points1.clear();
    points2.clear();
    pairWeights.clear();
    matchDistances.clear();
    normalized1.clear();
    normalized2.clear();
}

SlamDescriptorInitializer::SlamDescriptorInitializer(std::int64_t datasetId, std::string name, bool sequential)
    : Initializer(datasetId), sequential(sequential), uniqueTargetName(targetNameOrInstant(std::move(name))) {}

SlamDescriptorInitializer::~SlamDescriptorInitializer() = default;

void SlamDescriptorInitializer::initialize() {
    // State 0 makes the next process call take its frame as the first keyframe.
    state = 0;
    result.initKind = 0;
}

int SlamDescriptorInitializer::process(KeyFrame& frame) {
    // State 1: a first keyframe and its trails exist.
    if (state == 1) {
        trackSuccessorFrame(frame);
        if (updateState()) {
            state = 2;
        } else if (result.progress <= kRestartProgress) {
            reset();
            state = 0;
        }
    } else if (state == 0) {
        trackFirstFrame(frame);
    }
    // Runs in every state, including state 2 where no frame is tracked any more; it uses the
    // second keyframe's pose, which is the two-view pose once a start was chosen and otherwise
    // whatever that keyframe holds.
    fillTargetState(targetState, uniqueTargetName, result.secondKeyFrame.getCamFromWorld(), 1);
    return state;
}

InitResult& SlamDescriptorInitializer::getResult() { return result; }

void SlamDescriptorInitializer::reset() {
    // The keyframes stay; in state 0 the next frame with enough points replaces them.
    result.progress = 0;
    result.trails.clear();
    state = 0;
}

void SlamDescriptorInitializer::updateOrientation(float* /*matrix*/) {}

int SlamDescriptorInitializer::getState() { return state; }

void SlamDescriptorInitializer::updateInternalStats(InternalStats& stats) {
    // Without a frame entry there is no record to append to, and the lists and messages are left
    // as they were.
    if (stats.frameData.empty()) {
        return;
    }
    // The lists hold what was reported last; they would otherwise grow by every tracked trail
    // at every call.
    std::vector<InternalStats::Point_2d>& starts = InternalStats::TargetStats_3d::_initStartPoints;
    std::vector<InternalStats::Point_2d>& ends = InternalStats::TargetStats_3d::_initEndPoints;
    starts.clear();
    ends.clear();
    // A new record on the newest frame at each call.
    InternalStats::TargetStats_3d& record = stats.frameData.back().targets3d.emplace_back();
    int alive = 0;
    int triangulated = 0;
    for (const SlamTrail& trail : result.trails) {
        if (trail.tracked) {
            starts.emplace_back(trail.firstPosition.x, trail.firstPosition.y, trail.firstLevel);
            ends.emplace_back(trail.currentPosition.x, trail.currentPosition.y, trail.currentLevel);
            ++alive;
        }
        if (trail.triangulated) {
            ++triangulated;
        }
    }
    // The classic locale keeps the decimal point and digit grouping the same in every app locale.
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << "Alive: " << alive << " Triang.: " << triangulated << " (";
    // With no tracked and no triangulated trail this is 0/0, a NaN, which writeNumber prints as
    // nan.
    writeNumber(text, static_cast<float>(triangulated) / static_cast<float>(alive));
    text << "%) FS: " << record.imageScale;
    InternalStats::FrameDataEntry::_localizerMessage = text.str();
    text.str("");
    text << "Initializing..   Parallax: ";
    writeNumber(text, result.parallax);
    text << ", Inliers: " << result.goodPointCount;
    InternalStats::FrameDataEntry::_userMessage = text.str();
}

TargetState& SlamDescriptorInitializer::getTargetState() { return targetState; }

std::string& SlamDescriptorInitializer::getUniqueTargetName() { return uniqueTargetName; }

bool SlamDescriptorInitializer::updateState() { return tryInitStereo(); }

void SlamDescriptorInitializer::trackFirstFrame(KeyFrame& frame) {
    const std::vector<InterestPoint>& points = frame->interestPoints;
    const Layer<unsigned char>& descriptors = frame->descriptors;
    const std::size_t n = points.size();
    // Every trail takes its descriptor from the row of its point.
    if (n < kMinFirstFramePoints || static_cast<std::size_t>(std::max(descriptors.height, 0)) < n) {
        // Too few points, or fewer descriptor rows than points, leaves state 0 and the earlier
        // trails untouched.
        state = 0;
        return;
    }
    result.progress = 0;
    // resize keeps the trails already there, so their descriptor storage is reused below.
    result.trails.resize(n);
    trailOfFeature.resize(n);
    const CameraModel_<float>& camera = frame->cameraModel;
    for (std::size_t i = 0; i < n; ++i) {
        SlamTrail& trail = result.trails[i];
        // The descriptor vector is moved out and back around the reset, so only its storage
        // survives; every other field starts from its default.
        std::vector<unsigned char> descriptor = std::move(trail.descriptor);
        trail = SlamTrail();
        trail.descriptor = std::move(descriptor);
        const InterestPoint& point = points[i];
        // Positions are truncated to whole pixels, and the normalised coordinates come from the
        // truncated position, not the sub-pixel one.
        trail.firstPosition = Point2d_<int>(static_cast<int>(point.coordsPixel[0]), static_cast<int>(point.coordsPixel[1]));
        TooN::Vector<2, float> normalized;
        camera.unprojectPt(TooN::makeVector(static_cast<float>(trail.firstPosition.x),
                                            static_cast<float>(trail.firstPosition.y)),
                           normalized);
        trail.firstNormalized = Point2d_<float>(normalized[0], normalized[1]);
        trail.firstLevel = point.level;
        trail.firstIndex = static_cast<std::int32_t>(i);
        copyRow(descriptors, static_cast<int>(i), trail.descriptor);
        // On the first frame feature i belongs to trail i, so a trail's index equals its
        // first-frame feature index, which the first-frame pass in trackSuccessorFrame relies on.
        trailOfFeature[i] = static_cast<std::int32_t>(i);
    }
    // Both keyframes start as this frame; later frames replace only the second.
    result.firstKeyFrame = frame;
    result.secondKeyFrame = frame;
    state = 1;
}

TooN::Vector<2, float> SlamDescriptorInitializer::predictLevel0Motion(const std::vector<InterestPoint>& previous,
                                                                     const std::vector<InterestPoint>& current) {
    // Each previous point pairs with the nearest current point of its own level, within
    // kMotionSearchBound, giving one offset; the result is the median of those offsets taken per
    // axis, so x and y may come from different points.
    motionX_.clear();
    motionY_.clear();
    for (const InterestPoint& p : previous) {
        float best = kMotionSearchBound;
        bool found = false;
        float dx = 0.0f;
        float dy = 0.0f;
        for (const InterestPoint& c : current) {
            if (c.level != p.level) {
                continue;
            }
            const float ex = c.coordsPixel[0] - p.coordsPixel[0];
            const float ey = c.coordsPixel[1] - p.coordsPixel[1];
            const float d = ex * ex + ey * ey;
            // Strictly smaller keeps the first of equally near points.
            if (d < best) {
                best = d;
                dx = ex;
                dy = ey;
                found = true;
            }
        }
        if (found) {
            motionX_.push_back(dx);
            motionY_.push_back(dy);
        }
    }
    // No pair at all predicts no motion.
    if (motionX_.empty()) {
        return TooN::makeVector(0.0f, 0.0f);
    }
    // middle = size/2 picks the upper of the two middle values for an even count: x offsets 1, 3,
    // 2 and 10 give 3.
    const auto middle = static_cast<std::ptrdiff_t>(motionX_.size() / 2);
    std::nth_element(motionX_.begin(), motionX_.begin() + middle, motionX_.end());
    std::nth_element(motionY_.begin(), motionY_.begin() + middle, motionY_.end());
    return TooN::makeVector(motionX_[static_cast<std::size_t>(middle)], motionY_[static_cast<std::size_t>(middle)]);
}

void SlamDescriptorInitializer::collectCandidates(const KeyFrame& previous, const KeyFrame& current,
                                                  const TooN::Vector<2, float>& motion) {
    std::array<std::size_t, 4> previousStarts{};
    std::array<std::size_t, 4> currentStarts{};
    // Neighbours are searched only within a level: for each previous point, up to kNeighbours
    // current points within kNeighbourRadius, given the predicted motion.
    splitByLevel(previous->interestPoints, previousByLevel_, previousStarts);
    splitByLevel(current->interestPoints, currentByLevel_, currentStarts);
    std::size_t total = 0;
    for (std::size_t level = 0; level < levelCandidates_.size(); ++level) {
        kTrailMatcher.calcKNearestNeighbours(previousByLevel_[level], currentByLevel_[level], kNeighbours,
                                             kNeighbourRadius, motion, levelCandidates_[level]);
        total += levelCandidates_[level].size();
    }
    // One list for each list the levels produced, in level order, taken from the spare pool where
    // possible.
    setCount(candidates_, total, spareLists_);
    std::size_t next = 0;
    for (std::size_t level = 0; level < levelCandidates_.size(); ++level) {
        // The matcher's indices count within a level's run; adding that run's start in the current
        // frame turns them into frame feature indices, e.g. with level 1 starting at 300, index 5
        // becomes 305.
        const auto shift = static_cast<unsigned>(currentStarts[level]);
        for (const std::vector<unsigned>& list : levelCandidates_[level]) {
            std::vector<unsigned>& shifted = candidates_[next++];
            shifted.clear();
            for (const unsigned index : list) {
                shifted.push_back(index + shift);
            }
        }
    }
}

void SlamDescriptorInitializer::redetect(const KeyFrame& first, const KeyFrame& current) {
    matches_.clear();
    const Layer<unsigned char>& descriptors = current->descriptors;
    // Only positions that are both an interest point and a descriptor row are considered.
    const std::size_t rows = std::min(current->interestPoints.size(), static_cast<std::size_t>(std::max(descriptors.height, 0)));
    unmatchedRows_.clear();
    for (std::size_t c = 0; c < rows; ++c) {
        // matchedOnce_ must already be sized for this frame and filled by the frame-to-frame pass;
        // only points that pass left unmatched are searched for again.
        if (matchedOnce_[c] == 0) {
            unmatchedRows_.push_back(static_cast<int>(c));
        }
    }
    if (unmatchedRows_.empty() || descriptors.width <= 0) {
        return;
    }
    // The unmatched rows gathered into one layer: matching the first frame against all of its
    // rows is matching it against the unmatched points, in their order.
    const int count = static_cast<int>(unmatchedRows_.size());
    // The gathered layer is reallocated only when the descriptor width changes or it has too few
    // rows; otherwise its extra rows stay unused.
    if (unmatchedDescriptors_.width != descriptors.width || unmatchedDescriptors_.height < count) {
        unmatchedDescriptors_ = Layer<unsigned char>(descriptors.width, count, nullptr, FrameColorSpace::Grey);
    }
    for (int k = 0; k < count; ++k) {
        std::copy_n(descriptors.ptr(0, unmatchedRows_[static_cast<std::size_t>(k)]), descriptors.width,
                    unmatchedDescriptors_.ptr(0, k));
    }
    // A copy shares the pixels; its height says how many rows are in use.
    Layer<unsigned char> unmatched = unmatchedDescriptors_;
    unmatched.height = count;
    // An empty candidate set, so every first-frame row is compared with every gathered row.
    static const CandidateSets everyRow;
    kTrailMatcher.candidateMatch(first->descriptors, unmatched, matches_, kRedetectionDistance, kRedetectionRatio,
                                 everyRow);
    // trainIdx counts rows of the gathered layer and is mapped back to the current frame's feature
    // index; queryIdx stays the first-frame row, which is also the trail index.
    for (Match& match : matches_) {
        match.trainIdx = unmatchedRows_[static_cast<std::size_t>(match.trainIdx)];
    }
}

void SlamDescriptorInitializer::trackSuccessorFrame(KeyFrame& frame) {
    // A copy of the handle to the previous frame, which is the second keyframe until the end of
    // this call.
    const KeyFrame previous = result.secondKeyFrame;
    const KeyFrame& first = result.firstKeyFrame;
    const std::vector<InterestPoint>& points = frame->interestPoints;
    const std::size_t n = points.size();

    const TooN::Vector<2, float> motion = predictLevel0Motion(previous->interestPoints, points);
    collectCandidates(previous, frame, motion);

    // For each current feature: the trail it continues (-1 for none), its descriptor distance,
    // whether any match reached it, and whether more than one did.
    currentTrail_.assign(n, -1);
    currentDistance_.assign(n, -1);
    matchedOnce_.assign(n, 0);
    ambiguous_.assign(n, 0);

    // Frame to frame, among each previous point's neighbours. Without any candidate list the
    // matcher would compare every row: rows without a list match nothing.
    matches_.clear();
    if (!candidates_.empty()) {
        kTrailMatcher.candidateMatch(previous->descriptors, frame->descriptors, matches_, kFrameMatchDistance,
                                     kFrameMatchRatio, candidates_);
    }
    for (const Match& match : matches_) {
        const auto c = static_cast<std::size_t>(match.trainIdx);
        if (c >= n) {
            continue;
        }
        // A second match to the same current point makes it ambiguous, and an ambiguous point
        // continues no trail.
        ambiguous_[c] |= matchedOnce_[c];
        matchedOnce_[c] = 1;
        const auto q = static_cast<std::size_t>(match.queryIdx);
        // q is a previous-frame feature; trailOfFeature gives the trail it continued, or -1 when
        // it continued none.
        currentTrail_[c] = q < trailOfFeature.size() ? trailOfFeature[q] : -1;
        currentDistance_[c] = static_cast<std::int32_t>(match.distance);
    }

    // Against the first frame: trails lost on the way come back. Only points no frame-to-frame
    // match reached take part, so this pass marks them afresh.
    redetect(first, frame);
    for (const Match& match : matches_) {
        const auto c = static_cast<std::size_t>(match.trainIdx);
        const auto q = static_cast<std::size_t>(match.queryIdx);
        // queryIdx is a first-frame row and so a trail index; rows beyond the trail list are
        // skipped.
        if (q >= result.trails.size()) {
            continue;
        }
        ambiguous_[c] |= matchedOnce_[c];
        matchedOnce_[c] = 1;
        currentTrail_[c] = static_cast<std::int32_t>(q);
        currentDistance_[c] = static_cast<std::int32_t>(match.distance);
    }

    for (std::size_t c = 0; c < n; ++c) {
        if (ambiguous_[c] != 0) {
            currentTrail_[c] = -1;
        }
    }
    // Every trail starts untracked and is tracked again only when a current point continues it, so
    // a trail missed in one frame can still come back later through redetection.
    for (SlamTrail& trail : result.trails) {
        trail.tracked = false;
    }
    const Layer<unsigned char>& descriptors = frame->descriptors;
    const CameraModel_<float>& camera = frame->cameraModel;
    std::int32_t updates = 0;
    for (std::size_t c = 0; c < n; ++c) {
        const std::int32_t t = currentTrail_[c];
        if (t < 0 || static_cast<std::size_t>(t) >= result.trails.size()) {
            continue;
        }
        // If two current points name the same trail, the later one in frame order overwrites the
        // earlier.
        SlamTrail& trail = result.trails[static_cast<std::size_t>(t)];
        const InterestPoint& point = points[c];
        trail.tracked = true;
        trail.currentIndex = static_cast<std::int32_t>(c);
        trail.level = point.level;
        trail.currentLevel = point.level;
        trail.currentPosition =
            Point2d_<int>(static_cast<int>(point.coordsPixel[0]), static_cast<int>(point.coordsPixel[1]));
        TooN::Vector<2, float> normalized;
        camera.unprojectPt(TooN::makeVector(static_cast<float>(trail.currentPosition.x),
                                            static_cast<float>(trail.currentPosition.y)),
                           normalized);
        trail.currentNormalized = Point2d_<float>(normalized[0], normalized[1]);
        copyRow(descriptors, static_cast<int>(c), trail.descriptor);
        trail.response = point.response;
        trail.angle = static_cast<float>(point.angle);
        trail.matchDistance = currentDistance_[c];
        ++updates;
    }
    result.secondKeyFrame = frame;
    // progress is the count process compares with kRestartProgress.
    result.progress = updates;
    // trailOfFeature now maps this frame's features to trails, ready for the next frame; the old
    // map becomes scratch for the next call.
    trailOfFeature.swap(currentTrail_);
}

// ---------------------------------------------------------------------------------------------
// The two-view start

bool SlamDescriptorInitializer::tryInitStereo() {
    // Only tracked trails take part; the i-th entries of every list in data belong to the same
    // trail.
    StereoInitData& data = stereoData_;
    data.clear();
    for (const SlamTrail& trail : result.trails) {
        if (!trail.tracked) {
            continue;
        }
        data.points1.emplace_back(static_cast<float>(trail.firstPosition.x), static_cast<float>(trail.firstPosition.y));
        data.points2.emplace_back(static_cast<float>(trail.currentPosition.x),
                                  static_cast<float>(trail.currentPosition.y));
        // Weight 1/(level+1): level 0 gives 1, level 3 gives 0.25.
        const float w = static_cast<float>(1.0 / (trail.level + 1.0));
        data.pairWeights.emplace_back(w, w);
        data.matchDistances.push_back(static_cast<float>(trail.matchDistance));
        data.normalized1.push_back(trail.firstNormalized);
        data.normalized2.push_back(trail.currentNormalized);
    }
    const std::size_t tracked = data.points1.size();
    // Below kMinTrackedTrails tracked trails no estimation runs at all.
    if (tracked < kMinTrackedTrails) {
        return false;
    }

    const Image<unsigned char>& level0 = result.secondKeyFrame.getLevel(0).image;
    const CameraModel_<float>& camera = result.secondKeyFrame->cameraModel;
    PoseConfig& config = data.poseConfig;
    // The reference and camera image sizes are both those of the second keyframe's level-0 image.
    config.iterations = ransacIterations;
    config.referenceWidth = level0.width;
    config.referenceHeight = level0.height;
    config.cameraImageWidth = level0.width;
    config.cameraImageHeight = level0.height;
    config.threshold = static_cast<double>(reprojectionThreshold);
    config.secondThreshold = static_cast<double>(camera.angle);
    config.useProsac = true;
    config.metadata = ovrix::sdk::ColorCameraFrameMetadata(camera.angle, ovrix::sdk::Size<int>{level0.width, level0.height},
                                                           ovrix::sdk::CameraPosition::Back,
                                                           ovrix::sdk::ColorSpace::Rgb, 1);

    // Both hypotheses start from zero, so a failed one carries nothing over from an earlier
    // attempt.
    for (InitResult* hypothesis : {&fundamental_, &homography_}) {
        hypothesis->pose = TooN::SE3<float>();
        hypothesis->goodPointCount = 0;
        hypothesis->score = 0.0f;
        hypothesis->parallax = 0.0f;
    }
    // Seeded in this order whichever way the hypotheses run.
    RandomStream fundamentalRandom(random.nextSeed());
    RandomStream homographyRandom(random.nextSeed());
    const auto fundamentalHypothesis = [this, &data, &fundamentalRandom] {
        // Each hypothesis binds its own stream while it runs, so its draws do not depend on the
        // other's timing or thread.
        const RandomStream::Binding binding(fundamentalRandom);
        return tryInitFundamental(data, fundamental_);
    };
    const auto homographyHypothesis = [this, &data, &homographyRandom] {
        const RandomStream::Binding binding(homographyRandom);
        return tryInitHomography(data, homography_);
    };
    bool fundamentalFound = false;
    bool homographyFound = false;
    // Sequential mode runs fundamental then homography on this thread; otherwise they may run at
    // once, each writing only its own InitResult and candidate storage, and both only reading data
    // and result.
    if (sequential) {
        fundamentalFound = fundamentalHypothesis();
        homographyFound = homographyHypothesis();
    } else {
        // A hypothesis whose thread cannot be started runs on this thread when it is waited for.
        const auto launch = [](auto task) {
            try {
                return std::async(std::launch::async, task);
            } catch (const std::system_error&) {
                return std::async(std::launch::deferred, task);
            }
        };
        std::future<bool> fundamental = launch(fundamentalHypothesis);
        std::future<bool> homography = launch(homographyHypothesis);
        // get waits for both results before either is used; a deferred task runs here.
        fundamentalFound = fundamental.get();
        homographyFound = homography.get();
    }

    InitResult* chosen = chooseHypothesis(fundamentalFound, fundamental_, homographyFound, homography_);
    if (chosen == nullptr) {
        return false;
    }
    // The chosen hypothesis is copied into result even when acceptsTwoView rejects it, and its
    // triangulated trails are swapped in, so tracking goes on with them.
    result.goodPointCount = chosen->goodPointCount;
    result.parallax = chosen->parallax;
    result.pose = chosen->pose;
    result.score = chosen->score;
    result.trails.swap(chosen->trails);
    result.secondKeyFrame.setCamFromWorld(result.pose);
    // The ratio is taken over the tracked trails, e.g. 60 good points of 150 tracked gives 0.4.
    return acceptsTwoView(result.goodPointCount, result.parallax, static_cast<int>(tracked));
}

bool SlamDescriptorInitializer::tryInitFundamental(const StereoInitData& data, InitResult& out) {
    StereoInitializer estimator;
    StereoInitializer::Matrix3 F;
    std::vector<bool> inliers;
    // F comes from pixel positions with per-pair weights; inliers marks the pairs it kept.
    if (!estimator.calculateFundamentalMatrixWithNormedPoints(data.points1, data.points2, data.pairWeights, F,
                                                              data.poseConfig, inliers)) {
        return false;
    }
    const int inlierCount = static_cast<int>(std::count(inliers.begin(), inliers.end(), true));

    // x2^T F x1 = 0 in pixels gives x2^T E x1 = 0 in normalised coordinates, E = [t]x R with
    // X2 = R X1 + t: the poses below map first-camera into second-camera coordinates.
    const TooN::Matrix<3, 3, float>& K1 = result.firstKeyFrame->cameraModel.spaceConversionMatrix;
    const TooN::Matrix<3, 3, float>& K2 = result.secondKeyFrame->cameraModel.spaceConversionMatrix;
    const TooN::Matrix<3, 3, float> E = K2.T() * (F * K1);
    float e[9];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            e[3 * r + c] = E(r, c);
        }
    }
    const SmallSvd first(e, 3, SmallSvd::kBoth);
    // The nearest essential matrix: two equal singular values and a zero one.
    const float s = 0.5f * (first.singularValue(0) + first.singularValue(1));
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            e[3 * r + c] = s * (first.u(r, 0) * first.v(c, 0) + first.u(r, 1) * first.v(c, 1));
        }
    }
    // A second SVD of the corrected matrix gives the U and V the decomposition uses.
    const SmallSvd svd(e, 3, SmallSvd::kBoth);
    TooN::Matrix<3, 3, float> U;
    TooN::Matrix<3, 3, float> V;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            U(r, c) = svd.u(r, c);
            V(r, c) = svd.v(r, c);
        }
    }
    const TooN::Matrix<3, 3, float> W = TooN::Data(0.0f, -1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f);
    const TooN::Matrix<3, 3, float> Z = TooN::Data(0.0f, 1.0f, 0.0f, -1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    // The two rotations of the decomposition, U W V^T and U W^T V^T.
    std::array<TooN::Matrix<3, 3, float>, 2> rotations = {U * W * V.T(), U * W.T() * V.T()};
    for (TooN::Matrix<3, 3, float>& R : rotations) {
        // A negative determinant, tested as (row0 x row1) . row2, is made positive by negating the
        // matrix; rows that cannot be orthonormalised fail the whole hypothesis.
        if ((R[0] ^ R[1]) * R[2] < 0.0f) {
            R *= -1.0f;
        }
        if (!orthonormaliseRows(R)) {
            return false;
        }
    }
    // U Z U^T is the skew matrix of U's third column up to sign, and t reads that vector from its
    // entries.
    const TooN::Matrix<3, 3, float> M = U * Z * U.T();
    const TooN::Vector<3, float> t = TooN::makeVector(M(2, 1), M(0, 2), M(1, 0));
    // Each rotation with +t and with -t; the triangulation below decides which pose puts the
    // points in front of both cameras.
    const std::array<TooN::SE3<float>, 4> poses = {
        TooN::SE3<float>(TooN::SO3<float>(rotations[0]), t), TooN::SE3<float>(TooN::SO3<float>(rotations[0]), -t),
        TooN::SE3<float>(TooN::SO3<float>(rotations[1]), t), TooN::SE3<float>(TooN::SO3<float>(rotations[1]), -t)};

    std::array<int, 4> goodCounts{};
    std::array<float, 4> parallaxes{};
    std::array<float, 4> scores{};
    for (std::size_t k = 0; k < poses.size(); ++k) {
        // Each pose triangulates its own copy of the trails, so the chosen copy can be swapped out
        // whole.
        candidateTrails_[k] = result.trails;
        triangulate(poses[k], candidateTrails_[k], goodCounts[k], parallaxes[k], scores[k]);
    }
    // The first of equal counts wins.
    const auto best = static_cast<std::size_t>(bestCandidate(goodCounts));
    out.trails.swap(candidateTrails_[best]);
    out.pose = poses[best];
    out.parallax = parallaxes[best];
    out.goodPointCount = goodCounts[best];
    out.score = scores[best];
    // out is filled even when the result is ambiguous and false is returned.
    return isUnambiguous(inlierCount, goodCounts, static_cast<int>(best));
}

bool SlamDescriptorInitializer::tryInitHomography(const StereoInitData& data, InitResult& out) {
    StereoInitializer estimator;
    std::vector<int> inlierMask;
    TooN::SE3<float> chosen;
    // The estimator works on normalised coordinates together with the match distances; its ranked
    // decompositions are read below.
    if (!estimator.calculatePose(data.normalized1, data.normalized2, data.matchDistances, inlierMask, chosen, true,
                                 data.poseConfig)) {
        return false;
    }
    // The plane's points fit both motions of the planar pair equally well, and the estimator's
    // visibility passes may keep the wrong one (or none that is valid): on a sideways path both
    // pass every count and parallax test. Only the points off the plane, or points a motion puts
    // behind a camera, decide, so every decomposition is weighed as the fundamental matrix's four
    // poses are: the trails triangulated under each, the most good points (the estimator's
    // ranking among equal counts), and no other one close to it.
    const std::vector<HomographyHelper>& candidates = estimator.rankedDecompositions;
    planarTrails_.resize(candidates.size());
    planarCounts_.assign(candidates.size(), 0);
    std::size_t best = 0;
    float bestParallax = 0.0f;
    float bestScore = 0.0f;
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        planarTrails_[k] = result.trails;
        float parallax = 0.0f;
        float score = 0.0f;
        triangulate(candidates[k].pose, planarTrails_[k], planarCounts_[k], parallax, score);
        // A later decomposition replaces the best only with strictly more good points, so ties
        // keep the estimator's earlier ranking.
        if (k == 0 || planarCounts_[k] > planarCounts_[best]) {
            best = k;
            bestParallax = parallax;
            bestScore = score;
        }
    }
    out.trails.swap(planarTrails_[best]);
    out.pose = candidates[best].pose;
    out.parallax = bestParallax;
    out.goodPointCount = planarCounts_[best];
    out.score = bestScore;
    // More than kMinGoodPoints good points are needed.
    if (out.goodPointCount <= kMinGoodPoints) {
        return false;
    }
    for (std::size_t k = 0; k < candidates.size(); ++k) {
        // Every other decomposition must reach at most kAmbiguityFactor of the best count.
        if (k != best && !beatsClearly(planarCounts_[best], planarCounts_[k])) {
            return false;
        }
    }
    return true;
}

bool SlamDescriptorInitializer::triangulate(const TooN::SE3<float>& pose, std::vector<SlamTrail>& trails,
                                            int& goodCount, float& meanParallax, float& score) const {
    const TooN::Matrix<3, 3, float>& R = pose.get_rotation().get_matrix();
    const TooN::Vector<3, float>& t = pose.get_translation();
    // The second camera's centre in first-camera coordinates, solving R X + t = 0.
    const TooN::Vector<3, float> secondCentre = -(R.T() * t);
    const CameraModel_<float>& firstCamera = result.firstKeyFrame->cameraModel;
    const CameraModel_<float>& secondCamera = result.secondKeyFrame->cameraModel;
    // Each kept view adds base minus its squared error, so closer reprojections score more: with
    // threshold 4 the base is 5.99, and errors 1 and 0.5 add 4.99 + 5.49 = 10.48.
    const float base = std::max(kScoreBase, reprojectionThreshold);
    goodCount = 0;
    score = 0.0f;
    float angleSum = 0.0f;
    for (SlamTrail& trail : trails) {
        // A rejected trail keeps its old point but loses the flag.
        trail.triangulated = false;
        if (!trail.tracked) {
            continue;
        }
        TooN::Vector<3, float> X;
        if (!triangulatePoint(pose, trailVector(trail.firstNormalized), trailVector(trail.currentNormalized), X) ||
            X[2] <= 0.0f) {
            continue;
        }
        const TooN::Vector<3, float> X2 = R * X + t;
        if (X2[2] <= 0.0f) {
            continue;
        }
        const TooN::Vector<3, float> toSecond = X - secondCentre;
        // The cosine of the angle at the point between the rays to the first centre (the origin)
        // and to the second; nearly parallel rays are dropped.
        const float cosine = std::clamp((X * toSecond) / (std::sqrt(X * X) * std::sqrt(toSecond * toSecond)), -1.0f, 1.0f);
        if (cosine > kParallaxCosineLimit) {
            continue;
        }
        TooN::Vector<2, float> projected;
        // Errors are squared distances to the trail's whole-pixel positions in each image.
        firstCamera.projectPt(TooN::makeVector(X[0] / X[2], X[1] / X[2]), projected);
        const float e1 = squaredPixelDistance(projected, trail.firstPosition);
        if (e1 > reprojectionThreshold) {
            continue;
        }
        secondCamera.projectPt(TooN::makeVector(X2[0] / X2[2], X2[1] / X2[2]), projected);
        const float e2 = squaredPixelDistance(projected, trail.currentPosition);
        if (e2 > reprojectionThreshold) {
            continue;
        }
        trail.point = X;
        trail.triangulated = true;
        ++goodCount;
        score += (base - e1) + (base - e2);
        angleSum += std::acos(cosine) * kDegreesPerRadian;
    }
    // Mean parallax in degrees over the good points, or NaN when there are none.
    meanParallax = goodCount > 0 ? angleSum / static_cast<float>(goodCount) : std::numeric_limits<float>::quiet_NaN();
    return goodCount > kMinGoodPoints;
}

bool SlamDescriptorInitializer::triangulatePoint(const TooN::SE3<float>& pose, const TooN::Vector<2, float>& x1,
                                                 const TooN::Vector<2, float>& x2, TooN::Vector<3, float>& point) const {
    return TwoViewTriangulation::solve(pose, x1, x2, point);
}

bool SlamDescriptorInitializer::acceptsTwoView(int goodCount, float parallax, int trackedCount) const {
    // All three tests must pass; a NaN parallax fails its comparison.
    return goodCount > kMinGoodPoints && parallax > minParallax &&
           static_cast<float>(goodCount) / static_cast<float>(trackedCount) > minInlierRatio;
}

int SlamDescriptorInitializer::bestCandidate(const std::array<int, 4>& goodCounts) {
    // The first of equal counts wins.
    return static_cast<int>(std::max_element(goodCounts.begin(), goodCounts.end()) - goodCounts.begin());
}

bool SlamDescriptorInitializer::isUnambiguous(int inliers, const std::array<int, 4>& goodCounts, int best) {
    // The fundamental matrix must keep more than kMinFundamentalInliers pairs, and every other
    // pose must be clearly beaten.
    if (inliers <= kMinFundamentalInliers) {
        return false;
    }
    for (std::size_t k = 0; k < goodCounts.size(); ++k) {
        if (static_cast<int>(k) != best && !beatsClearly(goodCounts[static_cast<std::size_t>(best)], goodCounts[k])) {
            return false;
        }
    }
    return true;
}

bool SlamDescriptorInitializer::beatsClearly(int bestCount, int otherCount) {
    return static_cast<float>(otherCount) <= kAmbiguityFactor * static_cast<float>(bestCount);
}

InitResult* SlamDescriptorInitializer::chooseHypothesis(bool fundamental, InitResult& F, bool homography,
                                                        InitResult& H) {
    if (fundamental && homography) {
        // Equal scores choose the homography.
        return F.score > H.score ? &F : &H;
    }
    if (fundamental) {
        return &F;
    }
    return homography ? &H : nullptr;
}

}  // namespace keldra
