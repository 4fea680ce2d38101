#include "engine/map/Map.h"
#include "engine/map/MapReader.h"
#include "engine/map/MapWriter.h"
#include "engine/mapping/Trevalo.h"
#include "tests/engine/mapping/support/MapperScene.h"
#include "tests/engine/mapping/support/RecordingTrackingPointManager.h"

#include <gtest/gtest.h>

#include <TooN/se3.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace keldra {
namespace {

using test::at;
using test::cameraAt;
using test::descriptorOf;
using test::featureSeeing;
using test::FeaturePlacement;
using test::mapperKeyFrame;
using test::measurementAt;
using test::pixelOf;
using Vec3 = TooN::Vector<3, float>;

// Adds the keyframe and its observations of `points` (descriptor i for points[i]) where it sees
// them.
void addObserver(Map& map, const KeyFrame& keyFrame, const std::vector<MapPoint>& points, const std::vector<int>& ids) {
    MapWriter writer(map);
    writer.addKeyFrame(keyFrame);
    std::vector<Map::Observation> links;
    for (std::size_t i = 0; i < points.size(); ++i) {
        links.emplace_back(keyFrame, points[i],
                           measurementAt(pixelOf(keyFrame.getCamFromWorld(), points[i]->worldPos), ids[i]));
    }
    writer.addMeasurements(links);
}

// ---------------------------------------------------------------------------------------------
// Close keyframes

TEST(TrevaloCloseKeyframes, RanksByDirectionAndDistanceLeavingOutKAndTheExcluded) {
    Map map;
    const KeyFrame K = mapperKeyFrame(TooN::SE3<float>(), {});
    const KeyFrame near = mapperKeyFrame(cameraAt(at(1.0f, 0.0f, 0.0f)), {});           // 0.368
    const KeyFrame turned = mapperKeyFrame(cameraAt(at(0.5f, 0.0f, 0.0f), 60.0f), {});  // 0.303
    const KeyFrame far = mapperKeyFrame(cameraAt(at(2.0f, 0.0f, 0.0f)), {});            // 0.135
    const KeyFrame farther = mapperKeyFrame(cameraAt(at(0.0f, 3.0f, 0.0f)), {});        // 0.050
    const KeyFrame nearTwin = mapperKeyFrame(cameraAt(at(0.0f, 0.0f, -1.0f)), {});      // 0.368
    for (const KeyFrame& keyFrame : {far, turned, K, near, farther}) {
        MapWriter(map).addKeyFrame(keyFrame);
    }
    Trevalo mapper(map, nullptr, true, 1);
    const auto payloads = [](const std::vector<KeyFrame>& keyFrames) {
        std::vector<const void*> out;
        for (const KeyFrame& keyFrame : keyFrames) {
            out.push_back(keyFrame.getSharedData().get());
        }
        return out;
    };
    const auto of = [&payloads](std::initializer_list<KeyFrame> keyFrames) { return payloads(keyFrames); };

    EXPECT_EQ(payloads(mapper.findCloseKeyframes(K, 3, {})), of({near, turned, far}));
    EXPECT_EQ(payloads(mapper.findCloseKeyframes(K, 0, {})), of({near}));
    EXPECT_EQ(payloads(mapper.findCloseKeyframes(K, 10, {})), of({near, turned, far, farther}));
    EXPECT_EQ(payloads(mapper.findCloseKeyframes(K, 10, {near, farther})), of({turned, far}));
    EXPECT_TRUE(mapper.findCloseKeyframes(K, 10, {near, turned, far, farther}).empty());

    // Of two keyframes scoring alike the one later in the map comes first.
    MapWriter(map).addKeyFrame(nearTwin);
    EXPECT_EQ(payloads(mapper.findCloseKeyframes(K, 2, {})), of({nearTwin, near}));
}

// ---------------------------------------------------------------------------------------------
// The measurement search

// K at the origin with a feature for each point where it sees it (descriptor ids from 0), and
// Q one unit to the right observing the points.
struct SearchScene {
    explicit SearchScene(const std::vector<Vec3>& positions, const std::vector<FeaturePlacement>& extraFeatures = {}) {
        std::vector<FeaturePlacement> features;
        for (std::size_t i = 0; i < positions.size(); ++i) {
            points.push_back(MapPoint());
            points.back().setWorldPos(positions[i]);
            ids.push_back(static_cast<int>(i));
            features.push_back(featureSeeing(TooN::SE3<float>(), positions[i], static_cast<int>(i)));
        }
        features.insert(features.end(), extraFeatures.begin(), extraFeatures.end());
        K = mapperKeyFrame(TooN::SE3<float>(), features);
        MapWriter(map).addPoints(points);
        addObserver(map, Q, points, ids);
    }

    int search() { return mapper.findMeasurements(K, observations, measuredFeatures, bestParallax); }

