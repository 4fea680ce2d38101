#pragma once

#include "engine/planes/Plane.h"
#include "engine/planes/Ray3.h"
#include "engine/planes/ReconstructionInterface.h"
#include "engine/serialization/PointXYZ.h"

#include <Eigen/Core>

#include <cstdint>
#include <string>
#include <vector>

namespace keldra {

// The diagnostic view of plane reconstruction: what tools that inspect a detection (its camera,
// the selected ray, the pipeline's debug output) reach beyond the engine's own interface. The
// engine service hands it out when its reconstruction offers it.
class ReconstructionDebugInterface : public ReconstructionInterface {
public:
    ~ReconstructionDebugInterface() override = default;

    // A detection run on the calling thread over the given points, as over a map's snapshot:
    // per point its measurement count, parallax and whether the map initialised it (the
    // parallax of a point that is not counts as none), the map's keyframe count and median scene
    // depth. Planes of a type that shares no bit with `filter` are dropped; `gravity` may be
    // null (detection without gravity). With detection off the data is kept for the statistics
    // and nothing is detected. Returns the number of planes held afterwards.
    virtual std::int32_t detectPlanes(const std::vector<PointXYZ>& points,
                                      const std::vector<std::int32_t>& measurementCounts,
                                      std::uint16_t keyFrameCount, const std::vector<float>& parallaxes,
                                      const std::vector<bool>& initialized, float medianSceneDepth,
                                      PlaneType filter, const Eigen::Vector3f* gravity) = 0;
    // The camera position and viewing direction that the next detection runs see.
    virtual void updatePose(const Eigen::Vector3f& cameraPosition, const Eigen::Vector3f& viewDirection) = 0;
    // A copy of the planes held now, as detection left them (without hypothesis chains).
    virtual std::vector<recon::Plane> getPlanes() = 0;
    // The pipeline's debug selection (two plane positions) and stage schedule (-1: every stage,
    // every iteration), shared by every detection in the process.
    virtual void setDebugSelection(std::int32_t first, std::int32_t second) = 0;
    virtual void setDebugCounter(std::int32_t counter) = 0;
    // A copy of the pipeline's debug lines of its last run (pairs of end points).
    virtual std::vector<PointXYZ> getDebugLines() = 0;
    // The camera's viewing direction and position in world coordinates; NaN before any is known.
    virtual Eigen::Vector3f getViewDir() = 0;
    virtual Eigen::Vector3f getCameraPos() = 0;
    // The map point the last scene hit test chose (NaN before one did), and its ray.
    virtual Eigen::Vector3f getClosestPoint() = 0;
    virtual recon::Ray3 getSelectedRay() = 0;
    // Writes the input of the last detection to `path` as a zip archive of its snapshot record,
    // to be read back and run again; false when the archive could not be written.
    virtual bool saveMapInfoInput(const std::string& path) const = 0;
};

}  // namespace keldra
