// Starting the map from an initialiser's result, and the dominant plane a two-view start is
// aligned to.
#include "engine/mapping/Trevalo.h"

#include "engine/camera/CameraModel.h"
#include "engine/foundation/OXRandGen.h"
#include "engine/image_tracking/InitResult.h"
#include "engine/map/MapReader.h"
#include "engine/map/MapWriter.h"
#include "engine/mapping/RayAngles.h"

#include <TooN/SymEigen.h>
#include <TooN/so3.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace keldra {

namespace {

constexpr std::int32_t kTwoViewStart = 0;
constexpr std::int32_t kExtendedStart = 2;
constexpr std::int32_t kGenericStart = 5;
// Rays closer to parallel with the start plane than this cosine are not put on it, nor features
// that meet it nearer or farther than the plane's depth limits (Trevalo::kMinPlaneDepth).
constexpr float kMinPlaneCosine = 0.0001f;
// The dominant plane's search: draws, and the distance within which a point counts as on it.
constexpr int kPlaneDraws = 300;
constexpr float kPlaneBand = 0.05f;

// Pyramid images are not needed once the map is started: only descriptors and poses are.
void releaseLevelImages(const KeyFrame& keyFrame) {
    for (int level = 0; level < KeyFrameData::kPyramidLevels; ++level) {
        keyFrame.getLevel(level).image = Image<unsigned char>();
    }
}

// Whether `points` hold three distinct positions.
bool hasThreeDistinctPositions(const std::vector<MapPoint>& points) {
    const TooN::Vector<3, float>* first = nullptr;
    const TooN::Vector<3, float>* second = nullptr;
    for (const MapPoint& point : points) {
        const TooN::Vector<3, float>& p = point->worldPos;
        if (first == nullptr) {
            first = &p;
        } else if (second == nullptr) {
            if (p != *first) {
                second = &p;
            }
        } else if (p != *first && p != *second) {
            return true;
        }
    }
    return false;
}

}  // namespace

void Trevalo::initActiveMap(InitResult& result) {
    const RandomStream::Binding binding(random);
    if (result.initKind == kGenericStart) {
        initGeneric(result);
        return;
    }
    resetAndStopMapping();
    if (result.initKind == kTwoViewStart) {
        initWithViewPair(result);
    } else {
        initInstantOrExtended(result);
    }
}

void Trevalo::initInstantOrExtended(InitResult& result) {
    MapReader reader(map);
    const KeyFrame& first = result.firstKeyFrame;
    first.setFixed(true);
    firstKeyFrame = first;

    const float height = result.initKind == kExtendedStart ? 1.0f : 0.0f;
    startPlane = StartPlane{TooN::makeVector(0.0f, 0.0f, 1.0f), height};
    const TooN::Matrix<3, 3, float>& R = result.pose.get_rotation().get_matrix();
    const TooN::Vector<3, float>& t = result.pose.get_translation();
    const TooN::Vector<3, float> normal = R.T()[2];
    const CameraModel_<float>& camera = first->cameraModel;

    std::vector<MapPoint> points;
    std::vector<Observation> observations;
    for (const std::shared_ptr<FeaturePoint>& feature : first->featurePoints) {
        // Every feature examined takes a point index, the dropped ones too.
        MapPoint point;
        TooN::Vector<2, float> normalised;
        camera.unprojectPt(feature->coordsPixel, normalised);
        const TooN::Vector<3, float> ray = TooN::makeVector(normalised[0], normalised[1], 1.0f);
        const float cosine = normal * ray;
        if (!(std::fabs(cosine) > kMinPlaneCosine)) {
            continue;
        }
        const float depth = (height + normal * t) / cosine;
        if (!std::isfinite(depth) || depth > kMaxPlaneDepth || depth < kMinPlaneDepth) {
            continue;
        }
        point.initialize(feature->level, static_cast<float>(feature->response));
        point.setWorldPos(R.T() * (depth * ray - t));
        point->descriptor = feature->descriptor;
        point->orientation = static_cast<float>(feature->angle);
        point->isInitialized = false;
        Measurement measurement;
        measurement.level = feature->level;
        measurement.rootPos = feature->coordsPixel;
        measurement.desc = feature->descriptor;
        measurement.orientation = static_cast<float>(feature->angle);
        observations.emplace_back(first, point, std::move(measurement));
        points.push_back(point);
        recentPoints.insert(point);
        planePoints.insert(point);
    }
    {
        MapWriter writer(map);
        stampStart(writer, result);
        writer.addPoints(points);
        writer.addKeyFrame(first);
        writer.addMeasurements(observations);
        writer.updateMapScale();
    }
    refreshMapInfo();
    rebuildForest(MapWriter(map));
}

