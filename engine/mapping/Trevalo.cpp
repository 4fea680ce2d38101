/*
 * Turns the mapper's requests into tasks of the shared pool and keeps the map summary. A request
 * either reuses one of two kept repeatable records (sliding-window update, keyframe insertion),
 * writing its argument into the record before queueing it, or wraps its work in a fresh task
 * through submit, which first drops the queued task of a replacing type. Every task body binds the
 * mapper's random stream to its thread. refreshMapInfo reads the map under a reader, fills the
 * summary under its two mutexes and then calls the callback. The point forest is built aside under
 * a reader and handed over under a writer.
 */
#include "engine/mapping/Trevalo.h"

#include "engine/map/MapReader.h"
#include "engine/map/MapWriter.h"
#include "engine/map/MeasuredPointCloud.h"
#include "engine/mapping/CachedMapInfoAccess.h"
#include "engine/mapping/MappingTasks.h"
#include "engine/mapping/SDTrackingPointManagerInterface.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace keldra {

namespace {

// Any value not listed here, AddKeyframe among them, falls out of the switch to the last name.
const char* mappingTaskName(MappingTaskType type) {
    switch (type) {
        case MappingTaskType::RemoveRedundantKeyframes:
            return "REMOVE REDUNDANT KEYFRAMES";
        case MappingTaskType::UpdateSlidingWindow:
            return "UPDATE SLIDING WINDOW";
        case MappingTaskType::HandleBadPoints:
            return "HANDLE BAD POINTS";
        case MappingTaskType::BundleAdjustLocal:
            return "BUNDLE ADJUST LOCAL";
        case MappingTaskType::AddKeyframe:
            break;
    }
    return "ADD KEYFRAME";
}

// Only one pending task of these types is worth keeping: a newer request replaces it.
bool replacesQueued(MappingTaskType type) {
    return type == MappingTaskType::RemoveRedundantKeyframes || type == MappingTaskType::UpdateSlidingWindow ||
           type == MappingTaskType::HandleBadPoints;
}

}  // namespace

Trevalo::Trevalo(Map& map, SDTrackingPointManagerInterface* trackingPointManager, bool synchronous, long ownerId)
    : synchronous(synchronous),
      map(map),
      trackingPointManager(trackingPointManager),
      configuration(false),
      ownerId(ownerId) {
    // The adjuster is put in its resting settings before any task can use it.
    useInitializedAdjusterSettings();
    avoidPointsRadius = static_cast<float>(configuration.MAPPING_AVOID_POINTS_RADIUS);
    for (std::size_t slot = 0; slot < slidingWindowRequests.size(); ++slot) {
        PoolTask& task = slidingWindowRequests[slot].task;
        // Made once, capturing only `this` and the slot index, so each run reads the pose that its
        // request wrote into this same record.
        task = PoolTask::repeatable([this, slot] {
            // Binds the mapper's own random stream to whichever thread runs the body.
            const RandomStream::Binding binding(random);
            executeUpdateSlidingWindow(slidingWindowRequests[slot].cameraPose);
        });
        task.data->name = mappingTaskName(MappingTaskType::UpdateSlidingWindow);
        task.data->type = static_cast<std::int32_t>(MappingTaskType::UpdateSlidingWindow);
        task.data->ownerId = ownerId;
    }
    for (std::size_t slot = 0; slot < keyFrameRequests.size(); ++slot) {
        PoolTask& task = keyFrameRequests[slot].task;
        task = PoolTask::repeatable([this, slot] {
            const RandomStream::Binding binding(random);
            std::optional<KeyFrame>& requested = keyFrameRequests[slot].keyFrame;
            // The keyframe is moved out and the optional emptied before the insertion starts, so
            // the record holds no keyframe while the insertion runs.
            KeyFrame keyFrame = std::move(*requested);
            requested.reset();
            executeAddKeyframe(std::move(keyFrame));
        });
        task.data->name = mappingTaskName(MappingTaskType::AddKeyframe);
        task.data->type = static_cast<std::int32_t>(MappingTaskType::AddKeyframe);
        task.data->ownerId = ownerId;
    }
}

Trevalo::~Trevalo() {
    // Cleared first, so a task that is still finishing calls no callback once destruction begins;
    // stopForId then waits for that task to end.
    mapInfoCallback.set(nullptr);
    MappingTasks::stopForId(ownerId);
}

