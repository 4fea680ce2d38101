#pragma once

#include "engine/planes/CellGrid.h"
#include "engine/planes/KNN.h"
#include "engine/planes/PlaneDetectionStats.h"
#include "engine/planes/PlaneProps.h"
#include "engine/planes/Point3dProps.h"
#include "engine/planes/RansacSubSpace.h"
#include "engine/planes/StageScratch.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace keldra {
class SerializedMapInfo;
}

namespace recon {

// The working state of one detection run: its points and planes, the grids over the working box,
// the neighbour lists, and the budgets of the plane search. A plane's id equals its position in
// `planes`, a point's index its position in `points`. Built by the run and discarded at its end;
// a default record (no points, no grids) is what the stages start from in tests.
struct PlaneDetectionContextInternal {
    const keldra::SerializedMapInfo* mapInfo = nullptr;
    std::vector<float>* pointWeights = nullptr;  // per snapshot point, or null
    std::optional<std::array<float, 3>> cameraPosition;
    std::optional<std::array<float, 3>> cameraDirection;
    std::optional<std::array<float, 3>> gravity;  // unit length when present
    std::vector<PlaneProps> planes;
    std::vector<Point3dProps> points;
    std::int32_t gridResolution = 30;
    CellGrid<std::vector<std::int32_t>> pointsGrid;  // point indices per cell
    std::array<float, 3> boxMin{};
    std::array<float, 3> boxMax{};
    float boxExtentMax = 0.0f;
    CellGrid<float> densityGrid;  // mean knnDistance per cell
    std::vector<keldra::KNN<float, int>> knn;
    CellGrid<std::uint8_t> planePointsGrid;  // 0 empty, 1 holds a point, 2 holds a point of a plane
    std::size_t occupiedCells = 0;
    std::size_t coveredCells = 0;
    float coveredCellFraction = 0.0f;
    std::int32_t assignedPoints = 0;
    float assignedPointFraction = 0.0f;
    float knnDistanceMax = 0.0f;
    float knnDistanceMin = std::numeric_limits<float>::max();
    float knnDistanceMean = 0.0f;
    float densityScale = 1.0f;  // multiplier of the neighbourhood distances
    PlaneDetectionStats* stats = nullptr;
    std::int32_t counter = -1;  // stage schedule: -1 runs every stage
    std::int32_t selectionIdx1 = -1;
    std::int32_t selectionIdx2 = -1;
    float distanceScale = 1.0f;  // multiplier of density-relative distances
    // RANSAC iterations of the current search and of the run, with their budgets: the points
    // without a plane times the configured factors (at least 1000 per search and 5000 per run),
    // and never more than kRansacIterationsCap, whatever the factors say.
    static constexpr std::size_t kRansacIterationsCap = 200000;
    std::size_t ransacIterations = 0;
    std::size_t ransacIterationsMaxPerSearch = 0;
    std::size_t ransacIterationsTotal = 0;
    std::size_t ransacIterationsMax = 0;
    std::vector<RansacSubSpace> subSpaces;
    float subSpaceSize = std::numeric_limits<float>::quiet_NaN();
    std::size_t subSpacePointsTotal = 0;
    std::size_t unassignedPoints = 0;
    StageScratch scratch;
};

}  // namespace recon