    Map map;
    std::vector<MapPoint> points;
    std::vector<int> ids;
    KeyFrame K;
    KeyFrame Q = mapperKeyFrame(cameraAt(at(1.0f, 0.0f, 0.0f)), {});
    Trevalo mapper{map, nullptr, true, 2};
    std::vector<Map::Observation> observations;
    std::vector<bool> measuredFeatures;
    std::vector<Trevalo::KeyFrameMeasurement> bestParallax;
};

TEST(TrevaloMeasurementSearch, OnlyPointsInFrontAndInsideTheImageAreSearched) {
    struct Case {
        const char* what;
        Vec3 position;
        float featureX;  // where K's feature lies; its row is the centre's
        int found;
    };
    const Case cases[] = {
        {"0.0005 ahead", at(0.0f, 0.0f, 0.0005f), 320.0f, 0},
        {"0.001 ahead", at(0.0f, 0.0f, 0.001f), 320.0f, 1},
        {"on the right border column", at(0.64f, 0.0f, 1.0f), 639.0f, 0},
        {"one column inside", at(0.638f, 0.0f, 1.0f), 639.0f, 1},
        {"behind", at(0.0f, 0.0f, -2.0f), 320.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SearchScene scene({}, {FeaturePlacement{c.featureX, 240.0f, 0, 0.0, descriptorOf(0)}});
        scene.points.push_back(MapPoint());
        scene.points.back().setWorldPos(c.position);
        MapWriter(scene.map).addPoints({scene.points.back()});
        MapWriter(scene.map).addMeasurements(
            {{scene.Q, scene.points.back(), measurementAt(TooN::makeVector(1.0f, 1.0f), 0)}});
        EXPECT_EQ(scene.search(), c.found);
        EXPECT_EQ(scene.bestParallax.size(), scene.observations.size());
    }
    // The border case is where the camera puts the point exactly.
    TooN::Vector<2, float> border;
    test::mapperCamera().projectPt(TooN::makeVector(0.64f, 0.0f), border);
    EXPECT_EQ(border[0], 640.0f);
}

TEST(TrevaloMeasurementSearch, EachFoundPointGivesItsMeasurementAndItsWidestEarlierRay) {
    const Vec3 ahead = at(0.0f, 0.0f, 5.0f);
    SearchScene scene({ahead, at(0.5f, 0.25f, 4.0f), at(-1.0f, 0.5f, 6.0f)});
    // K's features: levels and angles of their own, to see them in the measurements.
    std::vector<FeaturePlacement> features;
    for (std::size_t i = 0; i < scene.points.size(); ++i) {
        FeaturePlacement feature =
            featureSeeing(TooN::SE3<float>(), scene.points[i]->worldPos, static_cast<int>(i), static_cast<int>(i));
        feature.angle = 10.0 * static_cast<double>(i + 1);
        features.push_back(feature);
    }
    scene.K = mapperKeyFrame(TooN::SE3<float>(), features);
    // A second observer farther out, but only of the first point.
    const KeyFrame wide = mapperKeyFrame(cameraAt(at(2.0f, 0.0f, 0.0f)), {});
    addObserver(scene.map, wide, {scene.points[0]}, {0});
    for (const MapPoint& point : scene.points) {
        scene.mapper.recentPoints.insert(point);
    }
    const MapPoint unseen;
    scene.mapper.recentPoints.insert(unseen);

    ASSERT_EQ(scene.search(), 3);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto& [keyFrame, point, measurement] = scene.observations[i];
        EXPECT_EQ(keyFrame.getSharedData(), scene.K.getSharedData());
        EXPECT_EQ(point.getSharedData(), scene.points[i].getSharedData());
        EXPECT_EQ(measurement.level, static_cast<int>(i));
        EXPECT_EQ(measurement.rootPos[0], features[i].x);
        EXPECT_EQ(measurement.rootPos[1], features[i].y);
        EXPECT_EQ(measurement.desc, descriptorOf(static_cast<int>(i)));
        EXPECT_EQ(measurement.orientation, 10.0f * static_cast<float>(i + 1));
        EXPECT_FALSE(scene.mapper.recentPoints.count(point));
    }
    EXPECT_TRUE(scene.mapper.recentPoints.count(unseen));
    // The first point's widest earlier ray is the one from two units away.
    EXPECT_EQ(scene.bestParallax[0].first.getSharedData(), wide.getSharedData());
    EXPECT_NEAR(scene.points[0]->maxParallax, std::atan(2.0f / 5.0f) * 57.2957795f, 1e-3f);
    EXPECT_EQ(scene.bestParallax[1].first.getSharedData(), scene.Q.getSharedData());
    EXPECT_EQ(scene.bestParallax[1].second.desc, descriptorOf(1));
}

// The mapper makes the tracking points of a search again in place for the next one: a search
// after another one, in which every point was found at other levels and angles, finds what a
// first search finds (the point K has no feature for stays unfound).
TEST(TrevaloMeasurementSearch, ASearchAfterAnotherFindsWhatAFirstSearchFinds) {
    const std::vector<Vec3> positions{at(0.0f, 0.0f, 5.0f), at(0.5f, 0.25f, 4.0f), at(-1.0f, 0.5f, 6.0f)};
    const auto features = [&](const std::vector<int>& seen, int level, double angle) {
        std::vector<FeaturePlacement> placed;
        for (const int i : seen) {
            const Vec3& position = positions[static_cast<std::size_t>(i)];
            FeaturePlacement feature = featureSeeing(TooN::SE3<float>(), position, i, level);
            feature.angle = angle * static_cast<double>(i + 1);
            placed.push_back(feature);
        }
        return mapperKeyFrame(TooN::SE3<float>(), placed);
    };
    SearchScene warm(positions);
    SearchScene fresh(positions);
    warm.K = features({0, 1, 2}, 2, 20.0);
    ASSERT_EQ(warm.search(), 3);
    warm.K = features({0, 2}, 0, 10.0);
    fresh.K = features({0, 2}, 0, 10.0);

    ASSERT_EQ(fresh.search(), 2);
    ASSERT_EQ(warm.search(), 2);
    const auto indexIn = [](const SearchScene& scene, const MapPoint& point) {
        for (std::size_t i = 0; i < scene.points.size(); ++i) {
            if (scene.points[i].getSharedData() == point.getSharedData()) {
                return static_cast<int>(i);
            }
        }
        return -1;
    };
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const Measurement& got = std::get<2>(warm.observations[i]);
        const Measurement& want = std::get<2>(fresh.observations[i]);
        EXPECT_EQ(indexIn(warm, std::get<1>(warm.observations[i])), indexIn(fresh, std::get<1>(fresh.observations[i])));
        EXPECT_EQ(got.level, want.level);
        EXPECT_EQ(got.rootPos[0], want.rootPos[0]);
        EXPECT_EQ(got.rootPos[1], want.rootPos[1]);
        EXPECT_EQ(got.desc, want.desc);
        EXPECT_EQ(got.orientation, want.orientation);
        EXPECT_EQ(warm.bestParallax[i].first.getSharedData() == warm.Q.getSharedData(),
                  fresh.bestParallax[i].first.getSharedData() == fresh.Q.getSharedData());
        EXPECT_EQ(warm.bestParallax[i].second.desc, fresh.bestParallax[i].second.desc);
        const int point = indexIn(fresh, std::get<1>(fresh.observations[i]));
        EXPECT_EQ(warm.points[static_cast<std::size_t>(point)]->maxParallax,
                  fresh.points[static_cast<std::size_t>(point)]->maxParallax);
    }
}

