#include "engine/map/Map.h"
#include "engine/map/MapReader.h"
#include "engine/map/MapWriter.h"
#include "engine/mapping/EPTrevalo.h"
#include "tests/engine/mapping/support/ExternalPoseScene.h"
#include "tests/engine/mapping/support/MapperScene.h"

#include <gtest/gtest.h>

#include <TooN/se3.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace keldra {
namespace {

using test::at;
using test::FeaturePlacement;
using test::ScenePoint;
using Vec2 = TooN::Vector<2, float>;
using Vec3 = TooN::Vector<3, float>;

bool sameData(const KeyFrame& a, const KeyFrame& b) {
    return a.getSharedData() == b.getSharedData();
}

// The names of `chosen` as `named` calls them, sorted.
std::vector<std::string> namesOf(const std::vector<KeyFrame>& chosen,
                                 const std::vector<std::pair<std::string, KeyFrame>>& named) {
    std::vector<std::string> names;
    for (const KeyFrame& k : chosen) {
        std::string name = "?";
        for (const auto& [n, keyFrame] : named) {
            if (sameData(keyFrame, k)) {
                name = n;
            }
        }
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A keyframe of camera `camera` at x along the world's x axis (looking down +z), `sharpness`.
KeyFrame sideways(float x, int camera = 1, float sharpness = 1.0f) {
    KeyFrame keyFrame = test::bareKeyFrame(test::cameraAt(at(x, 0, 0)));
    keyFrame->frameId = camera;
    keyFrame->laplacianVariance = sharpness;
    return keyFrame;
}

// Gives the map an observation in the keyframe (of a point it cannot see), so that the map holds
// it as a keyframe with observations.
void listWithObservation(Map& map, const KeyFrame& keyFrame) {
    test::addObserved(map, test::pointAt(at(keyFrame.getCamFromWorld().inverse().get_translation()[0], 0, -50)),
                      {keyFrame});
}

// ---------------------------------------------------------------------------------------------
// Neighbour choice. The current keyframe looks down +z from the origin; keyframes up to 2.5 to
// its side pass every overlap test, ones 4 to the side or 0.6 above pass at a fraction of 0.5
// only.

TEST(EPTrevaloNeighbours, NeighboursAreRecentCloseNearestAndNewestPendingKeyframes) {
    struct Setup {
        Map map;
        std::vector<std::pair<std::string, KeyFrame>> named;
        std::vector<KeyFrame> pending;
        const KeyFrame& add(const std::string& name, const KeyFrame& keyFrame) {
            named.emplace_back(name, keyFrame);
            return named.back().second;
        }
        void inMap(const std::string& name, const KeyFrame& keyFrame) {
            MapWriter(map).addKeyFrame(add(name, keyFrame));
        }
        void inPending(const std::string& name, const KeyFrame& keyFrame) { pending.push_back(add(name, keyFrame)); }
    };
    struct Case {
        const char* what;
        bool forMeasurements;  // the choice of the measurements of new points
        std::function<void(Setup&)> build;
        bool chosen;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"an empty map and no pending keyframe: nothing to look at", false, [](Setup&) {}, false, {}},
        {"the two newest map keyframes of the other camera that pass",
         false,
         [](Setup& s) {
             s.inMap("R0", sideways(0.2f));
             s.inMap("R1", sideways(0.4f));
             s.inMap("far", sideways(100.0f));
             s.inMap("R2", sideways(0.6f));
             s.inMap("R3", sideways(0.8f));
         },
         true,
         {"R2", "R3"}},
        {"only the newest 50 map keyframes are looked at",
         false,
         [](Setup& s) {
             s.inMap("old", sideways(0.5f));
             for (int i = 0; i < 50; ++i) {
                 s.inMap("far", sideways(100.0f + static_cast<float>(i)));
             }
         },
         true,
         {}},
        {"then the two sharpest of the own camera that are not recent",
         false,
         [](Setup& s) {
             s.inMap("A", sideways(0.3f, 0, 5.0f));
             s.inMap("B", sideways(0.5f, 0, 9.0f));
             s.inMap("C", sideways(0.7f, 0, 7.0f));
             s.inMap("D", sideways(0.9f, 0, 1.0f));
             s.inMap("E", sideways(1.1f, 0, 3.0f));
         },
         true,
         {"B", "C", "D", "E"}},
        // Distances: P1 0.2, P2a and P2b 0.4 (only P2a enters the order), M 0.6 (already a recent
        // neighbour, it still takes the third place, so U at 0.7 stays out), then the three
        // newest pending keyframes that pass at 0.8 (U does not).
        {"the three nearest pending keyframes, then the three newest",
         false,
         [](Setup& s) {
             s.inPending("P1", sideways(0.2f));
             s.inPending("P2a", sideways(0.4f));
             s.inPending("P2b", sideways(-0.4f));
             const KeyFrame m = sideways(0.6f);
             s.inMap("M", m);
             s.pending.push_back(m);
             s.inPending("U", test::bareKeyFrame(test::cameraAt(at(0, 0.7f, 0))));
             s.inPending("R", sideways(1.0f));
             s.inPending("T", sideways(1.3f));
             s.inPending("S", sideways(1.6f));
         },
         true,
         {"M", "P1", "P2a", "R", "S", "T"}},
        {"the newest pending walk skips keyframes that fail at 0.8 and counts only insertions",
         false,
         [](Setup& s) {
             s.inPending("A", sideways(2.0f));
             s.inPending("B", sideways(2.2f));
             s.inPending("C", sideways(2.4f));
             s.inPending("D", sideways(0.2f));
             s.inPending("far4", sideways(4.0f));
             s.inPending("E", sideways(0.4f));
         },
         true,
         {"A", "B", "C", "D", "E"}},
        // Sharpness: Q1 and Q2 5 (only Q1 enters the order), N1 to N4 next; the five newest
        // (N5 to N9) fill the newest walk before it reaches Q2.
        {"measurements: the five sharpest pending keyframes, then the five newest",
         true,
         [](Setup& s) {
             s.inPending("Q1", sideways(0.2f, 1, 5.0f));
             s.inPending("Q2", sideways(0.4f, 1, 5.0f));
             for (int i = 1; i <= 9; ++i) {
                 s.inPending("N" + std::to_string(i),
                             sideways(0.4f + 0.2f * static_cast<float>(i), 1, 5.0f - 0.5f * static_cast<float>(i)));
             }
         },
         true,
         {"N1", "N2", "N3", "N4", "N5", "N6", "N7", "N8", "N9", "Q1"}},
        // A sharpness that is not finite has no place in the order; the six newest fill the
        // newest walk before it reaches that keyframe.
        {"measurements: a pending keyframe without a finite sharpness is not ordered",
         true,
         [](Setup& s) {
             s.inPending("A1", sideways(0.2f, 1, 9.0f));
             s.inPending("nan", sideways(0.3f, 1, std::numeric_limits<float>::quiet_NaN()));
             for (int i = 2; i <= 4; ++i) {
                 s.inPending("A" + std::to_string(i), sideways(0.2f + 0.2f * static_cast<float>(i), 1,
                                                               10.0f - static_cast<float>(i)));
             }
             for (int i = 1; i <= 6; ++i) {
                 s.inPending("B" + std::to_string(i),
                             sideways(1.0f + 0.2f * static_cast<float>(i), 1, 1.0f - 0.1f * static_cast<float>(i)));
             }
         },
         true,
         {"A1", "A2", "A3", "A4", "B1", "B2", "B3", "B4", "B5", "B6"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Setup setup;
        c.build(setup);
        EPTrevalo mapper(setup.map, nullptr, true, 1);
        mapper.pendingKeyFrames = setup.pending;
        const std::vector<KeyFrame> current = {sideways(0.0f, 0)};
        if (!setup.pending.empty()) {
            // A current keyframe that is still pending is never its own neighbour.
            mapper.pendingKeyFrames.push_back(current[0]);
        }
        const EPTrevalo::NeighbourChoice& choice =
            c.forMeasurements ? EPTrevalo::kMeasurementNeighbours : EPTrevalo::kNewPointNeighbours;

        EXPECT_EQ(mapper.chooseNeighbours(current, 0, choice), c.chosen);
        EXPECT_EQ(namesOf(mapper.neighbours(), setup.named), c.expected);
        EXPECT_TRUE(std::is_sorted(mapper.neighbours().begin(), mapper.neighbours().end()));
    }
}

// ---------------------------------------------------------------------------------------------
// New points against neighbours

// Two current keyframes (cameras 0 and 1) see group X; the first also sees group Y with a map
// keyframe of its own camera and group Z with a pending keyframe of the other camera. The map
// keyframe sees X as well.
struct NeighbourScene {
    explicit NeighbourScene(int perGroup)
        : x(test::scenePoints(8, 600, at(-0.6f, 0, 4), 0.6f, 1.0f, 7)),
          y(test::scenePoints(perGroup, 700, at(0.1f, -0.3f, 4), 0.6f, 1.0f, 8)),
          z(test::scenePoints(perGroup, 800, at(0.4f, 0.4f, 4), 0.6f, 1.0f, 9)) {
        std::vector<ScenePoint> all = x;
        all.insert(all.end(), y.begin(), y.end());
        all.insert(all.end(), z.begin(), z.end());
        current = {test::keyFrameSeeing(test::cameraAt(at(0, 0, 0)), all),
                   test::keyFrameSeeing(test::cameraAt(at(0.5f, 0, 0)), x)};
        current[0]->frameId = 0;
        current[1]->frameId = 1;
        std::vector<ScenePoint> seenByOld = x;
        seenByOld.insert(seenByOld.end(), y.begin(), y.end());
        old = test::keyFrameSeeing(test::cameraAt(at(-0.5f, 0, 0)), seenByOld);
        old->frameId = 0;
        listWithObservation(map, old);
        pending = test::keyFrameSeeing(test::cameraAt(at(0.2f, -0.4f, 0)), z);
        pending->frameId = 1;
    }

    Map map;
    std::vector<ScenePoint> x;
    std::vector<ScenePoint> y;
    std::vector<ScenePoint> z;
    std::vector<KeyFrame> current;
    KeyFrame old;
    KeyFrame pending;
};

// The point of `points` nearest to `where`, and its squared distance.
std::pair<MapPoint, float> nearestPoint(const std::vector<MapPoint>& points, const Vec3& where) {
    std::pair<MapPoint, float> best{MapPoint(), 1e30f};
    for (const MapPoint& p : points) {
        const float d = TooN::norm_sq(p->worldPos - where);
        if (d < best.second) {
            best = {p, d};
        }
    }
    return best;
}

TEST(EPTrevaloNeighbours, NeighbourPointsTakeTheResponseOfTheirCamerasAndAvoidWhatTheFirstBranchMade) {
    NeighbourScene scene(8);
    EPTrevalo mapper(scene.map, nullptr, true, 1);
    mapper.pendingKeyFrames = {scene.pending};

    mapper.createNewPoints(scene.current, {});

    MapReader reader(scene.map);
    const Map& content = reader.get();
    // Points the search for further measurements then marked bad (Y and Z failed in the
    // neighbour that does not see them) stay in the map until the bad-point handling.
    std::vector<MapPoint> made;
    for (const MapPoint& p : reader.getPoints()) {
        if (p->worldPos[2] > 0.0f) {
            made.push_back(p);
        }
    }
    // One point per scene point: X only once, between the current keyframes.
    ASSERT_EQ(made.size(), scene.x.size() + scene.y.size() + scene.z.size());
    EXPECT_EQ(mapper.runPoints.size(), made.size());
    struct Group {
        const char* what;
        const std::vector<ScenePoint>& points;
        float response;
        KeyFrame partner;
    };
    const Group groups[] = {
        {"X, between the current keyframes", scene.x, -1.0f, scene.current[1]},
        {"Y, with the map keyframe of the same camera", scene.y, 0.0f, scene.old},
        {"Z, with the pending keyframe of the other camera", scene.z, -1.0f, scene.pending},
    };
    for (const Group& g : groups) {
        SCOPED_TRACE(g.what);
        for (const ScenePoint& s : g.points) {
            const auto [point, distance] = nearestPoint(made, s.position);
            ASSERT_LT(distance, 1e-4f);
            EXPECT_EQ(point->response, g.response);
            EXPECT_TRUE(content.hasMeasurement(point, scene.current[0]));
            EXPECT_TRUE(content.hasMeasurement(point, g.partner));
        }
    }
    // The pending keyframe received measurements: it is a map keyframe now, listed once.
    EXPECT_TRUE(mapper.pendingKeyFrames.empty());
    const std::vector<KeyFrame>& keyFrames = reader.getKeyFrames();
    for (const KeyFrame& k : {scene.pending, scene.old, scene.current[0], scene.current[1]}) {
        EXPECT_EQ(std::count_if(keyFrames.begin(), keyFrames.end(), [&k](const KeyFrame& l) { return sameData(k, l); }),
                  1);
    }
}

TEST(EPTrevaloNeighbours, ANeighbourBranchOfFewerThanSixPointsIsDropped) {
    struct Case {
        int perGroup;
        std::size_t fromNeighbours;
    };
    // Y and Z come from one source keyframe: one branch of 2 x perGroup points.
    const Case cases[] = {{2, 0}, {3, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.perGroup << " points per group");
        NeighbourScene scene(c.perGroup);
        EPTrevalo mapper(scene.map, nullptr, true, 1);
        mapper.pendingKeyFrames = {scene.pending};
        mapper.createNewPoints(scene.current, {});
        std::size_t made = 0;
        for (const MapPoint& p : MapReader(scene.map).getPoints()) {
            made += p->worldPos[2] > 0.0f ? 1u : 0u;
        }
        EXPECT_EQ(made, scene.x.size() + c.fromNeighbours);
        EXPECT_EQ(mapper.pendingKeyFrames.size(), c.fromNeighbours == 0 ? 1u : 0u);
    }
}

// ---------------------------------------------------------------------------------------------
// Measurements of new points

// A new point at X seen by the current keyframe (the origin, looking down +z) and possibly by
// further map keyframes; one pending neighbour to search.
struct FreshPointScene {
    FreshPointScene() : current(test::bareKeyFrame(test::cameraAt(at(0, 0, 0)))), point(test::pointAt(X)) {
        current->frameId = 0;
    }

    // The point's observations: the current keyframe first, then `others`, each with the
    // descriptor of its id; the current keyframe's measurement sits at `inCurrent`.
    void observe(const std::vector<std::pair<KeyFrame, int>>& others, const Vec2& inCurrent, int currentId = 1,
                 int length = 32) {
        MapWriter writer(map);
        writer.addKeyFrame(current);
        std::vector<Map::Observation> links;
        Measurement m = test::measurementAt(inCurrent, currentId);
        m.desc.resize(static_cast<std::size_t>(length));
        links.emplace_back(current, point, m);
        for (const auto& [keyFrame, id] : others) {
            writer.addKeyFrame(keyFrame);
            links.emplace_back(keyFrame, point, test::measurementAt(test::pixelOf(keyFrame.getCamFromWorld(), X), id));
        }
        writer.addPoints({point});
        writer.addMeasurements(links);
    }

    Vec3 X = at(0.1f, 0.05f, 3.0f);
    Map map;
    KeyFrame current;
    MapPoint point;
};

// The unit normal of the epipolar line in `b` of pixel x of `a`, and the line.
Vec3 epipolarLine(const EPTrevalo& mapper, const KeyFrame& a, const KeyFrame& b, const Vec2& x) {
    return mapper.calcFundamental(a, b).T() * TooN::makeVector(x[0], x[1], 1.0f);
}

TEST(EPTrevaloNeighbours, ANewPointIsMeasuredInANeighbourOnlyWhereItsDescriptorsAgreeOnAConsistentFeature) {
    struct Case {
        const char* what;
        std::function<void(FreshPointScene&, const EPTrevalo&, KeyFrame&)> build;
        int added;
        bool bad;
    };
    const auto neighbourAt = [](const TooN::SE3<float>& pose, std::vector<FeaturePlacement> features) {
        KeyFrame keyFrame = test::mapperKeyFrame(pose, features);
        keyFrame->frameId = 1;
        return keyFrame;
    };
    const TooN::SE3<float> beside = test::cameraAt(at(0.5f, 0, 0));
    // The feature `offset` pixels across the epipolar line from where the neighbour sees X.
    const auto offLine = [&](FreshPointScene& s, const EPTrevalo& mapper, float offset) {
        const KeyFrame probe = test::bareKeyFrame(beside);
        const Vec2 x = test::pixelOf(beside, s.X);
        const Vec3 line = epipolarLine(mapper, s.current, probe, test::pixelOf(s.current.getCamFromWorld(), s.X));
        const Vec2 normal = TooN::makeVector(line[0], line[1]) / std::sqrt(line[0] * line[0] + line[1] * line[1]);
        return x + offset * normal;
    };
    const Case cases[] = {
        {"one agreeing feature where the neighbour sees the point", [&](FreshPointScene& s, const EPTrevalo&,
                                                                        KeyFrame& n) {
             s.observe({}, test::pixelOf(s.current.getCamFromWorld(), s.X));
             n = neighbourAt(beside, {test::featureSeeing(beside, s.X, 1), test::featureSeeing(beside, at(-1, 0, 4), 2)});
         },
         1, false},
        {"4.9 pixels off the epipolar line", [&](FreshPointScene& s, const EPTrevalo& mapper, KeyFrame& n) {
             s.observe({}, test::pixelOf(s.current.getCamFromWorld(), s.X));
             const Vec2 x = offLine(s, mapper, 4.9f);
             n = neighbourAt(beside, {FeaturePlacement{x[0], x[1], 0, 0.0, test::descriptorOf(1)}});
         },
         1, false},
        {"6 pixels off the epipolar line: nothing, the counter untouched",
         [&](FreshPointScene& s, const EPTrevalo& mapper, KeyFrame& n) {
             s.observe({}, test::pixelOf(s.current.getCamFromWorld(), s.X));
             const Vec2 x = offLine(s, mapper, 6.0f);
             n = neighbourAt(beside, {FeaturePlacement{x[0], x[1], 0, 0.0, test::descriptorOf(1)}});
         },
         0, false},
        {"descriptors matching two features (A, A, B): disagreement fails",
         [&](FreshPointScene& s, const EPTrevalo&, KeyFrame& n) {
             s.observe({{test::bareKeyFrame(test::cameraAt(at(-0.4f, 0, 0))), 1},
                        {test::bareKeyFrame(test::cameraAt(at(-0.2f, 0.2f, 0))), 3}},
                       test::pixelOf(s.current.getCamFromWorld(), s.X));
             std::vector<FeaturePlacement> features;
             for (int i = 0; i < 12; ++i) {
                 features.push_back(test::featureSeeing(beside, at(-1.0f + 0.1f * static_cast<float>(i), 0.5f, 4), 50 + i));
             }
             features.push_back(test::featureSeeing(beside, s.X, 1));
             for (int i = 13; i < 40; ++i) {
                 features.push_back(test::featureSeeing(beside, at(-1.0f + 0.05f * static_cast<float>(i), -0.5f, 4), 50 + i));
             }
             features.push_back(test::featureSeeing(beside, at(0.4f, 0.3f, 4), 3));
             n = neighbourAt(beside, features);
         },
         0, true},
        {"no feature in the orientation window: the counter untouched",
         [&](FreshPointScene& s, const EPTrevalo&, KeyFrame& n) {
             s.observe({}, test::pixelOf(s.current.getCamFromWorld(), s.X));
             FeaturePlacement f = test::featureSeeing(beside, s.X, 1);
             f.angle = 90.0;
             n = neighbourAt(beside, {f});
         },
         0, false},
        {"no descriptor as long as the neighbour's: the point is skipped",
         [&](FreshPointScene& s, const EPTrevalo&, KeyFrame& n) {
             s.observe({}, test::pixelOf(s.current.getCamFromWorld(), s.X), 1, 16);
             n = neighbourAt(beside, {test::featureSeeing(beside, s.X, 1)});
         },
         0, false},
        {"no matching feature fails", [&](FreshPointScene& s, const EPTrevalo&, KeyFrame& n) {
             s.observe({}, test::pixelOf(s.current.getCamFromWorld(), s.X));
             n = neighbourAt(beside, {test::featureSeeing(beside, s.X, 2)});
         },
         0, true},
        {"rays more than 25 degrees apart fail", [&](FreshPointScene& s, const EPTrevalo&, KeyFrame& n) {
             s.observe({}, test::pixelOf(s.current.getCamFromWorld(), s.X));
             const TooN::SE3<float> wide = test::lookAt(at(2.0f, 0, 0), s.X);
             n = neighbourAt(wide, {test::featureSeeing(wide, s.X, 1)});
         },
         0, true},
        // The current keyframe sees a point 0.25 ahead; the neighbour 0.5 ahead of it has the
        // point behind it: the rays (14 degrees apart) meet behind the neighbour.
        {"a triangulation behind the neighbour fails", [&](FreshPointScene& s, const EPTrevalo&, KeyFrame& n) {
             s.observe({}, TooN::makeVector(380.0f, 240.0f));
             n = neighbourAt(test::cameraAt(at(0, 0, 0.5f)), {FeaturePlacement{260.0f, 240.0f, 0, 0.0, test::descriptorOf(1)}});
         },
         0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FreshPointScene scene;
        EPTrevalo mapper(scene.map, nullptr, true, 1);
        KeyFrame neighbour;
        c.build(scene, mapper, neighbour);
        mapper.pendingKeyFrames = {neighbour};

        EXPECT_EQ(mapper.findMeasurementsForNewPoints({scene.current}, {scene.point}), c.added);

        ASSERT_TRUE(std::any_of(mapper.neighbours().begin(), mapper.neighbours().end(),
                                [&neighbour](const KeyFrame& k) { return sameData(k, neighbour); }));
        EXPECT_EQ(scene.point->bad, c.bad);
        MapReader reader(scene.map);
        EXPECT_EQ(reader.get().hasMeasurement(scene.point, neighbour), c.added == 1);
        // A pending keyframe that received a measurement enters the map and leaves the list.
        EXPECT_EQ(reader.get().hasKeyFrame(neighbour), c.added == 1);
        EXPECT_EQ(mapper.pendingKeyFrames.size(), c.added == 1 ? 0u : 1u);
        if (c.added == 1) {
            const Measurement& m = reader.get().getMeasurement(scene.point, neighbour);
            EXPECT_EQ(m.desc, test::descriptorOf(1));
            EXPECT_EQ(TooN::norm_sq(m.rootPos - neighbour->interestPoints[0].coordsPixel), 0.0f);
        }
    }
}

// Two neighbours, one that fails (no matching feature) and one that measures, in both identity
// orders: the point ends good either way.
TEST(EPTrevaloNeighbours, APointThatFailedInOneNeighbourAndSucceededInAnotherStaysGood) {
    for (const bool failingFirst : {true, false}) {
        SCOPED_TRACE(failingFirst ? "failing neighbour first" : "failing neighbour second");
        FreshPointScene scene;
        scene.observe({}, test::pixelOf(scene.current.getCamFromWorld(), scene.X));
        const TooN::SE3<float> left = test::cameraAt(at(-0.5f, 0, 0));
        const TooN::SE3<float> right = test::cameraAt(at(0.5f, 0, 0));
        const KeyFrame failing = test::mapperKeyFrame(left, {test::featureSeeing(left, scene.X, 2)});
        const KeyFrame measuring = test::mapperKeyFrame(right, {test::featureSeeing(right, scene.X, 1)});
        // Two handles in identity order take the contents of the two neighbours.
        std::vector<KeyFrame> ordered = {KeyFrame(), KeyFrame()};
        std::sort(ordered.begin(), ordered.end());
        *ordered[failingFirst ? 0 : 1] = *failing;
        *ordered[failingFirst ? 1 : 0] = *measuring;
        EPTrevalo mapper(scene.map, nullptr, true, 1);
        mapper.pendingKeyFrames = ordered;

        EXPECT_EQ(mapper.findMeasurementsForNewPoints({scene.current}, {scene.point}), 1);

        ASSERT_EQ(mapper.neighbours().size(), 2u);
        EXPECT_FALSE(scene.point->bad);
        EXPECT_TRUE(MapReader(scene.map).get().hasMeasurement(scene.point, ordered[failingFirst ? 1 : 0]));
    }
}

TEST(EPTrevaloNeighbours, ANeighbourOfTwoCurrentKeyframesMeasuresEachPointOnce) {
    FreshPointScene scene;
    const KeyFrame second = test::bareKeyFrame(test::cameraAt(at(0.3f, 0, 0)));
    second->frameId = 1;
    scene.observe({{second, 1}}, test::pixelOf(scene.current.getCamFromWorld(), scene.X));
    const TooN::SE3<float> pose = test::cameraAt(at(0.6f, 0.2f, 0));
    const KeyFrame neighbour = test::mapperKeyFrame(pose, {test::featureSeeing(pose, scene.X, 1)});
    EPTrevalo mapper(scene.map, nullptr, true, 1);
    mapper.pendingKeyFrames = {neighbour};

    EXPECT_EQ(mapper.findMeasurementsForNewPoints({scene.current, second}, {scene.point}), 1);

    MapReader reader(scene.map);
    EXPECT_EQ(reader.get().getMeasurements(scene.point).size(), 3u);
    EXPECT_TRUE(reader.get().hasMeasurement(scene.point, neighbour));
    const std::vector<KeyFrame>& keyFrames = reader.getKeyFrames();
    EXPECT_EQ(std::count_if(keyFrames.begin(), keyFrames.end(),
                            [&neighbour](const KeyFrame& k) { return sameData(k, neighbour); }),
              1);
}

TEST(EPTrevaloNeighbours, WithoutNewPointsNothingIsSearchedOrChosen) {
    FreshPointScene scene;
    scene.observe({}, test::pixelOf(scene.current.getCamFromWorld(), scene.X));
    const KeyFrame neighbour = sideways(0.5f);
    EPTrevalo mapper(scene.map, nullptr, true, 1);
    mapper.pendingKeyFrames = {neighbour};
    const std::vector<KeyFrame> current = {scene.current};
    ASSERT_TRUE(mapper.chooseNeighbours(current, 0, EPTrevalo::kNewPointNeighbours));
    const std::vector<KeyFrame> before = mapper.neighbours();
    ASSERT_EQ(before.size(), 1u);
    // A choice now would find nothing.
    mapper.pendingKeyFrames.clear();

    EXPECT_EQ(mapper.findMeasurementsForNewPoints(current, {}), 0);

    ASSERT_EQ(mapper.neighbours().size(), 1u);
    EXPECT_TRUE(sameData(mapper.neighbours()[0], before[0]));
    EXPECT_FALSE(scene.point->bad);
}

// A keyframe the map lists without observations (one of the newest kept per camera) that
// receives a measurement is not listed a second time.
TEST(EPTrevaloNeighbours, AListedKeyframeWithoutObservationsIsNotListedAgainWhenItIsMeasured) {
    FreshPointScene scene;
    scene.observe({}, test::pixelOf(scene.current.getCamFromWorld(), scene.X));
    const TooN::SE3<float> pose = test::cameraAt(at(0.5f, 0, 0));
    const KeyFrame listed = test::mapperKeyFrame(pose, {test::featureSeeing(pose, scene.X, 1)});
    MapWriter(scene.map).addKeyFrame(listed);
    EPTrevalo mapper(scene.map, nullptr, true, 1);

    EXPECT_EQ(mapper.findMeasurementsForNewPoints({scene.current}, {scene.point}), 1);

    MapReader reader(scene.map);
    EXPECT_TRUE(reader.get().hasMeasurement(scene.point, listed));
    EXPECT_EQ(reader.getKeyFrames().size(), 2u);
}

}  // namespace
}  // namespace keldra