void Trevalo::initWithViewPair(InitResult& result) {
    const KeyFrame& first = result.firstKeyFrame;
    const KeyFrame& second = result.secondKeyFrame;
    releaseLevelImages(first);
    releaseLevelImages(second);
    first.setFixed(true);
    firstKeyFrame = first;

    std::vector<MapPoint> points;
    std::vector<Observation> observations;
    for (const SlamTrail& trail : result.trails) {
        if (!trail.tracked || !trail.triangulated) {
            continue;
        }
        Measurement inFirst;
        Measurement inSecond;
        // A trail whose descriptor rows the keyframes lack cannot be measured.
        if (!descriptorRow(first, trail.firstIndex, inFirst.desc) ||
            !descriptorRow(second, trail.currentIndex, inSecond.desc)) {
            continue;
        }
        MapPoint point;
        point.initialize(trail.level, static_cast<float>(trail.response));
        point.setWorldPos(trail.point);
        point->descriptor = trail.descriptor;
        point->orientation = trail.angle;
        inFirst.level = trail.firstLevel;
        inFirst.rootPos =
            TooN::makeVector(static_cast<float>(trail.firstPosition.x), static_cast<float>(trail.firstPosition.y));
        inFirst.orientation = trail.angle;
        inSecond.level = trail.currentLevel;
        inSecond.rootPos =
            TooN::makeVector(static_cast<float>(trail.currentPosition.x), static_cast<float>(trail.currentPosition.y));
        inSecond.orientation = trail.angle;
        observations.emplace_back(first, point, std::move(inFirst));
        observations.emplace_back(second, point, std::move(inSecond));
        points.push_back(point);
        recentPoints.insert(point);
    }
    // A trail whose rays part by less than a few degrees (kMinConfirmingParallax, as the generic
    // start asks of its first two keyframes) has a depth the pair barely tells: it starts
    // uninitialised, to be triangulated again once a keyframe sees it from further away.
    const TooN::Vector<3, float> firstCentre = RayAngles::cameraCentre(first);
    const TooN::Vector<3, float> secondCentre = RayAngles::cameraCentre(second);
    for (const MapPoint& point : points) {
        const float parallax =
            RayAngles::degrees(RayAngles::cosine(firstCentre - point->worldPos, secondCentre - point->worldPos), 0.0f);
        point->maxParallax = parallax;
        point->isInitialized = parallax >= kMinConfirmingParallax;
    }
    first.refreshSceneDepth(observations);
    second.refreshSceneDepth(observations);
    {
        MapWriter writer(map);
        stampStart(writer, result);
        writer.addPoints(points);
        writer.addKeyFrame(first);
        writer.addKeyFrame(second);
        writer.addMeasurements(observations);
        // A median of 0 would scale the map to infinity, a negative one mirror it.
        const float median = second->sceneDepthMedian;
        if (result.normalizeMap && median > 0.0f && std::isfinite(median)) {
            writer.applyGlobalScaleToMap(1.0 / static_cast<double>(median));
        }
    }
    refreshDescriptors(observations);
    lastKeyFrame = second;

    // A bad-point handling the adjustment asks for runs at once.
    const bool wasSynchronous = synchronous;
    synchronous = true;
    executeGlobalBundleAdjust();
    synchronous = wasSynchronous;

    TooN::SE3<float> plane;
    if (result.normalizeMap) {
        MapReader reader(map);
        plane = findDominantPlane(reader);
    }
    {
        MapWriter writer(map);
        if (result.normalizeMap) {
            writer.applyGlobalTransformationToMap(plane);
        }
        writer.setGood(true);
    }
    MapWriter(map).updateMapScale();
    initialized = true;
    refreshMapInfo();
    rebuildForest(MapWriter(map));
}