TEST(TrevaloMeasurementSearch, RaysOfKItselfOrParallelOnesGiveTheirOwnEntries) {
    {
        // Seen so far only by K itself: (K, empty measurement), parallax 0.
        SearchScene scene({});
        const MapPoint point;
        point->worldPos = at(0.0f, 0.0f, 5.0f);
        point->maxParallax = 7.0f;
        scene.K = mapperKeyFrame(TooN::SE3<float>(), {featureSeeing(TooN::SE3<float>(), point->worldPos, 4)});
        MapWriter(scene.map).addPoints({point});
        addObserver(scene.map, scene.K, {point}, {4});
        ASSERT_EQ(scene.search(), 1);
        EXPECT_EQ(scene.bestParallax[0].first.getSharedData(), scene.K.getSharedData());
        EXPECT_TRUE(scene.bestParallax[0].second.desc.empty());
        EXPECT_EQ(point->maxParallax, 0.0f);
    }
    {
        // Seen before along the very same ray, from behind K: parallax 0.0001 and that entry.
        SearchScene scene({});
        const MapPoint point;
        point->worldPos = at(0.0f, 0.0f, 5.0f);
        scene.K = mapperKeyFrame(TooN::SE3<float>(), {featureSeeing(TooN::SE3<float>(), point->worldPos, 4)});
        const KeyFrame behind = mapperKeyFrame(cameraAt(at(0.0f, 0.0f, -1.0f)), {});
        MapWriter(scene.map).addPoints({point});
        addObserver(scene.map, behind, {point}, {4});
        ASSERT_EQ(scene.search(), 1);
        EXPECT_EQ(scene.bestParallax[0].first.getSharedData(), behind.getSharedData());
        EXPECT_EQ(point->maxParallax, 0.0001f);
    }
}

TEST(TrevaloMeasurementSearch, BadPointsAreSkippedAndTheTrackersPointLendsItsDescriptor) {
    // The observations' descriptors do not match K's feature; the tracker's own point does, and
    // its flag lets the matcher fall back to it.
    const Vec3 position = at(0.2f, -0.1f, 4.0f);
    SearchScene scene({}, {featureSeeing(TooN::SE3<float>(), position, 9)});
    const MapPoint point;
    point->worldPos = position;
    MapWriter(scene.map).addPoints({point});
    addObserver(scene.map, scene.Q, {point}, {3});
    EXPECT_EQ(scene.search(), 0);

    test::RecordingTrackingPointManager manager;
    const auto tracked = manager.track(point);
    tracked->ownDescriptor()->descriptor = descriptorOf(9);
    tracked->usePatchViewpoint = true;
    scene.mapper.trackingPointManager = &manager;
    EXPECT_EQ(scene.search(), 1);

    point->bad = true;
    EXPECT_EQ(scene.search(), 0);
}

