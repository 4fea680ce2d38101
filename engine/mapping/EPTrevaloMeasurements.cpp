// Measurements of the map's existing points in a new keyframe set.
#include "engine/mapping/EPTrevalo.h"

#include "engine/camera/CameraModel.h"
#include "engine/map/MapWriter.h"
#include "engine/mapping/RayAngles.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace keldra {

namespace {

// A point nearer to the camera than this is not measured.
constexpr float kMinDepth = 0.05f;
// Up to this many candidates in a keyframe are all accepted; beyond, a candidate's squared
// residual must stay below the larger of the floor and the factor times the median.
constexpr std::size_t kUnfilteredCandidates = 10;
// With 12 candidates and a median squared residual of 4, the bar is max(5, 2.25 × 4) = 9; with a
// median of 1 it stays at the floor of 5.
constexpr float kResidualFloor = 5.0f;
constexpr float kResidualFactor = 2.25f;

}  // namespace

// Copies into the rows of queryLayer the observers' descriptors whose length equals width, and
// lists their row indices in queryRows. Returns the row count: 0 when width is not positive or no
// descriptor fits, with queryRows emptied either way.
int EPTrevalo::buildQueryLayer(const Map::Observations::Observers& observers, int width) {
    queryRows.clear();
    if (width <= 0) {
        return 0;
    }
    int rows = 0;
    for (const auto& observer : observers) {
        rows += observer.second.desc.size() == static_cast<std::size_t>(width) ? 1 : 0;
    }
    if (rows == 0) {
        return 0;
    }
    // The layer keeps its rows from point to point; the rows past `rows` are not asked for.
    if (queryLayer.width != width || queryLayer.height < rows) {
        // A layer too small or of another width is remade at least twice its old height: height 4
        // needing 5 rows becomes 8.
        queryLayer = Layer<unsigned char>(width, std::max(rows, 2 * queryLayer.height), nullptr, FrameColorSpace::Grey);
    }
    int row = 0;
    for (const auto& observer : observers) {
        const std::vector<unsigned char>& desc = observer.second.desc;
        if (desc.size() == static_cast<std::size_t>(width)) {
            std::copy(desc.begin(), desc.end(), queryLayer.ptr(0, row));
            queryRows.push_back(row++);
        }
    }
    return rows;
}

// Every query row may match only the features in allowedFeatures, which the caller fills first. A
// feature is returned only when all matches name the same one: rows matching 17 and 17 give 17,
// rows matching 17 and 23 give -1, and no match gives -1.
int EPTrevalo::agreedFeature(const KeyFrame& keyFrame, int rows) {
    // queryAllowed only grows; entries past rows keep their old lists.
    if (queryAllowed.size() < static_cast<std::size_t>(rows)) {
        queryAllowed.resize(static_cast<std::size_t>(rows));
    }
    for (int r = 0; r < rows; ++r) {
        queryAllowed[static_cast<std::size_t>(r)].assign(allowedFeatures.begin(), allowedFeatures.end());
    }
    matches.clear();
    _matcher.candidateMatch(queryLayer, keyFrame->descriptors, kMatchDistance, kMatchRatio, matches, queryAllowed,
                            queryRows);
    if (matches.empty()) {
        return -1;
    }
    const int feature = matches.front().trainIdx;
    const bool agreed = std::all_of(matches.begin(), matches.end(),
                                    [feature](const Match& match) { return match.trainIdx == feature; });
    return agreed ? feature : -1;
}