void Trevalo::initGeneric(InitResult& result) {
    {
        MapReader reader(map);
        for (const KeyFrame& keyFrame : reader.getKeyFrames()) {
            releaseLevelImages(keyFrame);
        }
    }
    result.firstKeyFrame.setFixed(true);
    firstKeyFrame = result.firstKeyFrame;
    // The initialiser placed its first keyframe on a plane and triangulated what the second
    // confirmed: the map's dominant plane is that surface, and its points stay on it.
    TooN::SE3<float> plane;
    {
        MapReader reader(map);
        plane = findDominantPlane(reader);
    }
    startPlane = StartPlane{plane.get_rotation().get_matrix()[2], -plane.get_translation()[2]};
    holdPointsOnStartPlane(result.firstKeyFrame);
    {
        MapWriter writer(map);
        stampStart(writer, result);
    }
    lastKeyFrame = result.secondKeyFrame;
    MapWriter(map).setGood(true);
    MapWriter(map).updateMapScale();
    initialized = true;
    refreshMapInfo();
    rebuildForest(MapWriter(map));
}

TooN::SE3<float> Trevalo::findDominantPlane(MapReader& reader) {
    const std::vector<MapPoint>& points = reader.getPoints();
    // Three distinct indices cannot be drawn from fewer points, and equal positions give no
    // plane.
    if (!hasThreeDistinctPositions(points)) {
        return TooN::SE3<float>();
    }
    const auto count = static_cast<int>(points.size());
    const auto position = [&points](int i) -> const TooN::Vector<3, float>& {
        return points[static_cast<std::size_t>(i)]->worldPos;
    };

    double bestScore = std::numeric_limits<double>::max();
    bool found = false;
    TooN::Vector<3, float> centre = TooN::Zeros;
    TooN::Vector<3, float> normal = TooN::Zeros;
    for (int draw = 0; draw < kPlaneDraws; ++draw) {
        const int g = OXRandGen::draw() % count;
        int h = OXRandGen::draw() % count;
        while (h == g) {
            h = OXRandGen::draw() % count;
        }
        int l = OXRandGen::draw() % count;
        while (l == g || l == h) {
            l = OXRandGen::draw() % count;
        }
        TooN::Vector<3, float> c;
        for (int k = 0; k < 3; ++k) {
            c[k] = static_cast<float>((static_cast<double>(position(g)[k]) + position(h)[k] + position(l)[k]) *
                                      0.33333333);
        }
        TooN::Vector<3, float> m = (position(l) - position(g)) ^ (position(h) - position(g));
        const float lengthSquared = TooN::norm_sq(m);
        if (lengthSquared == 0.0f) {
            continue;
        }
        m /= std::sqrt(lengthSquared);
        double score = 0.0;
        for (const MapPoint& point : points) {
            const TooN::Vector<3, float>& p = point->worldPos;
            if (p != c) {
                score += std::min(std::fabs(m * (p - c)), kPlaneBand);
            }
        }
        if (score < bestScore) {
            bestScore = score;
            centre = c;
            normal = m;
            found = true;
        }
    }
    if (!found) {
        return TooN::SE3<float>();
    }

    // The plane through the inliers: their mean, and the direction of least scatter.
    TooN::Vector<3, double> mean = TooN::Zeros;
    int inliers = 0;
    for (const MapPoint& point : points) {
        const TooN::Vector<3, float>& p = point->worldPos;
        if (p != centre && std::fabs(normal * (p - centre)) < kPlaneBand) {
            for (int k = 0; k < 3; ++k) {
                mean[k] += p[k];
            }
            ++inliers;
        }
    }
    if (inliers == 0) {
        return TooN::SE3<float>();
    }
    mean /= static_cast<double>(inliers);
    TooN::Matrix<3, 3, double> scatter = TooN::Zeros;
    for (const MapPoint& point : points) {
        const TooN::Vector<3, float>& p = point->worldPos;
        if (p != centre && std::fabs(normal * (p - centre)) < kPlaneBand) {
            TooN::Vector<3, double> offset;
            for (int k = 0; k < 3; ++k) {
                offset[k] = static_cast<double>(p[k]) - mean[k];
            }
            scatter += offset.as_col() * offset.as_row();
        }
    }
    const TooN::SymEigen<3, double> eigen(scatter);
    TooN::Vector<3, float> planeNormal;
    for (int k = 0; k < 3; ++k) {
        planeNormal[k] = static_cast<float>(eigen.get_evectors()[0][k]);
    }
    if (planeNormal[2] > 0.0f) {
        planeNormal = -planeNormal;
    }

    // The new x axis is the old one in the plane; a plane across the x axis takes the y axis.
    TooN::Vector<3, float> xAxis = TooN::makeVector(1.0f, 0.0f, 0.0f);
    TooN::Vector<3, float> firstRow = xAxis - (planeNormal * xAxis) * planeNormal;
    if (TooN::norm_sq(firstRow) < 1e-12f) {
        xAxis = TooN::makeVector(0.0f, 1.0f, 0.0f);
        firstRow = xAxis - (planeNormal * xAxis) * planeNormal;
    }
    firstRow /= std::sqrt(TooN::norm_sq(firstRow));
    TooN::Matrix<3, 3, float> rows;
    rows[0] = firstRow;
    rows[1] = planeNormal ^ firstRow;
    rows[2] = planeNormal;
    const TooN::SO3<float> rotation(rows);
    const TooN::Vector<3, float> meanFloat =
        TooN::makeVector(static_cast<float>(mean[0]), static_cast<float>(mean[1]), static_cast<float>(mean[2]));
    return TooN::SE3<float>(rotation, -(rotation * meanFloat));
}