// Two points made of one corner, both found in K: on one feature, or on its twins of levels 0
// and 1. The first (in map order) is seen by `firstSeen` keyframes, the second by `secondSeen`,
// one of them shared; the second's sighting in the last keyframe lies `offset` pixels from where
// the first point projects. With two levels the second point was made from the coarser one.
TEST(TrevaloMeasurementSearch, TwoPointsFoundOnOneCornerBecomeOne) {
    struct Case {
        const char* what;
        int firstSeen;
        int secondSeen;
        bool twoLevels;
        float offset;
        int kept;  // 0 the first, 1 the second, -1 both stay
    };
    const Case cases[] = {
        {"the better seen first one stays", 3, 2, false, 0.5f, 0},
        {"the better seen second one stays", 1, 3, false, 0.5f, 1},
        {"of equally seen ones the earlier made", 2, 2, false, 0.5f, 0},
        {"on the corner's two levels", 1, 3, true, 0.5f, 1},
        {"of equally seen ones on two levels the coarser", 2, 2, true, 0.5f, 1},
        {"a sighting the kept point does not explain keeps both", 3, 2, false, 15.0f, -1},
        {"on two levels too", 3, 2, true, 15.0f, -1},
    };
    const Vec3 corner = at(0.1f, -0.05f, 5.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<FeaturePlacement> features{featureSeeing(TooN::SE3<float>(), corner, 0)};
        if (c.twoLevels) {
            FeaturePlacement coarse = featureSeeing(TooN::SE3<float>(), corner, 1, 1);
            coarse.x += 1.0f;
            features.push_back(coarse);
        }
        SearchScene scene({}, features);
        const std::vector<KeyFrame> observers{mapperKeyFrame(cameraAt(at(1.0f, 0.0f, 0.0f)), {}),
                                              mapperKeyFrame(cameraAt(at(-1.0f, 0.0f, 0.0f)), {}),
                                              mapperKeyFrame(cameraAt(at(0.0f, 1.0f, 0.0f)), {}),
                                              mapperKeyFrame(cameraAt(at(0.0f, -1.0f, 0.0f)), {})};
        MapPoint first;
        MapPoint second;
        first->worldPos = corner;
        second->worldPos = corner + at(0.002f, 0.0f, 0.0f);
        second->sourceLevel = c.twoLevels ? 1 : 0;
        MapWriter(scene.map).addPoints({first, second});
        // The first from the front of the list of observers, the second from its back: they
        // share one keyframe when together they are seen by more than four.
        std::vector<Map::Observation> links;
        for (int i = 0; i < c.firstSeen; ++i) {
            const KeyFrame& observer = observers[static_cast<std::size_t>(i)];
            links.emplace_back(observer, first, measurementAt(pixelOf(observer.getCamFromWorld(), corner), 0));
        }
        for (int i = 0; i < c.secondSeen; ++i) {
            const KeyFrame& observer = observers[observers.size() - 1 - static_cast<std::size_t>(i)];
            const float shift = i == 0 ? c.offset : 0.0f;
            links.emplace_back(observer, second,
                               measurementAt(pixelOf(observer.getCamFromWorld(), corner) + TooN::makeVector(shift, 0.0f),
                                             c.twoLevels ? 1 : 0, c.twoLevels ? 1 : 0));
        }
        for (const KeyFrame& observer : observers) {
            MapWriter(scene.map).addKeyFrame(observer);
        }
        MapWriter(scene.map).addMeasurements(links);
        scene.mapper.recentPoints.insert(first);
        scene.mapper.recentPoints.insert(second);

        const int found = scene.search();
        MapReader reader(scene.map);
        const Map& content = reader.get();
        if (c.kept < 0) {
            EXPECT_FALSE(first->bad);
            EXPECT_FALSE(second->bad);
            EXPECT_EQ(found, c.twoLevels ? 2 : 1);
            EXPECT_EQ(content.getMeasurements(first).size(), static_cast<std::size_t>(c.firstSeen));
            EXPECT_EQ(content.getMeasurements(second).size(), static_cast<std::size_t>(c.secondSeen));
            EXPECT_FALSE(reader.hasBadPoints());
            continue;
        }
        const MapPoint& kept = c.kept == 0 ? first : second;
        const MapPoint& merged = c.kept == 0 ? second : first;
        ASSERT_EQ(found, 1);
        EXPECT_EQ(std::get<1>(scene.observations[0]).getSharedData(), kept.getSharedData());
        EXPECT_EQ(std::get<2>(scene.observations[0]).desc, descriptorOf(0));
        EXPECT_EQ(std::count(scene.measuredFeatures.begin(), scene.measuredFeatures.end(), true),
                  static_cast<std::ptrdiff_t>(features.size()));
        // Every keyframe that saw either sees the kept point, with its own sighting where it saw
        // both; the other point has no sighting left and waits for bad-point handling.
        std::size_t seenByEither = 0;
        for (const KeyFrame& observer : observers) {
            const bool sawFirst = std::any_of(links.begin(), links.end(), [&](const Map::Observation& link) {
                return std::get<0>(link).getSharedData() == observer.getSharedData() &&
                       std::get<1>(link).getSharedData() == first.getSharedData();
            });
            const bool sawSecond = std::any_of(links.begin(), links.end(), [&](const Map::Observation& link) {
                return std::get<0>(link).getSharedData() == observer.getSharedData() &&
                       std::get<1>(link).getSharedData() == second.getSharedData();
            });
            if (!sawFirst && !sawSecond) {
                continue;
            }
            ++seenByEither;
            ASSERT_TRUE(content.hasMeasurement(kept, observer));
            const bool own = c.kept == 0 ? sawFirst : sawSecond;
            const bool fromSecond = own == (c.kept == 1);
            EXPECT_EQ(content.getMeasurement(kept, observer).level, fromSecond && c.twoLevels ? 1 : 0);
        }
        EXPECT_EQ(content.getMeasurements(kept).size(), seenByEither);
        EXPECT_TRUE(content.getMeasurements(merged).empty());
        EXPECT_TRUE(merged->bad);
        EXPECT_FALSE(kept->bad);
        EXPECT_TRUE(reader.hasBadPoints());
        EXPECT_FALSE(scene.mapper.recentPoints.count(first));
        EXPECT_FALSE(scene.mapper.recentPoints.count(second));
        // The widest earlier ray is taken over all the kept point's sightings now.
        EXPECT_GT(kept->maxParallax, 0.0f);
        EXPECT_NE(scene.bestParallax[0].first.getSharedData(), scene.K.getSharedData());
        // Bad-point handling takes the other one out of the map.
        scene.mapper.executeHandleBadPoints();
        const std::vector<MapPoint>& left = reader.getPoints();
        const auto listed = [&left](const MapPoint& point) {
            return std::count_if(left.begin(), left.end(), [&point](const MapPoint& other) {
                return other.getSharedData() == point.getSharedData();
            });
        };
        EXPECT_EQ(listed(kept), 1);
        EXPECT_EQ(listed(merged), 0);
    }
}

