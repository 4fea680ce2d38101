#include "engine/commands/GetPointCloudCommand.h"

#include "engine/commands/ActiveMap.h"
#include "engine/image_tracking/TrackerBase.h"
#include "engine/map/CollectionManager.h"
#include "engine/map/MapCollection.h"
#include "engine/map/MapReader.h"
#include "engine/serialization/PointXYZ.h"
#include "engine/service/PaviskIr3dService.h"
#include "engine/slam_init/Initializer.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace keldra {

namespace {

// The initialisers that build their map in the dataset's collection as they go.
constexpr std::int32_t kGenericInitKind = 5;

void appendActiveMapPoints(const std::shared_ptr<DatasetBase>& dataset, std::vector<PointXYZ>& points) {
    const auto collection = std::dynamic_pointer_cast<MapCollection>(dataset);
    Map* map = collection != nullptr ? activeMapOf(*collection) : nullptr;
    if (map == nullptr) {
        return;
    }
    const MapReader reader(*map);
    points.reserve(points.size() + reader.getPoints().size());
    for (const MapPoint& point : reader.getPoints()) {
        const TooN::Vector<3, float> position = point.getWorldPos();
        points.push_back({position[0], position[1], position[2]});
    }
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
            tracked = true;
        }
    }
    const std::shared_ptr<Initializer>& initializer = manager.initializer;
    if (!tracked && initializer != nullptr && initializer->datasetId == datasetId &&
        initializer->getResult().initKind == kGenericInitKind) {
        appendActiveMapPoints(collectionManager->getDatasetForId(datasetId), points);
    }
    completion(points);
}

}  // namespace keldra
