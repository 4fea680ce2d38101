#pragma once

// Seeded point clouds of known planes, as a SLAM map would hold them, and the working state of a
// detection run built over them by hand, for the plane stages that run before a full pipeline.

#include "engine/planes/ConvexHull.h"
#include "engine/planes/PlaneConfidence.h"
#include "engine/planes/PlaneDetectionContextInternal.h"
#include "engine/planes/PlaneOrientation.h"
#include "engine/planes/SerializedMapInfo.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

namespace recon::test {

using Position = std::array<float, 3>;

// Points and, per point, the index of the plane it was drawn on (-1 for an outlier).
struct Cloud {
    std::vector<Position> points;
    std::vector<int> plane;
};

// A rectangle of a plane: origin + s u + t v for s in [0, uLength], t in [0, vLength].
struct Patch {
    Eigen::Vector3f origin;
    Eigen::Vector3f u;
    Eigen::Vector3f v;
    float uLength;
    float vLength;
};

// Grid points of the patch, `spacing` apart, moved along its normal by Gaussian noise of
// `noise` (none for 0), each tagged with `planeIndex`.
inline void addPatch(Cloud& cloud, const Patch& patch, float spacing, float noise, int planeIndex,
                     std::mt19937& random) {
    const Eigen::Vector3f normal = patch.u.cross(patch.v).normalized();
    std::normal_distribution<float> offset(0.0f, noise > 0.0f ? noise : 1.0f);
    const int uCount = static_cast<int>(std::floor(patch.uLength / spacing + 1e-4f)) + 1;
    const int vCount = static_cast<int>(std::floor(patch.vLength / spacing + 1e-4f)) + 1;
    for (int i = 0; i < uCount; ++i) {
        for (int j = 0; j < vCount; ++j) {
            Eigen::Vector3f p = patch.origin + (i * spacing) * patch.u + (j * spacing) * patch.v;
            if (noise > 0.0f) {
                p += offset(random) * normal;
            }
            cloud.points.push_back({p.x(), p.y(), p.z()});
            cloud.plane.push_back(planeIndex);
        }
    }
}

// `count` points drawn uniformly in the box [low, high].
inline void addOutliers(Cloud& cloud, std::size_t count, const Position& low, const Position& high,
                        std::mt19937& random) {
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (std::size_t i = 0; i < count; ++i) {
        Position p;
        for (std::size_t axis = 0; axis < 3; ++axis) {
            p[axis] = low[axis] + unit(random) * (high[axis] - low[axis]);
        }
        cloud.points.push_back(p);
        cloud.plane.push_back(-1);
    }
}

// Gross outliers of a surface as depth errors leave them: `count` points over the patch, 5 to
// 30 cm off it on either side.
inline void addSurfaceOutliers(Cloud& cloud, const Patch& patch, std::size_t count, std::mt19937& random) {
    const Eigen::Vector3f normal = patch.u.cross(patch.v).normalized();
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (std::size_t i = 0; i < count; ++i) {
        const float size = 0.05f + 0.25f * unit(random);
        const float offset = size * (unit(random) < 0.5f ? -1.0f : 1.0f);
        const float along = unit(random) * patch.uLength;
        const float across = unit(random) * patch.vLength;
        const Eigen::Vector3f p = patch.origin + along * patch.u + across * patch.v + offset * normal;
        cloud.points.push_back({p.x(), p.y(), p.z()});
        cloud.plane.push_back(-1);
    }
}

// Grid points of each patch (plane index = position in the list) and 10 % outliers near them.
inline Cloud patchesCloud(unsigned seed, const std::vector<Patch>& patches, float spacing, float noise) {
    std::mt19937 random(seed);
    Cloud cloud;
    for (std::size_t k = 0; k < patches.size(); ++k) {
        const std::size_t before = cloud.points.size();
        addPatch(cloud, patches[k], spacing, noise, static_cast<int>(k), random);
        addSurfaceOutliers(cloud, patches[k], (cloud.points.size() - before) / 9, random);
    }
    return cloud;
}

// The points in a random order (a map lists its points in the order they were made).
inline void shuffle(Cloud& cloud, std::mt19937& random) {
    std::vector<std::size_t> order(cloud.points.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::shuffle(order.begin(), order.end(), random);
    Cloud shuffled;
    for (const std::size_t i : order) {
        shuffled.points.push_back(cloud.points[i]);
        shuffled.plane.push_back(cloud.plane[i]);
    }
    cloud = std::move(shuffled);
}

// A 2 x 2 m floor at z = 0 centred on the origin (plane 0), with 10 % outliers 0.1 to 0.5 m
// above it.
inline Cloud floorCloud(unsigned seed, float spacing, float noise) {
    std::mt19937 random(seed);
    Cloud cloud;
    addPatch(cloud, {{-1, -1, 0}, {1, 0, 0}, {0, 1, 0}, 2.0f, 2.0f}, spacing, noise, 0, random);
    addOutliers(cloud, cloud.points.size() / 9, {-1, -1, 0.1f}, {1, 1, 0.5f}, random);
    shuffle(cloud, random);
    return cloud;
}

// A 2 x 2 m floor at z = 0 (plane 0) and a 1 x 0.6 m table top at z = 0.75 (plane 1) centred
// over it, with 10 % outliers near them.
inline Cloud floorAndTableCloud(unsigned seed, float spacing, float noise) {
    Cloud cloud = patchesCloud(seed,
                               {Patch{{-1, -1, 0}, {1, 0, 0}, {0, 1, 0}, 2.0f, 2.0f},
                                Patch{{-0.5f, -0.3f, 0.75f}, {1, 0, 0}, {0, 1, 0}, 1.0f, 0.6f}},
                               spacing, noise);
    std::mt19937 random(seed + 1);
    shuffle(cloud, random);
    return cloud;
}

// Two 2 m walls, x = 0 (plane 0) and y = 0 (plane 1), crossing along the z axis: each reaches
// `beyond` past the other (grids offset so that no point lies on the line), with 10 % outliers
// near them.
inline Cloud crossingWallsCloud(unsigned seed, float spacing, float noise, float beyond) {
    const float start = spacing / 2 - beyond;
    const float length = 1.5f + beyond - spacing / 2;
    Cloud cloud = patchesCloud(seed,
                               {Patch{{0, start, 0}, {0, 1, 0}, {0, 0, 1}, length, 2.0f},
                                Patch{{start, 0, 0}, {0, 0, 1}, {1, 0, 0}, 2.0f, length}},
                               spacing, noise);
    std::mt19937 random(seed + 1);
    shuffle(cloud, random);
    return cloud;
}

// A corner of a room: a 2 x 2 m floor (plane 0), a 1 x 0.6 m table top 0.75 m above it (plane 1)
// and the walls x = 0 (plane 2) and y = 0 (plane 3) standing on the floor's edges, with 10 %
// outliers near them.
inline Cloud roomCloud(unsigned seed, float spacing, float noise) {
    Cloud cloud = patchesCloud(seed,
                               {Patch{{spacing, spacing, 0}, {1, 0, 0}, {0, 1, 0}, 2.0f - spacing, 2.0f - spacing},
                                Patch{{0.6f, 0.6f, 0.75f}, {1, 0, 0}, {0, 1, 0}, 1.0f, 0.6f},
                                Patch{{0, spacing, spacing}, {0, 1, 0}, {0, 0, 1}, 2.0f - spacing, 2.0f - spacing},
                                Patch{{spacing, 0, spacing}, {0, 0, 1}, {1, 0, 0}, 2.0f - spacing, 2.0f - spacing}},
                               spacing, noise);
    std::mt19937 random(seed + 1);
    shuffle(cloud, random);
    return cloud;
}

// The working state of a run over the points as the point preparation would leave it, with the
// same spacing everywhere: every point carries `spacing` as its neighbour distance and
// `neighbourhood` as its smoothed one; the points grid and the density grid span the points'
// box. Points have 5 observations and parallax 10.
inline PlaneDetectionContextInternal runContext(const std::vector<Position>& positions, float spacing,
                                                float neighbourhood) {
    PlaneDetectionContextInternal ctx;
    Position low{1e30f, 1e30f, 1e30f};
    Position high{-1e30f, -1e30f, -1e30f};
    for (std::size_t i = 0; i < positions.size(); ++i) {
        Point3dProps point(positions[i], static_cast<int>(i), static_cast<int>(i), 5, 10.0f);
        point.knnDistance = spacing;
        point.neighbourhoodDistance = neighbourhood;
        ctx.points.push_back(point);
        for (std::size_t axis = 0; axis < 3; ++axis) {
            low[axis] = std::min(low[axis], positions[i][axis] - 0.01f);
            high[axis] = std::max(high[axis], positions[i][axis] + 0.01f);
        }
    }
    ctx.boxMin = low;
    ctx.boxMax = high;
    ctx.boxExtentMax = std::max({high[0] - low[0], high[1] - low[1], high[2] - low[2]});
    ctx.pointsGrid.create(low, high, ctx.gridResolution);
    ctx.densityGrid.create(low, high, ctx.gridResolution);
    for (float& cell : ctx.densityGrid.cells) {
        cell = spacing;
    }
    for (const Point3dProps& point : ctx.points) {
        std::size_t element = 0;
        if (ctx.pointsGrid.cellOf(point.position.data(), element)) {
            ctx.pointsGrid.cells[element].push_back(point.index);
        }
    }
    ctx.knnDistanceMean = spacing;
    ctx.knnDistanceMin = spacing;
    ctx.knnDistanceMax = spacing;
    ctx.ransacIterationsMax = 1000000;
    return ctx;
}

// Appends to the run's points a grid patch (no noise) and returns the new points' indices.
inline std::vector<int> addPatchPoints(PlaneDetectionContextInternal& ctx, const Patch& patch, float spacing,
                                       float knnDistance) {
    Cloud cloud;
    std::mt19937 random(1);
    addPatch(cloud, patch, spacing, 0.0f, 0, random);
    std::vector<int> ids;
    for (const Position& p : cloud.points) {
        const int index = static_cast<int>(ctx.points.size());
        Point3dProps point(p, index, index, 5, 10.0f);
        point.knnDistance = knnDistance;
        point.neighbourhoodDistance = knnDistance;
        ctx.points.push_back(point);
        ids.push_back(index);
    }
    return ids;
}

// A working plane over the given inliers as a finished search leaves it: centre at their mean,
// the normal and a frame around it, its hull, spacing statistics and confidence; it is appended
// to the run's planes and claims its points.
inline PlaneProps& addPlane(PlaneDetectionContextInternal& ctx, const std::vector<int>& ids,
                            const Eigen::Vector3f& normal, double thickness, int persistentId, bool reported) {
    PlaneProps plane;
    plane.pointIds = ids;
    Eigen::Vector3f sum = Eigen::Vector3f::Zero();
    for (const int id : ids) {
        sum += Eigen::Vector3f(ctx.points[static_cast<std::size_t>(id)].position.data());
    }
    plane.center = sum / static_cast<float>(ids.size());
    plane.normal = normal.normalized();
    plane.axesNormal = plane.normal;
    plane.xAxis = plane.normal.unitOrthogonal();
    plane.yAxis = plane.xAxis.cross(plane.normal).normalized();
    plane.inlierDistMax = thickness;
    plane.persistentId = persistentId;
    plane.reported = reported;
    plane.id = static_cast<int>(ctx.planes.size());
    plane.type = planeType(plane.normal, ctx.gravity);
    updateConvexHull(plane, ctx, true);
    updateInlierSpacing(plane, ctx);
    plane.confidence = planeConfidence(plane, ctx, 0.5f, 0.8f, 1.0f);
    for (const int id : ids) {
        if (ctx.points[static_cast<std::size_t>(id)].planeId < 0) {
            ctx.points[static_cast<std::size_t>(id)].planeId = plane.id;
        }
    }
    ctx.planes.push_back(plane);
    return ctx.planes.back();
}

// Lays the points grid over the run's points (after points were added by hand).
inline void gridPoints(PlaneDetectionContextInternal& ctx) {
    Position low{1e30f, 1e30f, 1e30f};
    Position high{-1e30f, -1e30f, -1e30f};
    for (const Point3dProps& point : ctx.points) {
        for (std::size_t axis = 0; axis < 3; ++axis) {
            low[axis] = std::min(low[axis], point.position[axis] - 0.01f);
            high[axis] = std::max(high[axis], point.position[axis] + 0.01f);
        }
    }
    ctx.boxMin = low;
    ctx.boxMax = high;
    ctx.pointsGrid.create(low, high, ctx.gridResolution);
    for (const Point3dProps& point : ctx.points) {
        std::size_t element = 0;
        if (ctx.pointsGrid.cellOf(point.position.data(), element)) {
            ctx.pointsGrid.cells[element].push_back(point.index);
        }
    }
}

// A map snapshot of the points: 5 measurements and parallax 10 each.
inline keldra::SerializedMapInfo snapshotOf(const std::vector<Position>& positions) {
    keldra::SerializedMapInfo info;
    for (const Position& p : positions) {
        info.mapPoints.push_back({p[0], p[1], p[2]});
    }
    info.maxParallax.assign(positions.size(), 10.0f);
    info.nMeasurements.assign(positions.size(), 5);
    info.nKeyFrames = 12;
    info.nPoints = static_cast<std::int32_t>(positions.size());
    info.mapInitialized = !positions.empty();
    return info;
}

// The angle between two directions in degrees, regardless of their signs.
inline double angleDegrees(const Eigen::Vector3f& a, const Eigen::Vector3f& b) {
    const double c = std::fabs(static_cast<double>(a.normalized().dot(b.normalized())));
    return std::acos(std::min(1.0, c)) * 180.0 / 3.14159265358979323846;
}

}  // namespace recon::test