void Trevalo::useInitializedAdjusterSettings() {
    useAdjusterSettings(configuration.INITIALIZED_BA_LOSS_FUNC, configuration.INITIALIZED_BA_LOSS_SIGMA,
                        configuration.INITIALIZED_BA_OUTLIER_THRESHOLD, false, false);
}

void Trevalo::useAdjusterSettings(int lossFunction, double lossSigma, double outlierThreshold,
                                  bool holdInitializedPoints, bool holdPoses) {
    bundleAdjuster.estimatorType = static_cast<EstimatorType>(lossFunction);
    bundleAdjuster.lossSigma = lossSigma;
    // The threshold is compared against squared errors, so a threshold of 2 becomes 4.
    bundleAdjuster.squaredErrorThreshold = outlierThreshold * outlierThreshold;
    bundleAdjuster.fixInitializedPoints = holdInitializedPoints;
    bundleAdjuster.fixAllPoses = holdPoses;
    // Neither call of this method leaves every point held.
    bundleAdjuster.fixAllPoints = false;
}

void Trevalo::rebuildForest(const MapWriter& writer) const {
    writer.buildForest(writer.getPoints(), Map::kMapperTrees, ownerId);
}

namespace {

// Two handles match when they share one data record, not when their contents are equal.
bool isSamePoint(const MapPoint& a, const MapPoint& b) {
    return a.getSharedData() == b.getSharedData();
}

}  // namespace

void Trevalo::rebuildForestAside() {
    {
        MapReader reader(map);
        forestPoints.assign(reader.getPoints().begin(), reader.getPoints().end());
        // The build holds only the reader, whose scope closes before the writer is taken for the
        // hand-over.
        Map::buildRandomForest(forestPoints, Map::kMapperTrees, ownerId, spareForest, forestImages);
    }
    handOverForest(MapWriter(map));
}

void Trevalo::handOverForest(const MapWriter& writer) {
    // Image i of the forest is point i of the list: should the list have changed in between
    // (a reset from another thread), the forest is built over the list as it is now.
    const std::vector<MapPoint>& listed = writer.getPoints();
    // The four-iterator form also compares lengths. If one point was added or removed in between,
    // the lists differ and the forest is rebuilt under the writer.
    if (std::equal(listed.begin(), listed.end(), forestPoints.begin(), forestPoints.end(), isSamePoint)) {
        // The map takes the new forest, and spareForest gets the old one back as storage for the
        // next build.
        writer.swapForest(spareForest);
    } else {
        rebuildForest(writer);
    }
    // The copy holds no point beyond the rebuild, so a later removal frees it.
    forestPoints.clear();
}

bool Trevalo::descriptorRow(const KeyFrame& keyFrame, int row, std::vector<unsigned char>& out) {
    const Layer<unsigned char>& descriptors = keyFrame->descriptors;
    // A negative row, or one at or past the layer's height, copies nothing and leaves `out` as it
    // was.
    if (row < 0 || row >= descriptors.height) {
        return false;
    }
    const unsigned char* start = descriptors.ptr(0, row);
    // One row is `width` bytes long, starting at the row's first byte.
    out.assign(start, start + descriptors.width);
    return true;
}

template <typename Work>
void Trevalo::submit(MappingTaskType type, Work&& work) {
    const auto typeNumber = static_cast<std::int32_t>(type);
    // The queued task of this type is dropped, whichever owner queued it, so the new request
    // stands in for the older one.
    if (replacesQueued(type)) {
        MappingTasks::removeQueued(typeNumber);
    }
    MappingTasks::submit(
        [this, task = std::forward<Work>(work)]() mutable {
            const RandomStream::Binding binding(random);
            task();
        },
        mappingTaskName(type), typeNumber, ownerId, synchronous);
}

bool Trevalo::acceptAddKeyframe() {
    // Types 4 to 6: a queued or running bad-point handling, local adjustment or insertion of any
    // mapper blocks a new keyframe; types 2 and 3 do not.
    return !MappingTasks::isWaitingOrRunning(static_cast<std::int32_t>(MappingTaskType::HandleBadPoints),
                                             static_cast<std::int32_t>(MappingTaskType::AddKeyframe));
}

