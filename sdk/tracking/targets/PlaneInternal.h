#pragma once

#include "sdk/tracking/Plane.h"
#include "sdk/tracking/state/PlaneState.h"
#include "sdk/tracking/targets/ReportedLocation.h"

#include <utility>
#include <vector>

namespace ovrix::universal_sdk {

// A plane of the instant tracker's map. The tracker makes one per plane record and frame; its
// plane coordinator keeps the first of each unique id and updates it from the later ones, so the
// app is handed one object per plane.
class PlaneInternal : public ReportedLocation<ovrix::sdk::Plane> {
public:
    // Tracked, with the record's pose, id, type, confidence, extents and hull.
    PlaneInternal(const PlaneState& state, const ovrix::sdk::CameraRenderingParameters& parameters);
    PlaneInternal(const PlaneInternal&) = default;
    PlaneInternal& operator=(const PlaneInternal&) = default;

    // The whole plane, not only its location.
    PlaneInternal* clone() const override;

    long getUniqueId() const override { return uniqueId; }
    ovrix::sdk::PlaneType getPlaneType() const override { return planeType; }
    float getConfidence() const override { return confidence; }
    const std::pair<float, float>& getExtentX() const override { return extentX; }
    const std::pair<float, float>& getExtentY() const override { return extentY; }
    const std::vector<ovrix::sdk::Point<float>>& getConvexHull() const override { return convexHull; }

    // Takes the newer plane's pose, camera rendering parameters, type and confidence, and its
    // extents and hull unless it is this plane; the unique id stays.
    void updateTrackingData(const PlaneInternal& newer);

    // The same plane: the same unique id, whatever else differs.
    bool operator==(const PlaneInternal& other) const { return uniqueId == other.uniqueId; }
    bool operator<(const PlaneInternal& other) const { return uniqueId < other.uniqueId; }

    long uniqueId;
    ovrix::sdk::PlaneType planeType;
    float confidence;
    std::pair<float, float> extentX;
    std::pair<float, float> extentY;
    std::vector<ovrix::sdk::Point<float>> convexHull;
};

}  // namespace ovrix::universal_sdk
