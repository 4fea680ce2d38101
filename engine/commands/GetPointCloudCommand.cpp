/*
 * Gathers the 3-D points of one dataset for two callers. execute returns bare positions, while
 * measuredPointCloud fills a cloud with each point's measurement count and maximum parallax for
 * the hit test in GetPoint3dCommand. Both ask each tracker of the dataset. Only when there is none
 * do they read the active map of the dataset's collection, and then only while a generic
 * initialiser for that dataset runs. The shared helpers cast the dataset to MapCollection and use
 * activeMapOf, so a dataset that is not a collection, or a collection without an active map,
 * yields no points.
 */
#include "engine/commands/GetPointCloudCommand.h"

#include "engine/commands/ActiveMap.h"
#include "engine/image_tracking/TrackerBase.h"
#include "engine/map/CollectionManager.h"
#include "engine/map/MapCollection.h"
#include "engine/map/MapReader.h"
#include "engine/map/MeasuredPointCloud.h"
#include "engine/serialization/PointXYZ.h"
#include "engine/service/PaviskIr3dService.h"
#include "engine/slam_init/Initializer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace keldra {

namespace {

// The initialisers that build their map in the dataset's collection as they go.
constexpr std::int32_t kGenericInitKind = 5;

// The active map of the dataset's collection, or null.
Map* activeMapOfDataset(const std::shared_ptr<DatasetBase>& dataset) {
    // dynamic_pointer_cast gives null both for a null dataset and for one that is not a
    // MapCollection.
    const auto collection = std::dynamic_pointer_cast<MapCollection>(dataset);
    return collection != nullptr ? activeMapOf(*collection) : nullptr;
}

void appendActiveMapPoints(const std::shared_ptr<DatasetBase>& dataset, std::vector<PointXYZ>& points) {
    Map* map = activeMapOfDataset(dataset);
    if (map == nullptr) {
        return;
    }
    const MapReader reader(*map);
    // Reserving the current size plus the map's count keeps the points already in the vector and
    // allocates at most once.
    points.reserve(points.size() + reader.getPoints().size());
    for (const MapPoint& point : reader.getPoints()) {
        const TooN::Vector<3, float> position = point.getWorldPos();
        points.push_back({position[0], position[1], position[2]});
    }
}

void appendActiveMapPoints(const std::shared_ptr<DatasetBase>& dataset, MeasuredPointCloud& cloud) {
    Map* map = activeMapOfDataset(dataset);
    if (map == nullptr) {
        return;
    }
    const MapReader reader(*map);
    const Map& content = reader.get();
    for (const MapPoint& point : reader.getPoints()) {
        const TooN::Vector<3, float> position = point.getWorldPos();
        // The three arrays grow together, one entry per point, so index i describes the same point
        // in each.
        cloud.positions.push_back({position[0], position[1], position[2]});
        // A point the map does not hold counts as zero observers, so no missing entry is queried.
        const std::size_t observers = content.hasMapPoint(point) ? content.getMeasurements(point).size() : 0;
        // The count is narrowed to int32 before it is stored.
        cloud.measurementCounts.push_back(static_cast<std::int32_t>(observers));
        cloud.maxParallax.push_back(point->maxParallax);
    }
}

// Whether a generic initialiser builds the dataset's map in its collection while no tracker of
// the dataset runs.
bool genericInitializerBuilds(const TrackerManager& manager, long datasetId) {
    // Taken by reference to the manager's pointer, so no reference count is bumped.
    const std::shared_ptr<Initializer>& initializer = manager.initializer;
    return initializer != nullptr && initializer->datasetId == datasetId &&
           initializer->getResult().initKind == kGenericInitKind;
}

}  // namespace

GetPointCloudCommand::GetPointCloudCommand(long datasetId, PvBaseCommandFactory::PointCloudCompletion completion,
                                           PaviskIr3dService* service, CollectionManager* collectionManager)
    : datasetId(datasetId), completion(std::move(completion)), service(service), collectionManager(collectionManager) {}

void GetPointCloudCommand::execute() {
    std::vector<PointXYZ> points;
    TrackerManager& manager = service->trackerManager;
    bool tracked = false;
    for (const std::shared_ptr<TrackerBase>& tracker : manager.trackers) {
        if (tracker->datasetId == datasetId) {
            // A tracker with a map replaces the points with its map's; one without leaves them.
            tracker->getPointCloud(points);
            // This is set for any tracker of the dataset, with a map or without, so even a mapless
            // tracker shuts off the initialiser route.
            tracked = true;
        }
    }
    // Example: dataset 7 with no trackers, and an initialiser of kind 5 for id 7, reads the active
    // map of collection 7. A kind-5 initialiser for id 8 gives no points.
    if (!tracked && genericInitializerBuilds(manager, datasetId)) {
        appendActiveMapPoints(collectionManager->getDatasetForId(datasetId), points);
    }
    completion(points);
}

void GetPointCloudCommand::measuredPointCloud(long datasetId, PaviskIr3dService& service,
                                              CollectionManager& collectionManager, MeasuredPointCloud& cloud) {
    // The cloud is cleared first, so it holds only this dataset's points even when reused across
    // calls.
    cloud.clear();
    TrackerManager& manager = service.trackerManager;
    bool tracked = false;
    for (const std::shared_ptr<TrackerBase>& tracker : manager.trackers) {
        if (tracker->datasetId == datasetId) {
            tracker->getMeasuredPointCloud(cloud);
            tracked = true;
        }
    }
    // Same fallback rule as execute: any tracker of the dataset, even one without a map, blocks
    // the initialiser route.
    if (!tracked && genericInitializerBuilds(manager, datasetId)) {
        appendActiveMapPoints(collectionManager.getDatasetForId(datasetId), cloud);
    }
}

}  // namespace keldra