void Trevalo::stampStart(const MapWriter& writer, const InitResult& result) {
    writer.setThumbnail(result.thumbnail);
    writer.setMapVersion(Map::kMapVersion);
    writer.useUnifiedCoordSystem(true);
}

void Trevalo::refreshDescriptors(const std::vector<Observation>& observations) {
    // A point's consecutive observations refresh it once: the same measurements give the same
    // descriptor. The choices are made under a reader; the tracker reads point descriptors under
    // its readers, so they change under a writer, held only to copy them in.
    std::size_t refreshed = 0;
    {
        MapReader reader(map);
        const Map& content = reader.get();
        const MapPointData* previous = nullptr;
        for (const Observation& observation : observations) {
            const MapPoint& point = std::get<1>(observation);
            if (point.getSharedData().get() == previous || !content.hasMapPoint(point)) {
                continue;
            }
            previous = point.getSharedData().get();
            std::size_t count = 0;
            for (const auto& seen : content.getMeasurements(point)) {
                if (count == pointDescriptors.size()) {
                    pointDescriptors.emplace_back();
                }
                pointDescriptors[count++].assign(seen.second.desc.begin(), seen.second.desc.end());
            }
            const std::ptrdiff_t chosen = MapPoint::mostCentralDescriptor(pointDescriptors, count, distanceTable);
            if (chosen < 0) {
                continue;
            }
            if (refreshed == refreshedDescriptors.size()) {
                refreshedDescriptors.emplace_back();
            }
            auto& [target, descriptor] = refreshedDescriptors[refreshed++];
            target = point;
            descriptor.swap(pointDescriptors[static_cast<std::size_t>(chosen)]);
        }
    }
    {
        MapWriter writer(map);
        for (std::size_t i = 0; i < refreshed; ++i) {
            auto& [point, descriptor] = refreshedDescriptors[i];
            // A swap: the point's old descriptor becomes scratch for the next refresh.
            point->descriptor.swap(descriptor);
        }
    }
    for (std::size_t i = 0; i < refreshed; ++i) {
        refreshedDescriptors[i].first = MapPoint(nullptr);
    }
}

}  // namespace keldra