// ---------------------------------------------------------------------------------------------
// New points

// K at the origin and neighbours that see the given world points; every point has a feature in
// K (descriptor = its id) and in each neighbour listed for it.
struct NewPointScene {
    struct Neighbour {
        Vec3 centre;
        float median;
        std::vector<int> sees;  // ids of the points it has features for
    };

    NewPointScene(const std::vector<Vec3>& worldPoints, const std::vector<Neighbour>& layout) {
        std::vector<FeaturePlacement> features;
        for (std::size_t i = 0; i < worldPoints.size(); ++i) {
            features.push_back(featureSeeing(TooN::SE3<float>(), worldPoints[i], static_cast<int>(i)));
        }
        K = mapperKeyFrame(TooN::SE3<float>(), features);
        for (const Neighbour& place : layout) {
            const TooN::SE3<float> pose = cameraAt(place.centre);
            std::vector<FeaturePlacement> seen;
            for (const int id : place.sees) {
                seen.push_back(featureSeeing(pose, worldPoints[static_cast<std::size_t>(id)], id));
            }
            neighbours.push_back(mapperKeyFrame(pose, seen, place.median));
            MapWriter(map).addKeyFrame(neighbours.back());
        }
    }

    void create() { mapper.createNewPoints(K, measuredFeatures, newPoints, newObservations); }

    Map map;
    KeyFrame K;
    std::vector<KeyFrame> neighbours;
    Trevalo mapper{map, nullptr, true, 3};
    // None of K's features carries a point unless a test says so.
    std::vector<bool> measuredFeatures;
    std::vector<MapPoint> newPoints;
    std::vector<Map::Observation> newObservations;
};

TEST(TrevaloNewPoints, MatchedFeaturesBecomePointsWithTheirObservations) {
    const std::vector<Vec3> world{at(0.0f, 0.0f, 5.0f), at(0.5f, 0.3f, 4.5f), at(-0.4f, -0.2f, 5.5f)};
    NewPointScene scene(world, {{at(1.0f, 0.0f, 0.0f), 5.0f, {0, 1, 2}}, {at(-1.2f, 0.0f, 0.0f), 5.0f, {1}}});
    scene.K->interestPoints[1].response = 12.5;
    scene.K->interestPoints[1].level = 2;
    scene.K->interestPoints[1].angle = 30.0;
    scene.create();

    ASSERT_EQ(scene.newPoints.size(), 3u);
    ASSERT_EQ(scene.newObservations.size(), 7u);  // each in K and the first neighbour, one in both
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const MapPoint& point = scene.newPoints[i];
        EXPECT_TRUE(scene.mapper.recentPoints.count(point));
        EXPECT_NEAR(point->worldPos[0], world[i][0], 1e-3f);
        EXPECT_NEAR(point->worldPos[2], world[i][2], 1e-2f);
        EXPECT_EQ(point->descriptor, descriptorOf(static_cast<int>(i)));
        EXPECT_GT(point->maxParallax, 5.0f);
    }
    EXPECT_EQ(scene.newPoints[1]->sourceLevel, 2);
    EXPECT_EQ(scene.newPoints[1]->response, 12.5f);
    EXPECT_EQ(scene.newPoints[1]->orientation, 30.0f);
    // K's observation first, then the neighbours' in their order.
    const auto& [inK, pointInK, measurementInK] = scene.newObservations[2];
    EXPECT_EQ(inK.getSharedData(), scene.K.getSharedData());
    EXPECT_EQ(pointInK.getSharedData(), scene.newPoints[1].getSharedData());
    EXPECT_EQ(measurementInK.level, 2);
    EXPECT_EQ(measurementInK.orientation, 30.0f);
    EXPECT_EQ(measurementInK.desc, descriptorOf(1));
    EXPECT_EQ(std::get<0>(scene.newObservations[3]).getSharedData(), scene.neighbours[0].getSharedData());
    EXPECT_EQ(std::get<0>(scene.newObservations[4]).getSharedData(), scene.neighbours[1].getSharedData());
    // Nothing reached the map.
    EXPECT_TRUE(MapReader(scene.map).getPoints().empty());
}

