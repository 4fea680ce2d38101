/*
 * Answers a screen-point hit test by one of two routes. With depth and pose, it uses the
 * reconstruction's depth map; otherwise it hits the dataset's measured point cloud, gathered
 * through GetPointCloudCommand. Both optionals stay empty unless a hit is found.
 */
#include "engine/commands/GetPoint3dCommand.h"

#include "engine/commands/GetPointCloudCommand.h"
#include "engine/planes/ReconstructionInterface.h"
#include "engine/map/MeasuredPointCloud.h"

#include <optional>
#include <utility>

namespace keldra {

namespace {

// Copies an Eigen vector's three components into the SDK point type.
ovrix::sdk::Point3D<float> toPoint(const Eigen::Vector3f& v) {
    return {v.x(), v.y(), v.z()};
}

}  // namespace

GetPoint3dCommand::GetPoint3dCommand(long datasetId, float x, float y,
                                     PvBaseCommandFactory::Point3dCompletion completion, PaviskIr3dService* service,
                                     CollectionManager* collectionManager, ReconstructionInterface* reconstruction)
    : datasetId(datasetId),
      x(x),
      y(y),
      completion(std::move(completion)),
      service(service),
      collectionManager(collectionManager),
      reconstruction(reconstruction) {}

void GetPoint3dCommand::execute() {
    std::optional<ovrix::sdk::Point3D<float>> point;
    std::optional<ovrix::sdk::Point3D<float>> normal;
    if (reconstruction != nullptr && reconstruction->hasDepthAndPose()) {
        Eigen::Vector3f hit;
        std::optional<Eigen::Vector3f> hitNormal;
        if (reconstruction->getDepthMapHitPoint(x, y, hit, hitNormal)) {
            point = toPoint(hit);
            // A hit without a normal gets a default-constructed point in its place.
            normal = hitNormal ? toPoint(*hitNormal) : ovrix::sdk::Point3D<float>{};
        }
    } else if (reconstruction != nullptr) {
        MeasuredPointCloud points;
        // This route builds the cloud from the dataset's trackers or its generic initialiser, so
        // the service and collection manager must be set.
        GetPointCloudCommand::measuredPointCloud(datasetId, *service, *collectionManager, points);
        Eigen::Vector3f hit;
        if (reconstruction->getSceneHitPoint(x, y, points, hit)) {
            point = toPoint(hit);
        }
    }
    // The point may be set on either route; the normal is set only on the depth-map route.
    completion(point, normal);
}

}  // namespace keldra
