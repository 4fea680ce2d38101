// The edge model's tracking side: initialisation, the per-frame motion test, refresh and
// selection, the global moves of its map, its extent and its statistics. Its records are in
// EdgeModelRecord.cpp.
#include "engine/map/EdgeModel.h"

#include "engine/diagnostics/InternalStats.h"
#include "engine/diagnostics/StatsRefInfoEntry.h"
#include "engine/foundation/PointBounds.h"
#include "engine/map/Mesh.h"
#include "engine/object_tracking/EdgeModelRenderer.h"
#include "engine/object_tracking/EdgeVisibilityLut.h"
#include "engine/object_tracking/EdgeVisibilityNet.h"
#include "engine/serialization/GeometryConverters.h"
#include "engine/tracking_point/EdgeTrackingPoint.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace keldra {

namespace {

// A pose that moved by more than this (the logarithms' distance, see prepareProjectedLineModel)
// needs new visibility, projections and selection.
constexpr float kMotionThreshold = 0.1f;

// The order of floats as unsigned integers, -0 as +0 and NaN below every number, so that the
// selection's order is total whatever the stored scores.
std::uint32_t orderedBits(float value) {
    if (std::isnan(value)) {
        return 0;
    }
    const float number = value == 0.0f ? 0.0f : value;
    std::uint32_t bits = 0;
    std::memcpy(&bits, &number, sizeof bits);
    return (bits & 0x80000000u) != 0 ? ~bits : (bits | 0x80000000u);
}

}  // namespace

EdgeModel::EdgeModel() = default;

EdgeModel::~EdgeModel() = default;

std::shared_ptr<Mesh> EdgeModel::getMesh() const {
    return mesh;
}

std::size_t EdgeModel::getNbOfEdgeTrackingPts() const {
    return lineModel.size();
}

void EdgeModel::init(int width, int height, const CameraModel_<float>& camera) {
    imageWidth = std::max(width, 0);
    imageHeight = std::max(height, 0);
    const std::size_t border = 2 * static_cast<std::size_t>(selectionRadiusAlong);
    const std::size_t columns = static_cast<std::size_t>(imageWidth) + border;
    const std::size_t rows = static_cast<std::size_t>(imageHeight) + border;
    selectionMask.assign(columns * rows, 0);
    cameraModel = camera;
    useVisibilityNet = edgeVisibilityNet != nullptr;
    useVisibilityLut = !useVisibilityNet && edgeVisibilityLut != nullptr;
    // A renderer set up since the last init stays; otherwise a fresh one replaces any earlier.
    if (!useVisibilityNet && !useVisibilityLut && !rendererReady) {
        renderer = std::make_shared<EdgeModelRenderer>();
    }
    rendererReady = false;
}

void EdgeModel::prepareProjectedLineModel(const TooN::SE3<float>& pose) {
    const TooN::Vector<6, float> last = lastProjectedPose.ln();
    const TooN::Vector<6, float> next = pose.ln();
    // The translation part relative to the new pose's: the same motion matters less far away.
    const float translation =
        TooN::norm(last.slice<0, 3>() - next.slice<0, 3>()) / (TooN::norm(next.slice<0, 3>()) + 0.000001f);
    const float rotation = TooN::norm(last.slice<3, 3>() - next.slice<3, 3>());
    needsReprojection = translation + rotation > kMotionThreshold;

    if (!renderer || !renderer->systemReady() || cameraModel.cameraWidth <= 0 || cameraModel.cameraHeight <= 0 ||
        !mesh) {
        return;
    }
    if ((!needsReprojection && rendererReady) || useVisibilityNet || useVisibilityLut) {
        return;
    }
    if (!rendererReady) {
        // The renderer's points and flags follow this order from now on.
        std::stable_sort(lineModel.begin(), lineModel.end(),
                         [](const std::shared_ptr<EdgeTrackingPoint>& a, const std::shared_ptr<EdgeTrackingPoint>& b) {
                             return orderedBits(a->score) > orderedBits(b->score);
                         });
        renderer->setupRendering(cameraModel, EdgeModelRenderer::Config{0.03f, 0.05f}, this);
        rendererReady = true;
    }
    renderer->cameraFieldOfView = cameraModel.angle;
    renderer->render(pose);
    lastProjectedPose = pose;
}

