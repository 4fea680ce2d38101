#pragma once

#include "engine/diagnostics/InternalStats.h"
#include "engine/serialization/Serializable.h"
#include "engine/diagnostics/StatsPoint2d.h"
#include "engine/diagnostics/StatsPoint3d.h"

#include <vector>

namespace keldra {

// One detected plane: centre and axes (axisZ is the normal), extent along the two in-plane
// axes, points, convex hull in world and in plane coordinates, id, type, confidence and
// distances.
//
// Serialized: "center", "axisX", "axisY", "axisZ" (composites), "extensionX", "extensionY",
// "points", "hullPoints", "hullPointsUVs", "id", "type", "confidence", "distMaxVert",
// "distMaxHoriz", "distMeanInliers".
class InternalStats::PlaneStat : public Serializable {
public:
    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override;
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override;

    Point_3d center;
    Point_3d axisX;
    Point_3d axisY;
    Point_3d axisZ;
    std::vector<float> extensionX;
    std::vector<float> extensionY;
    std::vector<Point_3d> points;
    std::vector<Point_3d> hullPoints;
    std::vector<Point_2d> hullPointsUVs;
    int id = 0;
    // As the plane reconstruction sets it.
    int type = 0;
    double confidence = 0.0;
    double distMaxVert = 0.0;
    double distMaxHoriz = 0.0;
    double distMeanInliers = 0.0;
};

}  // namespace keldra
