/*
 * Tests how a Map keeps its measurement links, covisibility counts, point and keyframe lists and
 * index consistent through edits, through its sanityCheck repair, and through whole-map copy,
 * reset, coordinate switch, transform and scale. Most tests start from a fresh ThreeKeyFrames
 * scene, whose counts the assertions pin down: k1 and k2 share two points, each other pair shares
 * one, p1 is seen by all three keyframes and p3 only by k3. Failures recorded with addFailure stay
 * pending until a removeBadPoints or removeKeyFrame call drops them. Each test reads the outcome
 * back through the map's getters, its counters and its covisibility graph.
 */
#include "engine/map/Map.h"
#include "engine/map/SDTrackingPoint.h"
#include "engine/map/TFModel.h"
#include "tests/engine/support/MapScene.h"

#include <gtest/gtest.h>

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

namespace keldra {
namespace {

using test::InspectedMap;
using test::payloadsOf;
using test::pointAt;
using test::sees;
using test::ThreeKeyFrames;

// Matches by equivalence under operator<, so a point counts as listed when neither handle orders
// before the other. This checks the point list on its own, apart from the hasMapPoint index
// lookup.
bool isListed(const Map& map, const MapPoint& point) {
    const std::vector<MapPoint>& points = map.getPoints();
    return std::any_of(points.begin(), points.end(), [&point](const MapPoint& p) { return !(p < point) && !(point < p); });
}

// Ascending getIndex order; used to see that removeBadPoints sorted the vector it was handed.
bool orderedByIndex(const std::vector<MapPoint>& points) {
    return std::is_sorted(points.begin(), points.end(),
                          [](const MapPoint& a, const MapPoint& b) { return a.getIndex() < b.getIndex(); });
}

// Each test gets its own map, k1 to k3 and p1 to p4, so edits in one test never reach another.
class MapGraph : public ::testing::Test, public ThreeKeyFrames {};

// The starting pair counts: k1 and k2 share two points (p1 and p2), and every other pair shares
// one.
TEST_F(MapGraph, CountsEachSharedPointOnceAndReAddingChangesNothing) {
    EXPECT_EQ(map.shared(k1, k2), 2);
    EXPECT_EQ(map.shared(k1, k3), 1);
    EXPECT_EQ(map.shared(k2, k3), 1);
    const auto graph = map.covisibilityGraph.graph();

    Measurement moved;
    moved.level = 2;
    // Re-adding three existing links with level 2 must leave the pair counts exactly as they were,
    // while each link takes the new measurement.
    map.addMeasurements({{k1, p1, moved}, {k2, p2, moved}, {k3, p3, moved}});
    EXPECT_EQ(map.covisibilityGraph.graph(), graph);
    EXPECT_EQ(map.getMeasurement(p1, k1).level, 2) << "a re-added link takes the new measurement";
}

TEST_F(MapGraph, RemovingLinksUncountsThemAndSkipsAbsentOnes) {
    const std::int32_t before = map.getUpdateCounter();
    // {k2, p1} is named twice. Its first removal lowers k1-k2 from 2 to 1 and k2-k3 from 1 to 0,
    // and the duplicate is skipped. The whole call raises the update counter by exactly one.
    map.removeMeasurements({{k2, p1}, {k3, p2}, {k2, p1}});
    EXPECT_EQ(map.shared(k1, k2), 1);
    EXPECT_EQ(map.shared(k2, k3), 0);
    EXPECT_EQ(map.shared(k1, k3), 1);
    EXPECT_FALSE(map.hasMeasurement(p1, k2));
    EXPECT_EQ(map.getUpdateCounter(), before + 1);
    // A removed link is no longer there to read, so asking for its measurement throws
    // std::out_of_range rather than returning a default.
    EXPECT_THROW(map.getMeasurement(p1, k2), std::out_of_range);
}

TEST_F(MapGraph, LinksOfAPointWithoutPayloadAreNotMade) {
    // A handle without a payload is ignored by both addMeasurements and addPoints, so the counts
    // stay at four points and three links on k1.
    const MapPoint empty(nullptr);
    map.addMeasurements(sees(k1, {empty}));
    map.addPoints({empty});
    EXPECT_EQ(map.getPoints().size(), 4u);
    EXPECT_EQ(map.getMeasurements(k1).size(), 3u);
}

TEST_F(MapGraph, RemovingAKeyFrameTakesThePointsOnlyItSaw) {
    // With minimum 1, a point left with fewer observers than that is marked bad and taken off both
    // the list and the index. p3 had only k3, while p1 keeps two of its three observers.
    map.removeKeyFrame(k3, 1);
    EXPECT_TRUE(p3->bad);
    EXPECT_FALSE(isListed(map, p3));
    EXPECT_FALSE(map.hasMapPoint(p3));
    EXPECT_FALSE(p1->bad) << "p1 has three observers";
    EXPECT_TRUE(isListed(map, p1));
    EXPECT_EQ(map.getMeasurements(p1).size(), 2u);
    EXPECT_FALSE(map.hasKeyFrame(k3));
    EXPECT_EQ(payloadsOf(map.getKeyFrames()), payloadsOf(std::vector<KeyFrame>{k1, k2}));
    EXPECT_EQ(map.getKeyFrameCount(), 2);
    // Only one keyframe pair is left in the graph, because k3's pairs with k1 and k2 go with it.
    EXPECT_EQ(map.covisibilityGraph.graph().size(), 1u) << "only k1 and k2 stay paired";
    EXPECT_EQ(map.shared(k1, k2), 2);
}

TEST_F(MapGraph, RemovingAKeyFrameWithMinimumZeroKeepsEveryPoint) {
    // With minimum 0 no point falls below the threshold, so p3 stays listed and indexed even
    // though it lost its only observer.
    map.removeKeyFrame(k3, 0);
    EXPECT_FALSE(p3->bad);
    EXPECT_TRUE(isListed(map, p3));
    EXPECT_EQ(map.getPoints().size(), 4u);
    EXPECT_TRUE(map.hasMapPoint(p3)) << "its emptied entry stays";
}

TEST_F(MapGraph, AKeyFrameWithoutLinksGoesAndTheFailuresWithIt) {
    // lone has no links at all. The k1-p2 failure is recorded twice and must still be dropped only
    // once: k1-k2 falls from 2 to 1, which shows p2 was the second point those two shared.
    const KeyFrame lone;
    map.addKeyFrame(lone);
    map.addFailure(k1, p2);
    map.addFailure(k1, p2);
    map.addFailure(lone, p1);
    map.raiseBadPointFlag();
    map.removeKeyFrame(lone, 1);
    EXPECT_EQ(map.getKeyFrames().size(), 3u);
    EXPECT_EQ(map.getKeyFrameCount(), 3);
    EXPECT_FALSE(map.hasMeasurement(p2, k1)) << "the recorded failure of another keyframe is dropped too";
    EXPECT_EQ(map.shared(k1, k2), 1);
    EXPECT_FALSE(map.hasBadPoints());

    // A keyframe the map does not list changes no count.
    map.removeKeyFrame(KeyFrame(), 1);
    EXPECT_EQ(map.getKeyFrameCount(), 3);
}

TEST_F(MapGraph, AnEmptyBadListStillDropsAndUncountsFailedLinks) {
    // p1's links to k1 and k2 fail, so every pair that shared p1 loses one: k1-k2 goes from 2 to
    // 1, and k1-k3 and k2-k3 go from 1 to 0. The k3-p4 failure names no link and changes nothing.
    map.addFailure(k1, p1);
    map.addFailure(k2, p1);
    map.addFailure(k3, p4);  // never linked
    map.raiseBadPointFlag();
    std::vector<MapPoint> none;
    map.removeBadPoints(none);
    EXPECT_EQ(map.shared(k1, k2), 1);
    EXPECT_EQ(map.shared(k1, k3), 0);
    EXPECT_EQ(map.shared(k2, k3), 0);
    EXPECT_EQ(map.getMeasurements(p1).size(), 1u);
    EXPECT_FALSE(map.hasBadPoints());
    EXPECT_EQ(map.getPoints().size(), 4u) << "failed links take no point";

    // Cleared: a second pass changes nothing.
    const auto graph = map.covisibilityGraph.graph();
    // The failures were cleared by the first call, so a second call with an empty list must find
    // nothing left to drop.
    map.removeBadPoints(none);
    EXPECT_EQ(map.covisibilityGraph.graph(), graph);
}

TEST_F(MapGraph, BadPointsAreFoundByPayloadAndAbsentOnesSkipped) {
    // A tracking point's handle of p2 has an index of its own, larger than every listed one.
    const SDTrackingPoint tracked(p2);
    // The new handle shares p2's payload but not its index, so this shows that removeBadPoints
    // matches by payload, not by index.
    const MapPoint p2Again = tracked.createAssociatedMapPoint();
    ASSERT_NE(p2Again.getIndex(), p2.getIndex());
    const MapPoint absent = pointAt(5, 5, 5);
    // The list mixes a listed point, an unlisted one, a second handle of p2 and a null handle.
    // Only p2 and p4 go, and k1 is left with a single link.
    std::vector<MapPoint> bad{p4, absent, p2Again, MapPoint(nullptr)};
    map.removeBadPoints(bad);

    EXPECT_EQ(payloadsOf(map.getPoints()), payloadsOf(std::vector<MapPoint>{p1, p3}));
    EXPECT_FALSE(map.hasMapPoint(p2));
    EXPECT_FALSE(map.hasMapPoint(p4));
    EXPECT_EQ(map.getMeasurements(k1).size(), 1u);
    EXPECT_EQ(map.shared(k1, k2), 1);
    EXPECT_EQ(map.shared(k1, k3), 1);
    EXPECT_TRUE(orderedByIndex(bad)) << "the argument is sorted in place";
}

TEST_F(MapGraph, APointWithoutObservationsGoesWithoutAThrow) {
    // A listed point with no entry in the observation index must still be removable; removing it
    // brings the list back to the scene's four points.
    const MapPoint unseen = pointAt(2, 2, 2);
    map.addPoints({unseen});
    std::vector<MapPoint> bad{unseen};
    EXPECT_NO_THROW(map.removeBadPoints(bad));
    EXPECT_FALSE(isListed(map, unseen));
    EXPECT_EQ(map.getPoints().size(), 4u);
}

TEST(MapPoints, TheListEndsOrderedByIndex) {
    Map map;
    // Six default points are added out of order. After one is removed the list must follow made's
    // order, which is the order of their indices.
    std::vector<MapPoint> made(6);
    map.addPoints({made[5], made[2], made[4], made[0], made[3], made[1]});
    std::vector<MapPoint> bad{made[3]};
    map.removeBadPoints(bad);
    EXPECT_EQ(payloadsOf(map.getPoints()), payloadsOf(std::vector<MapPoint>{made[0], made[1], made[2], made[4], made[5]}));
}

// ---------------------------------------------------------------------------------------------
// Repair after reading

TEST(MapSanityCheck, AnEmptyIndexEmptiesTheMap) {
    // Keyframes and points without any links leave the index empty, and sanityCheck then drops
    // everything, including the forest's images. The median depth starts negative, so the check
    // computes it again, which gives 0 for an empty map.
    InspectedMap map;
    map.addKeyFrame(KeyFrame());
    map.addKeyFrame(KeyFrame());
    map.addPoints({pointAt(0, 0, 1), pointAt(0, 0, 2)});
    map.sanityCheck();
    EXPECT_TRUE(map.getKeyFrames().empty());
    EXPECT_TRUE(map.getPoints().empty());
    EXPECT_EQ(map.getKeyFrameCount(), 0);
    EXPECT_EQ(map.forest.imageCount(), 0u);
    EXPECT_EQ(map.getMapScale().medianDepth, 0.0) << "computed, as it was negative";
}

class MapSanityCheckOfThree : public ::testing::Test, public ThreeKeyFrames {};

TEST_F(MapSanityCheckOfThree, AnEmptiedGraphComesBackWithEqualCounts) {
    const auto graph = map.covisibilityGraph.graph();
    // The graph is emptied and k2 is listed a second time. sanityCheck must rebuild the graph from
    // the index with the original counts, so the duplicate does not count its links twice.
    map.covisibilityGraph.resetGraph();
    // A keyframe listed twice counts its links once.
    map.getKeyFrames().push_back(k2);
    map.sanityCheck();
    EXPECT_EQ(map.covisibilityGraph.graph(), graph);
}

TEST_F(MapSanityCheckOfThree, DropsUnobservedKeyFramesAndBadOrUnobservedPoints) {
    // A keyframe without links, a point without observations, a null handle and a point flagged
    // bad are all removed. Dropping p2 also lowers k1-k2 from 2 to 1, and sanityCheck leaves
    // random-forest use switched on.
    const KeyFrame unseen;
    map.addKeyFrame(unseen);
    const MapPoint floating = pointAt(9, 9, 9);
    map.addPoints({floating});
    map.getPoints().push_back(MapPoint(nullptr));
    p2->bad = true;
    map.sanityCheck();

    EXPECT_EQ(payloadsOf(map.getKeyFrames()), payloadsOf(std::vector<KeyFrame>{k1, k2, k3}));
    EXPECT_EQ(map.getKeyFrameCount(), 3);
    EXPECT_EQ(payloadsOf(map.getPoints()), payloadsOf(std::vector<MapPoint>{p1, p3, p4}));
    EXPECT_FALSE(map.hasMapPoint(p2)) << "a bad point leaves the index";
    EXPECT_EQ(map.shared(k1, k2), 1) << "and the graph";
    EXPECT_TRUE(map.getUseRandomForest());
}

TEST_F(MapSanityCheckOfThree, BuildsAForestOfSixteenTreesWithOneEntryPerPoint) {
    // Each point gets 32 descriptor bytes filled with its own index, so the forest's entries
    // differ from one another.
    for (const MapPoint& point : map.getPoints()) {
        point->descriptor.assign(32, static_cast<unsigned char>(point.getIndex()));
    }
    map.sanityCheck();
    // With no usable forest, sanityCheck builds one with kCheckedTrees trees and one image per
    // listed point.
    EXPECT_EQ(map.forest.treeCount(), Map::kCheckedTrees);
    EXPECT_EQ(map.forest.imageCount(), 4u);

    // A forest over exactly the points stays.
    map.buildRandomForest(map.getPoints(), Map::kMapperTrees, -1);
    map.sanityCheck();
    EXPECT_EQ(map.forest.treeCount(), Map::kMapperTrees);

    // One over other points does not.
    map.buildRandomForest({p1, p2}, Map::kMapperTrees, -1);
    map.sanityCheck();
    EXPECT_EQ(map.forest.treeCount(), Map::kCheckedTrees);
    EXPECT_EQ(map.forest.imageCount(), 4u);
}

// ---------------------------------------------------------------------------------------------
// Whole-map operations

TEST(MapWholeMap, CopySharesPayloadsAndModelsButNotFailures) {
    ThreeKeyFrames scene;
    Map& source = scene.map;
    auto edges = std::make_shared<test::RecordingEdgeModel>();
    source.setEdgeModel(edges);
    source.setTFModel(std::make_shared<TFModel>());
    source.setName("hall");
    // The failure is recorded on the source only, so the copy can show whether failures are
    // carried across.
    source.addFailure(scene.k1, scene.p1);
    source.updateMapScale();

    test::InspectedMap copy;
    // The copy shares payloads and the model pointers themselves, and carries over the name, the
    // pair counts, the keyframe count and the map scale.
    copy.copyFrom(source);
    EXPECT_EQ(copy.getName(), "hall");
    EXPECT_EQ(payloadsOf(copy.getKeyFrames()), payloadsOf(source.getKeyFrames()));
    EXPECT_EQ(payloadsOf(copy.getPoints()), payloadsOf(source.getPoints()));
    EXPECT_EQ(copy.getEdgeModel(), source.getEdgeModel());
    EXPECT_EQ(copy.getTFModel(), source.getTFModel());
    EXPECT_EQ(copy.shared(scene.k1, scene.k2), 2);
    EXPECT_EQ(copy.getKeyFrameCount(), 3);
    EXPECT_EQ(copy.getMapScale().medianDepth, source.getMapScale().medianDepth);

    // The copy's failures are its own: removing bad points there keeps the link.
    std::vector<MapPoint> none;
    copy.removeBadPoints(none);
    EXPECT_TRUE(copy.hasMeasurement(scene.p1, scene.k1));

    // The counter follows the first keyframe: a map of other keyframes gets another one.
    ThreeKeyFrames other;
    Map otherCopy;
    otherCopy.copyFrom(other.map);
    Map sameCopy;
    sameCopy.copyFrom(source);
    EXPECT_NE(otherCopy.getUpdateCounter(), sameCopy.getUpdateCounter());

    const std::int32_t counter = copy.getUpdateCounter();
    // Copying a map onto itself must leave its counter and its four points unchanged.
    copy.copyFrom(copy);
    EXPECT_EQ(copy.getUpdateCounter(), counter);
    EXPECT_EQ(copy.getPoints().size(), 4u);
}

TEST(MapWholeMap, ResetEmptiesAllButVersionAndFlags) {
    ThreeKeyFrames scene;
    Map& map = scene.map;
    map.setEdgeModel(std::make_shared<test::RecordingEdgeModel>());
    map.setTFModel(std::make_shared<TFModel>());
    map.setName("hall");
    map.setGood(true);
    map.setMapVersion(70);
    map.setUseUnifiedCoordSystem(true);
    map.setThumbnail({1, 2, 3});
    map.setPhysicalSize(0.5);
    map.updateMapScale();
    // reset clears the lists, the models, the name, the good flag and the thumbnail, and sets the
    // physical size and the median depth back to -1. The map version and the unified-coordinate
    // flag survive it.
    map.reset();
    EXPECT_TRUE(map.getKeyFrames().empty());
    EXPECT_TRUE(map.getPoints().empty());
    EXPECT_FALSE(map.hasKeyFrame(scene.k1));
    EXPECT_EQ(map.getEdgeModel(), nullptr);
    EXPECT_EQ(map.getTFModel(), nullptr);
    EXPECT_EQ(map.getName(), "");
    EXPECT_FALSE(map.isGood());
    EXPECT_TRUE(map.getThumbnail().empty());
    EXPECT_EQ(map.getPhysicalSize(), -1.0);
    EXPECT_EQ(map.getMapScale().medianDepth, -1.0);
    EXPECT_EQ(map.getKeyFrameCount(), 0);
    EXPECT_EQ(map.getUpdateCounter(), 0);
    EXPECT_EQ(map.getMapVersion(), 70);
    EXPECT_TRUE(map.getUseUnifiedCoordSystem());
}

// A default map is not good, has version 80 and physical size -1, and its index does not hold a
// default point handle.
TEST(MapWholeMap, ANewMapIsEmptyAndNotGood) {
    const Map map;
    EXPECT_FALSE(map.isGood());
    EXPECT_EQ(map.getMapVersion(), 80);
    EXPECT_FALSE(map.getUseUnifiedCoordSystem());
    EXPECT_EQ(map.getPhysicalSize(), -1.0);
    EXPECT_FALSE(map.hasMapPoint(MapPoint()));
}

TEST(MapWholeMap, SwitchingTheCoordinateSystemTwiceRestoresEverything) {
    ThreeKeyFrames scene;
    Map& map = scene.map;
    auto edges = std::make_shared<test::RecordingEdgeModel>();
    map.setEdgeModel(edges);
    const MapPoint moved = pointAt(1, 2, 3);
    moved->normal = TooN::makeVector(0.0f, 0.0f, 1.0f);
    map.addPoints({moved});
    // k2 gets a pose other than the identity, so checking its camera centre after the switch is
    // not trivial.
    scene.k2.setCamFromWorld(TooN::SE3<float>(TooN::makeVector(0.1f, -0.2f, 0.3f, 0.4f, 0.5f, -0.6f)));
    const TooN::Vector<3, float> centre = scene.k2.getCamFromWorld().inverse().get_translation();
    const std::int32_t counter = map.getUpdateCounter();

    // The switch maps (x, y, z) to (-x, z, y): the point (1, 2, 3) goes to (-1, 3, 2) and the
    // normal (0, 0, 1) goes to (0, 1, 0). The edge model receives the same transform once, and the
    // update counter rises by one.
    map.switchCoordinateSystem();
    EXPECT_EQ(moved.getWorldPos(), TooN::makeVector(-1.0f, 3.0f, 2.0f));
    EXPECT_EQ(moved.getNormalVector(), TooN::makeVector(0.0f, 1.0f, 0.0f));
    EXPECT_TRUE(map.getUseUnifiedCoordSystem());
    EXPECT_EQ(map.getUpdateCounter(), counter + 1);
    ASSERT_EQ(edges->transforms.size(), 1u);
    EXPECT_EQ(edges->transforms[0] * TooN::makeVector(1.0f, 2.0f, 3.0f), TooN::makeVector(-1.0f, 3.0f, 2.0f));
    // The keyframe still sees the moved world as before: its centre moved with the points.
    const TooN::Vector<3, float> newCentre = scene.k2.getCamFromWorld().inverse().get_translation();
    // The camera centre goes through the same mapping: x changes sign while y and z swap.
    EXPECT_NEAR(newCentre[0], -centre[0], 1e-5f);
    EXPECT_NEAR(newCentre[1], centre[2], 1e-5f);
    EXPECT_NEAR(newCentre[2], centre[1], 1e-5f);
    EXPECT_EQ(map.getMapScale().xMin, -1.0) << "extents recomputed";

    // The mapping is its own inverse, so a second switch restores the positions, the flag and k2's
    // centre.
    map.switchCoordinateSystem();
    EXPECT_EQ(moved.getWorldPos(), TooN::makeVector(1.0f, 2.0f, 3.0f));
    EXPECT_FALSE(map.getUseUnifiedCoordSystem());
    const TooN::Vector<3, float> back = scene.k2.getCamFromWorld().inverse().get_translation();
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(back[i], centre[i], 1e-5f);
    }
}

TEST(MapWholeMap, TransformAndScaleMoveEverythingAndTheEdgeModel) {
    ThreeKeyFrames scene;
    Map& map = scene.map;
    auto edges = std::make_shared<test::RecordingEdgeModel>();
    map.setEdgeModel(edges);
    // A pure translation of +1 along z, with the identity rotation.
    const TooN::SE3<float> shift(TooN::SO3<float>(), TooN::makeVector(0.0f, 0.0f, 1.0f));
    const std::int32_t counter = map.getUpdateCounter();

    // p4 moves from (1, 1, 4) to (1, 1, 5). Each keyframe's camFromWorld gains a translation of -1
    // in z so that it sees the points as before, and zMax follows to 5.
    map.applyGlobalTransformationToMap(shift);
    EXPECT_EQ(scene.p4.getWorldPos(), TooN::makeVector(1.0f, 1.0f, 5.0f));
    // Every keyframe sits at the origin looking along z: the points are one further away.
    EXPECT_EQ(scene.k1.getCamFromWorld().get_translation(), TooN::makeVector(0.0f, 0.0f, -1.0f));
    EXPECT_EQ(map.getMapScale().zMax, 5.0);
    ASSERT_EQ(edges->transforms.size(), 1u);

    // Scaling by 2 doubles both point positions and camera translations: (1, 1, 5) becomes (2, 2,
    // 10) and -1 becomes -2. The edge model records the scale, and across the two calls the
    // counter rises by two.
    map.applyGlobalScaleToMap(2.0);
    EXPECT_EQ(scene.p4.getWorldPos(), TooN::makeVector(2.0f, 2.0f, 10.0f));
    EXPECT_EQ(scene.k1.getCamFromWorld().get_translation(), TooN::makeVector(0.0f, 0.0f, -2.0f));
    EXPECT_EQ(map.getMapScale().zMax, 10.0);
    EXPECT_EQ(edges->scales, std::vector<double>{2.0});
    EXPECT_EQ(map.getUpdateCounter(), counter + 2);
}

}  // namespace
}  // namespace keldra