// Holds the writer for the whole search. For each keyframe of the set, every non-bad observed
// point is tried against the level-0 features within the orientation window, near its epipolar
// line unless the camera is distorted. Each match is then checked by depth, by residual and by its
// rays to every observer; afterwards each point measured nowhere is flagged bad.
void EPTrevalo::findMeasurements(const std::vector<KeyFrame>& keyFrames, std::vector<Observation>& found) {
    found.clear();
    if (keyFrames.empty()) {
        return;
    }
    // Every keyframe of the set is queried with the first keyframe's descriptor width.
    const int descLen = keyFrames.front()->descriptors.width;
    MapWriter writer(map);
    const Map& content = writer.get();
    const std::vector<MapPoint>& points = writer.getPoints();
    foundFlags.assign(points.size(), 0);

    for (const KeyFrame& current : keyFrames) {
        measurementCandidates.clear();
        residuals.clear();
        const CameraModel_<float>& camera = current->cameraModel;
        const auto width = static_cast<float>(camera.cameraWidth);
        const auto height = static_cast<float>(camera.cameraHeight);
        const float heading = rollDegrees(current);
        const bool distorted = camera.distortionMode != 0;
        const TooN::SE3<float>& pose = current.getCamFromWorld();
        const Matrix3 worldFromCurrent = pose.get_rotation().get_matrix().T();
        const std::vector<InterestPoint>& features = current->interestPoints;
        // Features beyond the descriptor rows are never offered, so measureFeature's row read
        // stays inside the layer.
        const std::size_t featureCount =
            std::min(features.size(), static_cast<std::size_t>(std::max(current->descriptors.height, 0)));

        for (std::size_t k = 0; k < points.size(); ++k) {
            const MapPoint& point = points[k];
            if (point->bad) {
                continue;
            }
            // Runs for each keyframe of each set, before the observation check, passing
            // sourceLevel + 1; removeUntrackedPointsAndKeyframes drops uninitialized points whose
            // sourceLevel exceeds 100.
            point.initialize(point->sourceLevel + 1, point->response);
            if (!content.hasMapPoint(point) || content.getMeasurements(point).empty()) {
                continue;
            }
            const Map::Observations::Observers& observers = content.getMeasurements(point);
            const KeyFrame& first = observers.begin()->first;
            const Measurement& firstMeasurement = observers.begin()->second;
            // This is the line in the current image on which the first observer's pixel should
            // lie, taken from the transposed fundamental matrix.
            const Vector3 line = calcFundamental(first, current).T() *
                                 TooN::makeVector(firstMeasurement.rootPos[0], firstMeasurement.rootPos[1], 1.0f);
            if (!distorted) {
                getEpipolarBorderPoints(borderPoints, line, width, height);
                // Without distortion the line must meet the image border in two points; otherwise
                // the point is skipped.
                if (borderPoints.size() != 2) {
                    continue;
                }
            }
            const int rows = buildQueryLayer(observers, descLen);
            if (rows == 0) {
                continue;
            }

            const OrientationWindow window = OrientationWindow::between(heading, rollDegrees(first));
            allowedFeatures.clear();
            for (std::size_t f = 0; f < featureCount; ++f) {
                const InterestPoint& feature = features[f];
                if (feature.level == 0 && (distorted || nearEpipolarLine(line, feature.coordsPixel)) &&
                    window.contains(angleDifference(feature.angle, firstMeasurement.orientation))) {
                    allowedFeatures.push_back(static_cast<unsigned>(f));
                }
            }
            if (allowedFeatures.empty()) {
                continue;
            }
            const int matched = agreedFeature(current, rows);
            if (matched < 0) {
                continue;
            }
            const InterestPoint& feature = features[static_cast<std::size_t>(matched)];

            const Vector3 inCamera = pose * point->worldPos;
            if (inCamera[2] < kMinDepth) {
                continue;
            }
            Vector2 projected;
            camera.projectPt(TooN::makeVector(inCamera[0] / inCamera[2], inCamera[1] / inCamera[2]), projected);
            // The residual enters the median before the ray checks, so candidates rejected below
            // still count toward it and toward the 10-candidate limit.
            const float residual = TooN::norm_sq(projected - feature.coordsPixel);
            residuals.push_back(residual);

            Vector2 normalised;
            camera.unprojectPt(feature.coordsPixel, normalised);
            const Vector3 ray = worldFromCurrent * TooN::makeVector(normalised[0], normalised[1], 1.0f);
            bool consistent = true;
            for (const auto& [observer, measurement] : observers) {
                Vector2 seen;
                observer->cameraModel.unprojectPt(measurement.rootPos, seen);
                const Vector3 seenRay = observer.getCamFromWorld().get_rotation().get_matrix().T() *
                                        TooN::makeVector(seen[0], seen[1], 1.0f);
                // Both rays are in world orientation. The candidate fails if its ray lies farther
                // than kMaxRayAngle from any observer's ray, or if triangulation with any observer
                // fails.
                if (RayAngles::degrees(RayAngles::cosine(ray, seenRay), kParallelRays) > kMaxRayAngle) {
                    consistent = false;
                    break;
                }
                Vector3 triangulated;
                if (!triangulatePoint(observer.getCamFromWorld() * pose.inverse(), normalised, seen, triangulated)) {
                    consistent = false;
                    break;
                }
            }
            if (!consistent) {
                continue;
            }
            measurementCandidates.emplace_back(Observation(current, point, Measurement()), residual);
            Measurement& measurement = std::get<2>(measurementCandidates.back().first);
            // Matching asked for a row as wide as descLen.
            measureFeature(current, matched, measurement);
            // Set at candidacy, so a point that the residual bar rejects below is still spared the
            // bad flag at the end.
            foundFlags[k] = 1;
        }

        float threshold = std::numeric_limits<float>::infinity();
        if (residuals.size() > kUnfilteredCandidates) {
            const auto middle = residuals.begin() + static_cast<std::ptrdiff_t>(residuals.size() / 2);
            // nth_element puts the median at index size/2; for 11 residuals that is the sixth
            // smallest.
            std::nth_element(residuals.begin(), middle, residuals.end());
            threshold = std::max(kResidualFloor, kResidualFactor * *middle);
        }
        for (auto& [candidate, residual] : measurementCandidates) {
            const MapPoint& point = std::get<1>(candidate);
            // A NaN residual fails the < test and is rejected; with 10 candidates or fewer, every
            // one is kept.
            if (residuals.size() > kUnfilteredCandidates && (point->bad || !(residual < threshold))) {
                continue;
            }
            // A point measured in several keyframes is appended once per keyframe.
            runPoints.push_back(point);
            found.push_back(std::move(candidate));
        }
    }

    for (std::size_t k = 0; k < points.size(); ++k) {
        if (foundFlags[k] == 0) {
            points[k]->bad = true;
        }
    }
}

}  // namespace keldra
