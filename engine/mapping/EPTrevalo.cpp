#include "engine/mapping/EPTrevalo.h"

#include "engine/compute/ComputeEngine.h"
#include "engine/image_tracking/InitResult.h"
#include "engine/map/MapReader.h"
#include "engine/map/MapWriter.h"
#include "engine/map/MeasuredPointCloud.h"
#include "engine/mapping/CachedMapInfoAccess.h"
#include "engine/mapping/MappingTasks.h"

#include <cstdlib>
#include <utility>

namespace keldra {

namespace {

constexpr std::int32_t kGenericInitKind = 5;
// The callback hears of the summary only when its point count moved by this much.
constexpr int kNotifiedPointChange = 2;

}  // namespace

const SpatialKNNMatcher EPTrevalo::_matcher;

EPTrevalo::EPTrevalo(Map& map, SDTrackingPointManagerInterface* trackingPointManager, bool synchronous, long ownerId)
    : synchronous(synchronous), map(map), trackingPointManager(trackingPointManager), ownerId(ownerId) {
}

EPTrevalo::~EPTrevalo() {
    mapInfoCallback.set(nullptr);
    MappingTasks::stopForId(ownerId);
}

bool EPTrevalo::acceptAddKeyframe() {
    return !MappingTasks::isWaitingOrRunning(kAddKeyframeTaskType, kAddKeyframeTaskType);
}

void EPTrevalo::requestAddKeyFrame(std::vector<KeyFrame>& keyFrames) {
    if (!acceptAddKeyframe()) {
        return;
    }
    MappingTasks::submit(
        [this, keyFrames] {
            const RandomStream::Binding binding(random);
            executeAddKeyframe(keyFrames);
        },
        "ADD KEYFRAME", kAddKeyframeTaskType, ownerId, synchronous);
}

void EPTrevalo::stampKeyFrame(const KeyFrame& keyFrame, int cameraIndex) {
    float mean = 0.0f;
    float variance = 0.0f;
    cmp::ComputeEngine::get_instance().laplacian_mean_variance(keyFrame.getLevel(0).image, nullptr, mean, variance);
    keyFrame->laplacianVariance = variance;
    keyFrame->frameId = cameraIndex;
}

void EPTrevalo::initActiveMap(InitResult& result) {
    const RandomStream::Binding binding(random);
    if (result.initKind == kGenericInitKind) {
        initGeneric(result);
        return;
    }
    resetAndStopMapping();
    initInstantOrExtended(result);
}

void EPTrevalo::initInstantOrExtended(InitResult& result) {
    const auto seed = [this](const KeyFrame& keyFrame, int cameraIndex) {
        keyFrame.setCamFromWorld(keyFrame.getExternalPose());
        stampKeyFrame(keyFrame, cameraIndex);
        pendingKeyFrames.push_back(keyFrame);
    };
    if (result.firstKeyFrame.hasExternalPose()) {
        seed(result.firstKeyFrame, 0);
    }
    if (result.secondKeyFrame.hasExternalPose() && !result.secondKeyFrame->featurePoints.empty()) {
        seed(result.secondKeyFrame, 1);
    }
    refreshMapInfo();
}

void EPTrevalo::initGeneric(InitResult& result) {
    {
        // Written under the writer: nothing else may look at the keyframes and points meanwhile.
        MapWriter writer(map);
        for (const KeyFrame& keyFrame : writer.getKeyFrames()) {
            for (int level = 0; level < KeyFrameData::kPyramidLevels; ++level) {
                keyFrame.getLevel(level).image = Image<unsigned char>();
            }
            keyFrame.setFixed(false);
        }
        for (const MapPoint& point : writer.getPoints()) {
            point->isFixed = false;
        }
    }
    {
        MapWriter writer(map);
        writer.setThumbnail(result.thumbnail);
        writer.setMapVersion(Map::kMapVersion);
        writer.useUnifiedCoordSystem(true);
    }
    {
        MapWriter writer(map);
        writer.setGood(true);
        writer.updateMapScale();
    }
    refreshMapInfo();
    MapWriter writer(map);
    writer.buildForest(writer.getPoints(), Map::kMapperTrees, ownerId);
}

void EPTrevalo::resetAndStopMapping() {
    {
        MapWriter writer(map);
        writer.setGood(false);
    }
    bundleAdjuster.abortBundleAdjust();
    MappingTasks::stopForId(ownerId);
    {
        MapWriter writer(map);
        writer.reset();
        writer.resetForest();
        writer.setGood(true);
    }
    lastNotifiedPointCount = 0;
    refreshMapInfo();
}

void EPTrevalo::refreshMapInfo() {
    // Per thread: the tracker's thread refreshes during a start or reset, the worker after runs.
    thread_local CachedMapInfoAccess::KeyFrameMedians medians;
    medians.clear();
    MapScales scales;
    {
        MapReader reader(map);
        const Map& content = reader.get();
        const std::size_t keyFrames = reader.getKeyFrames().size();
        const double depthSum =
            CachedMapInfoAccess::sceneDepthMedians(content, CachedMapInfoAccess::MedianRank::Middle, medians);
        const float meanDepth = keyFrames == 0 ? 0.0f : static_cast<float>(depthSum / static_cast<double>(keyFrames));

        scales = reader.getMapScaleWithoutOutliers();
        {
            std::lock_guard<std::mutex> lock(mapScalesMutex);
            mapInfo.mapScales = scales;
        }
        {
            std::lock_guard<std::mutex> lock(pointCloudMutex);
            mapInfo.pointPositions.clear();
            mapInfo.pointMeasurementCount.clear();
            mapInfo.pointInitialized.clear();
            mapInfo.pointMaxParallax.clear();
            mapInfo.pointPositions.reserve(initializedPoints.size());
            mapInfo.pointMeasurementCount.reserve(initializedPoints.size());
            mapInfo.pointInitialized.reserve(initializedPoints.size());
            mapInfo.pointMaxParallax.reserve(initializedPoints.size());
            mapInfo.keyFrameHandles.assign(pendingKeyFrames.begin(), pendingKeyFrames.end());
            for (const MapPointInitialized& point : initializedPoints) {
                mapInfo.pointPositions.push_back(point.position);
                mapInfo.pointMeasurementCount.push_back(point.measurementCount);
                mapInfo.pointInitialized.push_back(true);
                mapInfo.pointMaxParallax.push_back(point.maxParallax);
            }
        }
        mapInfo.keyFrameCount = static_cast<int>(keyFrames);
        mapInfo.pointCount = static_cast<int>(initializedPoints.size());
        mapInfo.meanSceneDepth = meanDepth;
        mapInfo.updateCounter = content.getUpdateCounter();
        mapInfo.mapInitialized = true;
        mapInfo.ownerId = ownerId;
    }
    // The medians are written with the scales, under the writer: the tracker reads keyframes
    // under its readers.
    CachedMapInfoAccess::storeScalesAndMedians(map, scales, medians);
    medians.clear();

    const int points = mapInfo.pointCount.load();
    if (std::abs(lastNotifiedPointCount - points) >= kNotifiedPointChange) {
        lastNotifiedPointCount = points;
        mapInfoCallback.call(mapInfo);
    }
}

void EPTrevalo::getMapInfo(CachedMapInfo& destination) {
    CachedMapInfoAccess::copy(mapInfo, mapScalesMutex, pointCloudMutex, destination);
}

void EPTrevalo::getPointCloud(std::vector<PointXYZ>& destination) {
    CachedMapInfoAccess::pointCloud(mapInfo, pointCloudMutex, destination);
}

void EPTrevalo::getMeasuredPointCloud(MeasuredPointCloud& destination) {
    CachedMapInfoAccess::measuredPointCloud(mapInfo, pointCloudMutex, destination);
}

void EPTrevalo::setUseExternalPose() {
    useExternalPose = true;
}

void EPTrevalo::updateInternalStats(InternalStats& stats) {
    CachedMapInfoAccess::updateInternalStats(stats, mapInfo, std::nullopt);
}

void EPTrevalo::setMapInfoCallback(std::function<void(CachedMapInfo&)> callback) {
    mapInfoCallback.set(std::move(callback));
}

}  // namespace keldra