TEST(TrevaloNewPoints, TheLargerSquaredReprojectionErrorMayReachTheThresholdButNotPassIt) {
    // Q's feature 12 pixels off the epipolar line: the triangulation splits the error, about 6
    // pixels in each view.
    const Vec3 world = at(0.0f, 0.0f, 5.0f);
    NewPointScene scene({world}, {{at(1.0f, 0.0f, 0.0f), 5.0f, {0}}});
    scene.neighbours[0]->interestPoints[0].coordsPixel[1] += 12.0f;
    const TooN::SE3<float> relative = scene.neighbours[0].getCamFromWorld();
    TooN::Vector<2, float> uQ;
    scene.neighbours[0]->cameraModel.unprojectPt(scene.neighbours[0]->interestPoints[0].coordsPixel, uQ);
    TooN::Vector<2, float> uK;
    scene.K->cameraModel.unprojectPt(scene.K->interestPoints[0].coordsPixel, uK);
    Vec3 X;
    ASSERT_TRUE(scene.mapper.triangulatePoint(relative, uK, uQ, X));
    const float errorK = TooN::norm_sq(pixelOf(TooN::SE3<float>(), X) - scene.K->interestPoints[0].coordsPixel);
    const float errorQ = TooN::norm_sq(pixelOf(relative, X) - scene.neighbours[0]->interestPoints[0].coordsPixel);
    const float error = std::max(errorK, errorQ);
    ASSERT_NEAR(error, 36.0f, 1.0f);

    for (const float threshold : {error, error - 0.01f}) {
        SCOPED_TRACE(threshold);
        scene.mapper.configuration.MAPPING_TRIANG_REPROJ_THRESHOLD = threshold;
        scene.create();
        EXPECT_EQ(scene.newPoints.size(), threshold == error ? 1u : 0u);
    }
}

TEST(TrevaloNewPoints, ACloseAndCovisibleNeighbourIsMatchedOnceAndAShortBaselineNotAtAll) {
    const Vec3 world = at(0.2f, 0.1f, 5.0f);
    {
        NewPointScene scene({world}, {{at(1.0f, 0.0f, 0.0f), 5.0f, {0}}});
        // K in the map sharing a point with the neighbour: covisible, and close as well. The shared
        // point lies where neither has a feature: a feature that carries a point makes no new one.
        const MapPoint shared;
        shared->worldPos = at(-0.5f, -0.3f, 5.0f);
        MapWriter(scene.map).addPoints({shared});
        addObserver(scene.map, scene.neighbours[0], {shared}, {0});
        addObserver(scene.map, scene.K, {shared}, {0});
        ASSERT_EQ(MapReader(scene.map).getCoVisibleKeyFrames(scene.K, 10, false).size(), 1u);
        scene.create();
        ASSERT_EQ(scene.newPoints.size(), 1u);
        EXPECT_EQ(scene.newObservations.size(), 2u);
    }
    {
        // 0.0995 / 5 = 0.0199 < 0.02. The point is near, so that rays a tenth of a unit apart
        // part widely enough to fix its depth.
        const Vec3 near = at(0.02f, 0.01f, 0.5f);
        NewPointScene scene({near}, {{at(0.0995f, 0.0f, 0.0f), 5.0f, {0}}});
        scene.create();
        EXPECT_TRUE(scene.newPoints.empty());
        NewPointScene enough({near}, {{at(0.1005f, 0.0f, 0.0f), 5.0f, {0}}});
        enough.create();
        EXPECT_EQ(enough.newPoints.size(), 1u);
    }
}