void EdgeModel::refreshProjectedLineModel(const TooN::SE3<float>& pose) {
    if (!needsReprojection) {
        return;
    }
    if (mesh && renderer && rendererReady && !useVisibilityNet && !useVisibilityLut) {
        // Waits for the render the preparation started.
        renderer->readVisibleFlags(visibilityFlags);
    } else if (useVisibilityNet && edgeVisibilityNet) {
        edgeVisibilityNet->cameraFieldOfView = cameraModel.angle;
        edgeVisibilityNet->predictVisibility(pose, visibilityFlags);
        lastProjectedPose = pose;
    } else if (useVisibilityLut && edgeVisibilityLut) {
        edgeVisibilityLut->predictVisibility(pose, visibilityFlags);
        lastProjectedPose = pose;
    } else {
        // Without a source, visibility is the projection's alone.
        for (const std::shared_ptr<EdgeTrackingPoint>& point : lineModel) {
            point->projectPoint(pose, cameraModel);
        }
        return;
    }
    for (std::size_t i = 0; i < lineModel.size(); ++i) {
        EdgeTrackingPoint& point = *lineModel[i];
        // A source that knows fewer points than the model hides the rest.
        point.isVisible = i < visibilityFlags.size() && visibilityFlags[i];
        if (point.isVisible) {
            point.projectPoint(pose, cameraModel);
        }
    }
}

void EdgeModel::selectEdgeTrackingPoints() {
    if (!needsReprojection) {
        return;
    }
    selectedEdgeTrackingPoints.clear();
    if (selectionMask.empty()) {
        return;  // not initialised
    }
    const int b = selectionRadiusAlong;
    const std::ptrdiff_t columns = static_cast<std::ptrdiff_t>(imageWidth) + 2 * b;
    const std::ptrdiff_t rows = static_cast<std::ptrdiff_t>(imageHeight) + 2 * b;
    std::memset(selectionMask.data(), 0, selectionMask.size());

    _candidates.clear();
    for (std::size_t i = 0; i < lineModel.size(); ++i) {
        const EdgeTrackingPoint& point = *lineModel[i];
        if (point.isVisible) {
            const float depth = point.projPt[2];
            const std::uint64_t inlier = point.isInlier.load() ? 1 : 0;
            _candidates.push_back({(inlier << 32) | orderedBits(point.score),
                                   std::isnan(depth) ? ~std::uint32_t{0} : orderedBits(depth), point.pixProjected[0],
                                   point.pixProjected[1], i});
        }
    }
    // Inliers, then the higher score, then the nearer, then list order: a total order, the same
    // on every run.
    std::sort(_candidates.begin(), _candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.rank != b.rank) {
            return a.rank > b.rank;
        }
        if (a.depth != b.depth) {
            return a.depth < b.depth;
        }
        return a.index < b.index;
    });

    const float alongSquared = static_cast<float>(selectionRadiusAlong * selectionRadiusAlong);
    const float acrossSquared = static_cast<float>(selectionRadiusAcross * selectionRadiusAcross);
    for (const Candidate& candidate : _candidates) {
        const float px = candidate.x;
        const float py = candidate.y;
        // Truncated, the pixel must lie in the mask, whose border is b wide: a projection made
        // for a larger image than init's does not (NaN does not either).
        if (!(px > static_cast<float>(-b - 1) && px < static_cast<float>(imageWidth + b) &&
              py > static_cast<float>(-b - 1) && py < static_cast<float>(imageHeight + b))) {
            continue;
        }
        const int x = static_cast<int>(px);
        const int y = static_cast<int>(py);
        if (selectionMask[static_cast<std::size_t>((y + b) * columns + (x + b))] != 0) {
            continue;
        }
        if (selectedEdgeTrackingPoints.size() == maxSelectedPoints) {
            break;
        }
        // The ellipse within the point's window, clipped to the mask.
        const TooN::Vector<2, float>& normal = lineModel[candidate.index]->projectedNormal;
        const float nx = normal[0];
        const float ny = normal[1];
        const int firstRow = std::max(y - b, -b);
        const int lastRow = static_cast<int>(std::min<std::ptrdiff_t>(y + b, rows - 1 - b));
        const int firstColumn = std::max(x - b, -b);
        const int lastColumn = static_cast<int>(std::min<std::ptrdiff_t>(x + b, columns - 1 - b));
        for (int row = firstRow; row <= lastRow; ++row) {
            unsigned char* maskRow = selectionMask.data() + (row + b) * columns + b;
            const float dy = static_cast<float>(row) - py;
            for (int column = firstColumn; column <= lastColumn; ++column) {
                const float dx = static_cast<float>(column) - px;
                const float across = dx * nx + dy * ny;
                const float acrossTerm = across * across / acrossSquared;
                // The along term is never negative: beyond the across radius the sum is too.
                if (acrossTerm > 1.0f) {
                    continue;
                }
                const float along = dx * ny - dy * nx;
                if (along * along / alongSquared + acrossTerm <= 1.0f) {
                    maskRow[column] = 1;
                }
            }
        }
        selectedEdgeTrackingPoints.push_back(lineModel[candidate.index]);
    }
}