void Trevalo::requestAddKeyFrame(const KeyFrame& keyFrame) {
    if (!acceptAddKeyframe()) {
        return;
    }
    for (KeyFrameRequest& request : keyFrameRequests) {
        // A record whose rearm succeeds is readied for one more run; the first such record is
        // taken.
        if (request.task.rearm()) {
            // The keyframe is copied in before the task is queued or run: a synchronous run reads
            // it at once, and the worker may start it as soon as it is queued.
            request.keyFrame.emplace(keyFrame);
            MappingTasks::runOrQueue(request.task, synchronous);
            return;
        }
    }
    // Both records are out: one waits while the other runs (or has only just run).
    submit(MappingTaskType::AddKeyframe, [this, keyFrame] { executeAddKeyframe(keyFrame); });
}

void Trevalo::requestLocalBundleAdjust(const KeyFrame& keyFrame) {
    submit(MappingTaskType::BundleAdjustLocal, [this, keyFrame] { executeLocalBundleAdjust(keyFrame); });
}

void Trevalo::requestHandleBadPoints() {
    submit(MappingTaskType::HandleBadPoints, [this] { executeHandleBadPoints(); });
}

void Trevalo::requestUpdateSlidingWindow(const TooN::SE3<float>& cameraPose) {
    // Any older queued update, of any owner, is dropped before a record is chosen.
    MappingTasks::removeQueued(static_cast<std::int32_t>(MappingTaskType::UpdateSlidingWindow));
    for (SlidingWindowRequest& request : slidingWindowRequests) {
        if (request.task.rearm()) {
            // The pose is written before queueing, for the same reason as a keyframe request's
            // keyframe.
            request.cameraPose = cameraPose;
            MappingTasks::runOrQueue(request.task, synchronous);
            return;
        }
    }
    // Both records are out: one waits while the other runs (or has only just run).
    submit(MappingTaskType::UpdateSlidingWindow, [this, cameraPose] { executeUpdateSlidingWindow(cameraPose); });
}

void Trevalo::requestRemoveRedundantKeyframe() {
    submit(MappingTaskType::RemoveRedundantKeyframes, [this] { executeRemoveRedundantKeyframe(); });
}

void Trevalo::executeUpdateSlidingWindow(TooN::SE3<float> cameraPose) {
    // A null manager means there are no tracking points, so the update does nothing.
    if (trackingPointManager != nullptr) {
        trackingPointManager->updateLocalTrackingPoints(cameraPose);
    }
}

void Trevalo::resetAndStopMapping() {
    {
        MapWriter writer(map);
        // The map is marked not good under a short writer of its own. That writer is released
        // before the adjustment is aborted and the owner's tasks are stopped.
        writer.setGood(false);
    }
    bundleAdjuster.abortBundleAdjust();
    initialized = false;
    // stopForId waits until no task of this owner runs, so no task of this mapper changes the map
    // during the reset below.
    MappingTasks::stopForId(ownerId);
    planePoints.clear();
    startPlane.reset();
    {
        MapWriter writer(map);
        // The map, its forest and the good flag change under one writer; then the summary of the
        // empty map is published.
        writer.reset();
        writer.resetForest();
        writer.setGood(true);
    }
    refreshMapInfo();
}