TEST(TrevaloNewPoints, ACandidateTheCriterionNeverAcceptsStaysUninitialisedAtItsLastTriangulation) {
    // The second neighbour's feature is a pixel off, so its triangulation differs.
    const Vec3 world = at(0.3f, 0.1f, 5.0f);
    NewPointScene scene({world}, {{at(1.0f, 0.0f, 0.0f), 5.0f, {0}}, {at(0.0f, 1.5f, 0.0f), 5.0f, {0}}});
    scene.neighbours[1]->interestPoints[0].coordsPixel[0] += 1.0f;
    scene.mapper.configuration.JACOBIAN_THRESHOLD_INITPT = -1.0;
    scene.mapper.configuration.JACOBIAN_THRESHOLD_ROTPT = -1.0;
    scene.create();
    ASSERT_EQ(scene.newPoints.size(), 1u);
    const MapPoint& point = scene.newPoints[0];
    EXPECT_FALSE(point->isInitialized);
    EXPECT_EQ(scene.newObservations.size(), 3u);

    Vec3 last;
    TooN::Vector<2, float> uK;
    TooN::Vector<2, float> uQ;
    scene.K->cameraModel.unprojectPt(scene.K->interestPoints[0].coordsPixel, uK);
    scene.neighbours[1]->cameraModel.unprojectPt(scene.neighbours[1]->interestPoints[0].coordsPixel, uQ);
    ASSERT_TRUE(scene.mapper.triangulatePoint(scene.neighbours[1].getCamFromWorld(), uK, uQ, last));
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(point->worldPos[k], last[k]);
    }
    EXPECT_GT(std::fabs(point->worldPos[0] - world[0]), 1e-4f);
}

TEST(TrevaloNewPoints, ACandidateTheCriterionNeverAcceptsIsMadeOnlyWhenItsRaysFixItsDepth) {
    // At focal length 500 a pixel of level 0 moves a point 4 % of its depth along its rays when
    // they part by 2.86 degrees. A feature a pixel off in the neighbour, as the detector gives.
    struct Case {
        float baseline;  // at 5 units of depth
        bool made;
    };
    for (const Case c : {Case{0.2f, false}, Case{0.23f, false}, Case{0.27f, true}, Case{0.5f, true}}) {
        SCOPED_TRACE(c.baseline);
        NewPointScene scene({at(0.3f, 0.1f, 5.0f)}, {{at(c.baseline, 0.0f, 0.0f), 5.0f, {0}}});
        scene.neighbours[0]->interestPoints[0].coordsPixel[0] += 1.0f;
        scene.mapper.configuration.JACOBIAN_THRESHOLD_INITPT = -1.0;
        scene.mapper.configuration.JACOBIAN_THRESHOLD_ROTPT = -1.0;
        scene.create();
        ASSERT_EQ(scene.newPoints.size(), c.made ? 1u : 0u);
        EXPECT_EQ(scene.mapper.recentPoints.size(), c.made ? 1u : 0u);
        if (c.made) {
            EXPECT_FALSE(scene.newPoints[0]->isInitialized);
        }
    }
}