void EdgeModel::pauseRender() {}

void EdgeModel::resumeRender() {
    rendererReady = false;
}

void EdgeModel::visualize() {}

void EdgeModel::applyGlobalTransformationToEdgeModel(const TooN::SE3<float>& transform) {
    for (const std::shared_ptr<EdgeTrackingPoint>& point : lineModel) {
        point->worldLineDirection = transform.get_rotation() * point->worldLineDirection;
        point->worldPos = transform * point->worldPos;
    }
    if (mesh && !mesh->subMeshes.empty()) {
        mesh->applyGlobalTransformationToMesh(transform);
    }
    if (edgeVisibilityNet) {
        edgeVisibilityNet->applyGlobalTransformation(transform);
    }
    if (edgeVisibilityLut) {
        edgeVisibilityLut->applyGlobalTransformation(transform);
    }
    updateScale();
}

void EdgeModel::applyGlobalScaleToEdgeModel(double scaleFactor) {
    for (const std::shared_ptr<EdgeTrackingPoint>& point : lineModel) {
        for (int i = 0; i < 3; ++i) {
            point->worldPos[i] = narrowedToFloat(static_cast<double>(point->worldPos[i]) * scaleFactor);
        }
    }
    if (mesh && !mesh->subMeshes.empty()) {
        mesh->applyGlobalScaleToMesh(scaleFactor);
    }
    if (edgeVisibilityNet) {
        edgeVisibilityNet->applyGlobalScale(scaleFactor);
    }
    if (edgeVisibilityLut) {
        edgeVisibilityLut->applyGlobalScale(scaleFactor);
    }
    updateScale();
}

void EdgeModel::updateScale() {
    const PointBounds bounds =
        PointBounds::of(lineModel, [](const std::shared_ptr<EdgeTrackingPoint>& point) -> const TooN::Vector<3, float>& {
            return point->worldPos;
        });
    scale.xMin = bounds.min[0];
    scale.xMax = bounds.max[0];
    scale.yMin = bounds.min[1];
    scale.yMax = bounds.max[1];
    scale.zMin = bounds.min[2];
    scale.zMax = bounds.max[2];
    scale.maxCoordValue = bounds.maxCoordValue;
    scale.boundingSphereCenter = bounds.centre;
    scale.boundingSphereRadius = bounds.radius;
}

void EdgeModel::updateInternalStats(InternalStats& stats, const std::string& name) const {
    // Held throughout: the look-up and the append are one step for every thread that records.
    std::lock_guard<std::mutex> lock(stats.refInfoMutex);
    int found = 0;
    if (stats.findRefInfoEntry(name, found)) {
        return;
    }
    stats.refInfoEntries.emplace_back(name);
    InternalStats::RefInfoEntry& entry = stats.refInfoEntries.back();
    entry.lineSegments.reserve(lineModel.size());
    const float halfLength = static_cast<float>(static_cast<double>(scale.boundingSphereRadius) * 0.01);
    for (const std::shared_ptr<EdgeTrackingPoint>& point : lineModel) {
        const TooN::Vector<3, float> offset = halfLength * point->worldLineDirection;
        const TooN::Vector<3, float> start = point->worldPos - offset;
        const TooN::Vector<3, float> end = point->worldPos + offset;
        entry.lineSegments.push_back({start[0], start[1], start[2], end[0], end[1], end[2]});
    }
    entry.mesh = mesh.get();
}

}  // namespace keldra