void Trevalo::refreshMapInfo() {
    // Per thread: the tracker's thread refreshes during a start or reset, the worker after tasks.
    // The medians are stored with the scales, under the writer: the tracker reads keyframes under
    // its readers.
    thread_local CachedMapInfoAccess::KeyFrameMedians medians;
    // Cleared on entry and on exit, so a thread's buffer keeps its storage between refreshes but
    // no entries.
    medians.clear();
    MapScales scales;
    {
        MapReader reader(map);
        const Map& content = reader.get();
        const std::vector<KeyFrame>& keyFrames = reader.getKeyFrames();
        // A near depth (the tenth smallest), not the median, although the field's name says so:
        // keyframes are taken at least 0.07 of this depth apart, and until the map is initialised
        // the Jacobian criterion's robustness test takes a point only while the baseline across
        // its ray stays under about 0.06 of its depth (shift factor 0.85, focal length 500 px).
        // Spaced by a near depth, most points of a keyframe fit; spaced by the median, only those
        // beyond about 1.14 times it do, and an instant map of a floor seen obliquely from two
        // units away then never initialises.
        const double depthSum = CachedMapInfoAccess::sceneDepthMedians(
            content, CachedMapInfoAccess::MedianRank::MiddleOfNineElseTenthSmallest, medians);
        // The mean of the per-keyframe depths: a sum of 6 over 3 keyframes gives 2. No keyframes
        // gives 0 and avoids dividing by zero.
        const float meanDepth =
            keyFrames.empty() ? 0.0f : static_cast<float>(depthSum / static_cast<double>(keyFrames.size()));

        scales = reader.getMapScaleWithoutOutliers();
        {
            // The scales have their own mutex, so getMapScales does not wait for the point lists.
            std::lock_guard<std::mutex> lock(mapScalesMutex);
            mapInfo.mapScales = scales;
        }
        const std::vector<MapPoint>& points = reader.getPoints();
        {
            std::lock_guard<std::mutex> lock(pointCloudMutex);
            // The four lists are rebuilt in step: entry i of each list describes point i of the
            // map's list.
            mapInfo.pointPositions.clear();
            mapInfo.pointMeasurementCount.clear();
            mapInfo.pointInitialized.clear();
            mapInfo.pointMaxParallax.clear();
            mapInfo.pointPositions.reserve(points.size());
            mapInfo.pointMeasurementCount.reserve(points.size());
            mapInfo.pointInitialized.reserve(points.size());
            mapInfo.pointMaxParallax.reserve(points.size());
            mapInfo.keyFrameHandles.clear();
            for (const MapPoint& point : points) {
                const TooN::Vector<3, float>& position = point->worldPos;
                mapInfo.pointPositions.push_back({position[0], position[1], position[2]});
                // A point for which hasMapPoint fails gets a count of 0 and no lookup.
                const std::size_t observers = content.hasMapPoint(point) ? content.getMeasurements(point).size() : 0;
                mapInfo.pointMeasurementCount.push_back(static_cast<std::int32_t>(observers));
                mapInfo.pointInitialized.push_back(point->isInitialized);
                mapInfo.pointMaxParallax.push_back(point->maxParallax);
            }
        }
        // The counters are written outside the list mutex, still under the reader.
        mapInfo.keyFrameCount = static_cast<int>(keyFrames.size());
        mapInfo.pointCount = static_cast<int>(points.size());
        mapInfo.meanSceneDepth = meanDepth;
        mapInfo.updateCounter = content.getUpdateCounter();
        mapInfo.mapInitialized = initialized.load();
        mapInfo.ownerId = ownerId;
    }
    // Stored after the reader is released, with the scales and medians that were computed under
    // it.
    CachedMapInfoAccess::storeScalesAndMedians(map, scales, medians);
    medians.clear();
    // The callback gets the mapper's own summary while no map guard or summary mutex is held; the
    // slot's mutex orders it against set.
    mapInfoCallback.call(mapInfo);
}

void Trevalo::initMapInfo() {
    MapReader reader(map);
    {
        std::lock_guard<std::mutex> lock(mapScalesMutex);
        mapInfo.mapScales = reader.getMapScale();
    }
    mapInfo.keyFrameCount = static_cast<int>(reader.getKeyFrames().size());
    mapInfo.pointCount = static_cast<int>(reader.getPoints().size());
    mapInfo.updateCounter = reader.get().getUpdateCounter();
    // Both flags are set whatever the map holds: a loaded map counts as initialised.
    mapInfo.mapInitialized = true;
    initialized = true;
}

void Trevalo::getMapInfo(CachedMapInfo& destination) {
    // Both summary mutexes are passed, so the copy takes the same locks that a refresh takes.
    CachedMapInfoAccess::copy(mapInfo, mapScalesMutex, pointCloudMutex, destination);
}

MapScales Trevalo::getMapScales() {
    return CachedMapInfoAccess::scales(mapInfo, mapScalesMutex);
}

void Trevalo::getPointCloud(std::vector<PointXYZ>& destination) {
    CachedMapInfoAccess::pointCloud(mapInfo, pointCloudMutex, destination);
}

void Trevalo::getMeasuredPointCloud(MeasuredPointCloud& destination) {
    CachedMapInfoAccess::measuredPointCloud(mapInfo, pointCloudMutex, destination);
}

void Trevalo::fixMapPoints() {
    {
        MapWriter writer(map);
        for (const MapPoint& point : writer.getPoints()) {
            point->isFixed = true;
        }
    }
    // An atomic store, made after the writer is released, which the tracker's thread can read
    // without a map guard.
    keyFramePointThreshold = 35;
}

void Trevalo::updateInternalStats(InternalStats& stats) {
    CachedMapInfoAccess::updateInternalStats(stats, mapInfo, initialized.load());
}

void Trevalo::setMapInfoCallback(std::function<void(CachedMapInfo&)> callback) {
    mapInfoCallback.set(std::move(callback));
}

}  // namespace keldra