TEST(TrevaloNewPoints, APointFewRaysLeaveOpenIsOneTwoKeyframesInARowMissedOffTheStartPlane) {
    // A point 5 units ahead of A, seen by B from `baseline` to the side, by C between them when
    // asked, and by `seenBy` (K or the keyframe before it, instead of B) when asked; at `level` in
    // A and level 2 in the others (levels scale by 2 in the test keyframes): A's level is the
    // finest.
    enum class Also { None, K, Before };
    struct Case {
        const char* what;
        float baseline;
        int level;
        bool seenByC;
        Also seenBy;
        bool onPlane;
        bool open;
    };
    const Case cases[] = {
        {"rays 2.3 degrees apart", 0.2f, 0, false, Also::None, false, true},
        {"rays 3.4 degrees apart", 0.3f, 0, false, Also::None, false, false},
        {"3.4 degrees at level 1", 0.3f, 1, false, Also::None, false, true},
        {"9 degrees at level 1", 0.8f, 1, false, Also::None, false, false},
        {"three keyframes", 0.2f, 0, true, Also::None, false, false},
        {"K found it", 0.2f, 0, false, Also::K, false, false},
        {"the keyframe before K found it", 0.2f, 0, false, Also::Before, false, false},
        {"held on the start plane", 0.2f, 0, false, Also::None, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Map map;
        Trevalo mapper{map, nullptr, true, 4};
        const MapPoint point;
        point->worldPos = at(0.0f, 0.0f, 5.0f);
        MapWriter(map).addPoints({point});
        const KeyFrame A = mapperKeyFrame(TooN::SE3<float>(), {});
        const KeyFrame B = mapperKeyFrame(cameraAt(at(c.baseline, 0.0f, 0.0f)), {});
        const KeyFrame C = mapperKeyFrame(cameraAt(at(0.05f, 0.0f, 0.0f)), {});
        const KeyFrame before = mapperKeyFrame(cameraAt(at(0.0f, -0.1f, 0.0f)), {});
        const KeyFrame K = mapperKeyFrame(cameraAt(at(0.0f, 0.1f, 0.0f)), {});
        {
            MapWriter writer(map);
            std::vector<Map::Observation> links;
            for (const KeyFrame* keyFrame : {&A, &B, &C, &before, &K}) {
                writer.addKeyFrame(*keyFrame);
                const bool seen = keyFrame == &A || (keyFrame == &B && c.seenBy == Also::None) ||
                                  (keyFrame == &C && c.seenByC) || (keyFrame == &K && c.seenBy == Also::K) ||
                                  (keyFrame == &before && c.seenBy == Also::Before);
                if (seen) {
                    const int level = keyFrame == &A ? c.level : 2;
                    links.emplace_back(*keyFrame, point,
                                       measurementAt(pixelOf(keyFrame->getCamFromWorld(), point->worldPos), 0, level));
                }
            }
            writer.addMeasurements(links);
        }
        if (c.onPlane) {
            mapper.planePoints.insert(point);
        }
        EXPECT_EQ(mapper.depthLeftOpen(MapReader(map).get(), K, before, point), c.open);
    }
}

TEST(TrevaloNewPoints, OnlyALaterAcceptedTriangulationWithASmallerValueMovesAnAcceptedPoint) {
    // The covisible neighbour comes first; its triangulation is accepted. The smaller baseline
    // gives the smaller robustness error; 0.3 units make a rotation point, which is refused.
    struct Case {
        const char* what;
        Vec3 first;
        Vec3 second;
        bool moved;
    };
    const Case cases[] = {
        {"wide then narrow", at(1.0f, 0.0f, 0.0f), at(-0.6f, 0.0f, 0.0f), true},
        {"narrow then wide", at(0.6f, 0.0f, 0.0f), at(-1.0f, 0.0f, 0.0f), false},
        {"wide then refused", at(1.0f, 0.0f, 0.0f), at(-0.3f, 0.0f, 0.0f), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Vec3 world = at(0.2f, 0.1f, 5.0f);
        NewPointScene scene({world}, {{c.first, 5.0f, {0}}, {c.second, 5.0f, {0}}});
        // The second neighbour's feature a pixel off: its triangulation differs from the first's.
        scene.neighbours[1]->interestPoints[0].coordsPixel[1] += 1.0f;
        // Makes the first neighbour covisible with K, away from their features.
        const MapPoint shared;
        shared->worldPos = at(-0.5f, -0.3f, 5.0f);
        MapWriter(scene.map).addPoints({shared});
        addObserver(scene.map, scene.neighbours[0], {shared}, {0});
        addObserver(scene.map, scene.K, {shared}, {0});
        scene.mapper.configuration.JACOBIAN_THRESHOLD_INITPT = 1e6;

        scene.create();
        ASSERT_EQ(scene.newPoints.size(), 1u);
        const MapPoint& point = scene.newPoints[0];
        EXPECT_TRUE(point->isInitialized);
        const std::size_t taken = c.moved ? 1 : 0;
        Vec3 expected;
        TooN::Vector<2, float> uK;
        TooN::Vector<2, float> uQ;
        scene.K->cameraModel.unprojectPt(scene.K->interestPoints[0].coordsPixel, uK);
        scene.neighbours[taken]->cameraModel.unprojectPt(scene.neighbours[taken]->interestPoints[0].coordsPixel, uQ);
        ASSERT_TRUE(scene.mapper.triangulatePoint(scene.neighbours[taken].getCamFromWorld(), uK, uQ, expected));
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(point->worldPos[k], expected[k]);
        }
    }
}

TEST(TrevaloNewPoints, OfTwoCrowdingCandidatesTheWeakerOneGoes) {
    // Two points 5 pixels apart in K (the radius is 5.33), or 6 apart. Neighbours one unit to the
    // right and left give accepted triangulations; one 0.3 units away gives a rotation point the
    // criterion refuses.
    const Vec3 a = at(0.0f, 0.0f, 5.0f);
    const auto beside = [](float pixels) { return at(pixels / 100.0f, 0.0f, 5.0f); };
    struct Case {
        const char* what;
        float apart;
        std::vector<int> right;  // (1, 0, 0)
        std::vector<int> left;   // (-1, 0, 0)
        std::vector<int> close;  // (-0.3, 0, 0)
        double responses[2];
        std::vector<int> kept;
    };
    const Case cases[] = {
        {"the uninitialised one goes, whatever its support", 5.0f, {0}, {}, {1}, {1.0, 1.0}, {0}},
        {"then the one with less support", 5.0f, {0, 1}, {1}, {}, {2.0, 1.0}, {1}},
        {"then the weaker response", 5.0f, {0, 1}, {}, {}, {1.0, 2.0}, {1}},
        {"equal responses: the first goes", 5.0f, {0, 1}, {}, {}, {1.0, 1.0}, {1}},
        {"6 pixels apart both stay", 6.0f, {0, 1}, {}, {}, {1.0, 2.0}, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NewPointScene scene({a, beside(c.apart)}, {{at(1.0f, 0.0f, 0.0f), 5.0f, c.right},
                                                   {at(-1.0f, 0.0f, 0.0f), 5.0f, c.left},
                                                   {at(-0.3f, 0.0f, 0.0f), 5.0f, c.close}});
        scene.K->interestPoints[0].response = c.responses[0];
        scene.K->interestPoints[1].response = c.responses[1];
        scene.mapper.configuration.JACOBIAN_THRESHOLD_INITPT = 1e6;
        scene.create();
        std::vector<int> kept;
        for (const MapPoint& point : scene.newPoints) {
            kept.push_back(point->descriptor == descriptorOf(0) ? 0 : 1);
        }
        EXPECT_EQ(kept, c.kept);
    }
}

}  // namespace
}  // namespace keldra
