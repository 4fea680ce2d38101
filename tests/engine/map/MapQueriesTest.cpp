/*
 * Checks what Map computes from its points and keyframes: extent and depth statistics and their
 * 3-sigma clipping, closest and co-visible keyframe rankings, point normals and the content
 * summary. It also checks the random forest built over point descriptors and searched by
 * matchAgainstMapPoints, and the mesh rendering data taken from an edge model. The last tests run
 * many Map::Reader holders at once and a Map::Writer alongside a reader. Scenes come from test
 * support helpers: pointAt, sees and ThreeKeyFrames. The forest tests seed OXRandGen or bind a
 * RandomStream so that two builds can be compared.
 */
#include "engine/foundation/FeaturePoint.h"
#include "engine/foundation/OXRandGen.h"
#include "engine/foundation/RandomStream.h"
#include "engine/map/Map.h"
#include "tests/engine/support/MapScene.h"
#include "tests/engine/support/MeshBuilder.h"
#include "tests/support/RunOnOwnThread.h"

#include <gtest/gtest.h>

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace keldra {
namespace {

using test::InspectedMap;
using test::payloadsOf;
using test::pointAt;
using test::sees;
using test::ThreeKeyFrames;

using Vector3 = TooN::Vector<3, float>;

// Camera-from-world pose from a rotation matrix and a translation.
TooN::SE3<float> poseOf(const TooN::Matrix<3, 3, float>& rotation, const Vector3& translation) {
    return TooN::SE3<float>(TooN::SO3<float>(rotation), translation);
}

TooN::SE3<float> translated(float x, float y, float z) {
    return TooN::SE3<float>(TooN::SO3<float>(), TooN::makeVector(x, y, z));
}

// A half turn about y: the camera looks along -z.
TooN::Matrix<3, 3, float> facingBack() {
    // diag(-1, 1, -1) keeps y and flips x and z.
    TooN::Matrix<3, 3, float> r = TooN::Zeros;
    r[0][0] = -1.0f;
    r[1][1] = 1.0f;
    r[2][2] = -1.0f;
    return r;
}

// ---------------------------------------------------------------------------------------------
// Statistics

TEST(MapStatistics, ExtentsOfTheGoodPointsOnly) {
    Map map;
    const MapPoint outlier = pointAt(100, 100, 100);
    outlier->bad = true;
    // The bad point is left out of every extent; the repeated point (0, 2, -1) counts twice.
    map.addPoints({pointAt(0, 2, -1), pointAt(1, 2, -1), outlier, pointAt(0, 2, -1)});
    const MapScales scales = map.calculateMapScale();
    EXPECT_EQ(scales.xMin, 0.0);
    EXPECT_EQ(scales.xMax, 1.0);
    // Good x values are 0, 1 and 0, so the mean is 1/3. The sigma divides by n: sqrt((1/9 + 4/9 +
    // 1/9) / 3) = sqrt(2) / 3.
    EXPECT_DOUBLE_EQ(scales.xAvg, 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(scales.xSigma, std::sqrt(2.0) / 3.0);
    EXPECT_EQ(scales.yAvg, 2.0);
    EXPECT_EQ(scales.ySigma, 0.0);
    EXPECT_EQ(scales.zMax, -1.0);
    // With no keyframe there is no depth to average.
    EXPECT_EQ(scales.medianDepth, 0.0) << "no keyframe";
}

TEST(MapStatistics, MeanDepthOfEveryObservationOfAListedKeyFrame) {
    Map map;
    const MapPoint p1 = pointAt(-1, 0, 1);
    const MapPoint p2 = pointAt(0, 0, 2);
    const MapPoint p3 = pointAt(0, 0, 3);
    p3->bad = true;  // its observations count all the same
    map.addPoints({p1, p2, p3});
    const KeyFrame atOrigin;
    const KeyFrame behind;
    behind.setCamFromWorld(translated(0, 0, 2));
    // A quarter turn about y: depth is 10 - x.
    TooN::Matrix<3, 3, float> turned = TooN::Zeros;
    turned[0][2] = 1.0f;
    turned[1][1] = 1.0f;
    turned[2][0] = -1.0f;
    const KeyFrame sideways;
    sideways.setCamFromWorld(poseOf(turned, TooN::makeVector(0.0f, 0.0f, 10.0f)));
    const KeyFrame unlisted;
    // Not added to the map, so its observations of p1 and p2 add nothing.
    unlisted.setCamFromWorld(translated(0, 0, 1000));
    for (const KeyFrame& keyFrame : {atOrigin, behind, sideways}) {
        map.addKeyFrame(keyFrame);
    }
    map.addMeasurements(sees(atOrigin, {p1, p2, p3}));
    map.addMeasurements(sees(behind, {p1, p2, p3}));
    map.addMeasurements(sees(sideways, {p1}));
    map.addMeasurements(sees(unlisted, {p1, p2}));
    // depths 1 + 2 + 3, 3 + 4 + 5, 11
    EXPECT_DOUBLE_EQ(map.calculateMapScale().medianDepth, 29.0 / 7.0);
}

TEST(MapStatistics, NoGoodPointAndAlikePointsGiveNumbers) {
    Map map;
    // An empty map gives zeros rather than a division by zero.
    EXPECT_EQ(map.calculateMapScale().xAvg, 0.0);
    const MapPoint bad = pointAt(1, 1, 1);
    bad->bad = true;
    map.addPoints({bad});
    const MapScales none = map.calculateMapScale();
    for (const double value : {none.xAvg, none.xSigma, none.yAvg, none.ySigma, none.zAvg, none.zSigma}) {
        EXPECT_EQ(value, 0.0);
    }
    // With no good point, the minimum keeps its starting value.
    EXPECT_EQ(none.xMin, std::numeric_limits<double>::max());

    Map alike;
    for (int i = 0; i < 100; ++i) {
        alike.addPoints({pointAt(0.1f, 0.1f, 0.1f)});
    }
    const MapScales scales = alike.calculateMapScale();
    // Identical points give a variance that rounding can push a little below zero; the test
    // expects a sigma that is neither NaN nor more than tiny.
    for (const double sigma : {scales.xSigma, scales.ySigma, scales.zSigma}) {
        EXPECT_FALSE(std::isnan(sigma));
        EXPECT_LT(sigma, 1e-6);
    }
}

TEST(MapStatistics, ClippingToThreeSigmasNeverWidens) {
    struct Case {
        const char* name;
        std::vector<float> xs;
    };
    const Case cases[] = {
        {"two points: three sigmas reach past both", {0.0f, 1.0f}},
        {"one far point among many", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100}},
        {"one point", {5.0f}},
        {"no point", {}},
    };
    for (const Case& c : cases) {
        Map map;
        for (const float x : c.xs) {
            map.addPoints({pointAt(x, 0, 0)});
        }
        // Both getters read the stored scales, so the update must come first.
        map.updateMapScale();
        const MapScales stored = map.getMapScale();
        const MapScales clipped = map.getMapScaleWithoutOutliers();
        // In each case the clipped bounds lie within the stored ones, and the mean and depth are
        // passed through unchanged.
        EXPECT_GE(clipped.xMin, stored.xMin) << c.name;
        EXPECT_LE(clipped.xMax, stored.xMax) << c.name;
        EXPECT_EQ(clipped.xAvg, stored.xAvg) << c.name;
        EXPECT_EQ(clipped.medianDepth, stored.medianDepth) << c.name;
    }
    Map outlying;
    for (int i = 0; i < 19; ++i) {
        outlying.addPoints({pointAt(0, 0, 0)});
    }
    outlying.addPoints({pointAt(100, 0, 0)});
    outlying.updateMapScale();
    const MapScales clipped = outlying.getMapScaleWithoutOutliers();
    EXPECT_EQ(clipped.xMin, 0.0);
    // 19 zeros and one 100 give a mean of 5 and a sigma of sqrt((19 · 25 + 95²) / 20) = sqrt(475),
    // about 21.8. xMax clips to about 70.4. xMin stays at 0, because 5 - 65.4 is below the
    // smallest point.
    EXPECT_DOUBLE_EQ(clipped.xMax, 5.0 + 3.0 * outlying.getMapScale().xSigma);
    EXPECT_LT(clipped.xMax, 100.0);
}

// ---------------------------------------------------------------------------------------------
// Keyframe queries

TEST(MapClosestKeyFrames, FacingTheSameWayAndNearFirst) {
    Map map;
    const KeyFrame far;
    far.setCamFromWorld(translated(0, 0, 3));
    const KeyFrame near;
    near.setCamFromWorld(translated(0, 0, 0.5f));
    const KeyFrame back;
    back.setCamFromWorld(poseOf(facingBack(), TooN::makeVector(0.0f, 0.0f, 0.0f)));
    const KeyFrame broken;
    // A NaN position, which still has to be ranked somewhere.
    broken.setCamFromWorld(translated(std::numeric_limits<float>::quiet_NaN(), 0, 0));
    for (const KeyFrame& keyFrame : {broken, back, far, near}) {
        map.addKeyFrame(keyFrame);
    }
    const std::vector<KeyFrame> ranked = map.getClosestKeyFrames(TooN::SE3<float>(), 10);
    // From the identity pose the order is near (0.5 away), then far (3), then back (same place but
    // facing the other way), then the NaN keyframe last.
    EXPECT_EQ(payloadsOf(ranked), payloadsOf(std::vector<KeyFrame>{near, far, back, broken}));
    // The count caps the size of the result.
    EXPECT_EQ(map.getClosestKeyFrames(TooN::SE3<float>(), 2).size(), 2u);
}

TEST(MapClosestKeyFrames, ZeroAsksForOneAndTiesPutTheLaterFirst) {
    Map map;
    EXPECT_TRUE(map.getClosestKeyFrames(TooN::SE3<float>(), 3).empty());
    const KeyFrame first;
    const KeyFrame second;
    map.addKeyFrame(first);
    map.addKeyFrame(second);
    // A count of 0 still returns one keyframe. Between equal poses, the keyframe added later ranks
    // first.
    const std::vector<KeyFrame> one = map.getClosestKeyFrames(TooN::SE3<float>(), 0);
    EXPECT_EQ(payloadsOf(one), payloadsOf(std::vector<KeyFrame>{second}));
    EXPECT_EQ(payloadsOf(map.getClosestKeyFrames(TooN::SE3<float>(), 5)),
              payloadsOf(std::vector<KeyFrame>{second, first}));
}

TEST(MapCoVisibleKeyFrames, MostSharedFirstAndSelfLast) {
    ThreeKeyFrames scene;
    // In this scene k1 shares more points with k2 than with k3; with the last flag true, k1 itself
    // is appended last.
    EXPECT_EQ(payloadsOf(scene.map.getCoVisibleKeyFrames(scene.k1, 5, true)),
              payloadsOf(std::vector<KeyFrame>{scene.k2, scene.k3, scene.k1}));
    EXPECT_EQ(payloadsOf(scene.map.getCoVisibleKeyFrames(scene.k3, 1, false)),
              payloadsOf(std::vector<KeyFrame>{scene.k1}));

    // A paired keyframe that left the list is skipped.
    std::vector<KeyFrame>& listed = scene.map.getKeyFrames();
    // Index 1 of the list is k2. It still shares points with k1 but is no longer listed, so it is
    // dropped from the result.
    listed.erase(listed.begin() + 1);
    EXPECT_EQ(payloadsOf(scene.map.getCoVisibleKeyFrames(scene.k1, 5, false)),
              payloadsOf(std::vector<KeyFrame>{scene.k3}));

    Map lonely;
    const KeyFrame alone;
    lonely.addKeyFrame(alone);
    EXPECT_EQ(payloadsOf(lonely.getCoVisibleKeyFrames(alone, 5, true)), payloadsOf(std::vector<KeyFrame>{alone}));
    // A keyframe with no partner yields only itself, or nothing when self is excluded.
    EXPECT_TRUE(lonely.getCoVisibleKeyFrames(alone, 5, false).empty());
}

TEST(MapPointNormals, ZeroNormalsGiveNoneAndOneNormalGivesAll) {
    Map map;
    const MapPoint a = pointAt(0, 0, 0);
    const MapPoint b = pointAt(1, 0, 0);
    map.addPoints({a, b});
    std::vector<Vector3> normals{TooN::makeVector(1.0f, 1.0f, 1.0f)};
    map.getPointNormalsXYZ(normals);
    // When every normal is zero, the output is cleared; even the value already in it is removed.
    EXPECT_TRUE(normals.empty());

    b->normal = TooN::makeVector(0.0f, -0.0f, 2.0f);
    // Once any point has a non-zero normal, there is one entry per point, zero entries included;
    // -0.0 compares equal to 0.
    map.getPointNormalsXYZ(normals);
    ASSERT_EQ(normals.size(), 2u);
    EXPECT_EQ(normals[0], TooN::makeVector(0.0f, 0.0f, 0.0f));
    EXPECT_EQ(normals[1], TooN::makeVector(0.0f, 0.0f, 2.0f));
}

TEST(MapContent, SummaryCountsEverythingBadPointsIncluded) {
    ThreeKeyFrames scene;
    Map& map = scene.map;
    auto edges = std::make_shared<test::RecordingEdgeModel>();
    edges->edgePoints = 17;
    map.setEdgeModel(edges);
    map.setName("hall");
    map.setThumbnail({9, 8});
    map.setPhysicalSize(0.25);
    scene.p3->bad = true;
    scene.p1->normal = TooN::makeVector(0.0f, 1.0f, 0.0f);
    const MapContentInfo info = map.getContentInfo();
    EXPECT_EQ(info.mapName, "hall");
    // The version is fixed at 80 here. The counts include the bad point p3, and the edge count
    // comes from the edge model.
    EXPECT_EQ(info.mapVersion, 80);
    EXPECT_EQ(info.nbOfKeyframes, 3);
    EXPECT_EQ(info.nbOfPoints, 4);
    EXPECT_EQ(info.nbOfEdges, 17);
    EXPECT_EQ(info.physicalSize, 0.25);
    EXPECT_EQ(info.thumbnail, (std::vector<unsigned char>{9, 8}));
    EXPECT_FALSE(info.useUnifiedCoordSystem);
    ASSERT_EQ(info.points.size(), 4u);
    // The third point's position, in the order the points are stored.
    EXPECT_EQ(info.points[2], TooN::makeVector(0.0f, 1.0f, 3.0f));
    ASSERT_EQ(info.pointNormals.size(), 4u);
    EXPECT_EQ(info.pointNormals[0], TooN::makeVector(0.0f, 1.0f, 0.0f));

    map.setEdgeModel(nullptr);
    // With no edge model, the edge count is 0.
    EXPECT_EQ(map.getContentInfo().nbOfEdges, 0);
}

// ---------------------------------------------------------------------------------------------
// The forest over the points

std::vector<unsigned char> randomBytes(std::size_t count, std::mt19937& random) {
    std::vector<unsigned char> bytes(count);
    for (unsigned char& byte : bytes) {
        // Keeps the low 8 bits of each generator output.
        byte = static_cast<unsigned char>(random());
    }
    return bytes;
}

std::shared_ptr<FeaturePoint> featureWith(const std::vector<unsigned char>& descriptor) {
    // Built at the descriptor's length, then the bytes are replaced.
    auto feature = std::make_shared<FeaturePoint>(static_cast<int>(descriptor.size()));
    feature->descriptor = descriptor;
    return feature;
}

// Points of random 32-byte descriptors; every fifth point instead holds 20 bytes and every
// seventh 64, which must not move the points after them in the forest.
struct DescribedPoints {
    explicit DescribedPoints(std::size_t count) {
        // A fixed seed gives the same descriptors on every run. Point i gets 20 bytes if i % 5 ==
        // 1, otherwise 64 if i % 7 == 3: for example i = 1 gets 20, i = 3 gets 64 and i = 0 gets
        // 32.
        std::mt19937 random(5);
        for (std::size_t i = 0; i < count; ++i) {
            MapPoint point;
            point->descriptor = randomBytes(i % 5 == 1 ? 20 : i % 7 == 3 ? 64 : 32, random);
            points.push_back(point);
        }
    }
    std::vector<MapPoint> points;
};

TEST(MapForest, EachPointIsFoundByItsOwnDescriptor) {
    // Seeding makes the forest build reproducible.
    OXRandGen::seed(13);
    InspectedMap map;
    const DescribedPoints described(60);
    map.addPoints(described.points);
    EXPECT_TRUE(map.matchAgainstMapPoints({featureWith(described.points[0]->descriptor)}, 0.8f, 64).empty())
        << "no forest yet";
    map.buildRandomForest(map.getPoints(), Map::kMapperTrees, -1);
    // All 60 points are counted as images, including the 20-byte ones.
    EXPECT_EQ(map.forest.imageCount(), 60u);

    std::vector<std::shared_ptr<FeaturePoint>> features;
    std::vector<int> expectedPoint;
    for (std::size_t i = 0; i < described.points.size(); ++i) {
        const std::vector<unsigned char>& descriptor = described.points[i]->descriptor;
        // 20-byte points are skipped: they cannot form a 32-byte query.
        if (descriptor.size() < 32) {
            continue;
        }
        // Of a 64-byte point, its second half.
        const auto half = descriptor.begin() + static_cast<std::ptrdiff_t>(descriptor.size() - 32);
        features.push_back(featureWith(std::vector<unsigned char>(half, descriptor.end())));
        expectedPoint.push_back(static_cast<int>(i));
    }
    const std::vector<Match> matches = map.matchAgainstMapPoints(features, 0.8f, 64);
    ASSERT_EQ(matches.size(), features.size());
    for (std::size_t q = 0; q < matches.size(); ++q) {
        // queryIdx holds the point's position in the list, trainIdx the feature's position, and
        // the distance of an exact copy is 0.
        EXPECT_EQ(matches[q].queryIdx, expectedPoint[q]) << "query " << q;
        EXPECT_EQ(matches[q].trainIdx, static_cast<int>(q));
        EXPECT_EQ(matches[q].distance, 0.0f);
    }
}

TEST(MapForest, FeatureBytesRunOnAcrossFeatures) {
    OXRandGen::seed(17);
    InspectedMap map;
    const DescribedPoints described(8);
    map.addPoints(described.points);
    map.buildRandomForest(map.getPoints(), Map::kMapperTrees, -1);
    // The descriptor of point 0 cut after 12 bytes, then a 3-byte tail that makes no word.
    const std::vector<unsigned char>& whole = described.points[0]->descriptor;
    // Point 0 has 32 bytes, so the 12-byte head and 20-byte rest rejoin into its whole descriptor.
    const std::vector<unsigned char> head(whole.begin(), whole.begin() + 12);
    const std::vector<unsigned char> rest(whole.begin() + 12, whole.end());
    const std::vector<Match> matches =
        map.matchAgainstMapPoints({featureWith(head), featureWith(rest), featureWith({1, 2, 3})}, 0.8f, 64);
    ASSERT_EQ(matches.size(), 1u);
    // The one match comes from the rejoined bytes and is reported under the first feature; the 3
    // tail bytes yield nothing.
    EXPECT_EQ(matches[0].queryIdx, 0);
    EXPECT_EQ(matches[0].trainIdx, 0);
}

// A mapper builds the forest aside under a reader and swaps it in: it must be the forest built in
// place, over more points than a rebuild takes (the trees filled by insertion) and then over
// fewer with the same scratch, whose longer list of images must not leak into the second.
TEST(MapForest, ForestBuiltAsideIsTheOneBuiltInPlace) {
    const DescribedPoints described(1100);
    RandomForest aside{8, Map::kMapperTrees, 1000};
    std::vector<std::vector<unsigned>> images;
    for (const std::size_t count : {std::size_t{1100}, std::size_t{60}}) {
        const std::vector<MapPoint> points(described.points.begin(),
                                           described.points.begin() + static_cast<std::ptrdiff_t>(count));
        // Reseeding to 23 before each build gives both builds the same random sequence, so their
        // arrays can be compared element for element.
        RandomStream random(23);
        const RandomStream::Binding binding(random);
        InspectedMap inPlace;
        inPlace.buildRandomForest(points, Map::kMapperTrees, -1);
        random.seed(23);
        Map::buildRandomForest(points, Map::kMapperTrees, -1, aside, images);
        EXPECT_EQ(aside.forestArray(), inPlace.forest.forestArray()) << count;
        EXPECT_EQ(aside.descriptorStore(), inPlace.forest.descriptorStore()) << count;
        EXPECT_EQ(aside.descriptorsSplit(), inPlace.forest.descriptorsSplit()) << count;

        // The swap hands the built forest over whole and takes the map's empty one back.
        InspectedMap map;
        map.addPoints(points);
        map.swapForest(aside);
        EXPECT_EQ(aside.imageCount(), 0u);
        EXPECT_EQ(map.forest.imageCount(), count);
        const std::vector<Match> found =
            map.matchAgainstMapPoints({featureWith(described.points[count - 2]->descriptor)}, 0.8f, 64);
        ASSERT_EQ(found.size(), 1u) << count;
        EXPECT_EQ(found[0].queryIdx, static_cast<int>(count - 2));
    }
}

TEST(MapForest, AnEmptyListLeavesAnEmptyForest) {
    InspectedMap map;
    const DescribedPoints described(4);
    map.buildRandomForest(described.points, 16, -1);
    // Rebuilding from an empty list drops every image but keeps the 16 trees, so matching finds
    // nothing.
    map.buildRandomForest({}, 16, -1);
    EXPECT_EQ(map.forest.imageCount(), 0u);
    EXPECT_EQ(map.forest.treeCount(), 16u);
    EXPECT_TRUE(map.matchAgainstMapPoints({featureWith(described.points[0]->descriptor)}, 0.8f, 64).empty());
}

// ---------------------------------------------------------------------------------------------
// Rendering data of the edge model's mesh

// A square of two triangles drawn by two sub-meshes of one texture.
std::shared_ptr<Mesh> twoSubMeshSquare() {
    // Four corners of the unit square in z = 0, with triangles (0, 1, 2) and (0, 2, 3).
    auto mesh = std::make_shared<Mesh>(test::meshOf(
        {TooN::makeVector(0.0f, 0.0f, 0.0f), TooN::makeVector(1.0f, 0.0f, 0.0f), TooN::makeVector(1.0f, 1.0f, 0.0f),
         TooN::makeVector(0.0f, 1.0f, 0.0f)},
        {{0, 1, 2}, {0, 2, 3}}));
    // The second sub-mesh copies the first, texture included, then each keeps one face; the
    // rendering data is recomputed after the edit.
    SubMeshData second = mesh->subMeshes[0];
    mesh->subMeshes[0].faceIndices = {0};
    second.faceIndices = {1};
    mesh->subMeshes.push_back(second);
    mesh->textures[0].diffuseReflectivity = TooN::makeVector(0.5f, 0.5f, 0.5f);
    mesh->updateSubMeshRenderingData();
    return mesh;
}

TEST(MapRenderingData, WithoutEdgeModelOrMeshOutStaysUntouched) {
    Map map;
    MeshRenderingData out;
    out.subMeshes.emplace_back();
    // Without an edge model, or without a mesh in it, the call returns false and leaves out as it
    // was, still holding one sub-mesh.
    EXPECT_FALSE(map.getMeshRenderingData(out));
    map.setEdgeModel(std::make_shared<test::RecordingEdgeModel>());
    EXPECT_FALSE(map.getMeshRenderingData(out));
    EXPECT_EQ(out.subMeshes.size(), 1u);
    EXPECT_FALSE(out.hasData);
}

TEST(MapRenderingData, OneTextureEntryForTwoSubMeshesAndNormalsForEveryCorner) {
    Map map;
    auto edges = std::make_shared<test::RecordingEdgeModel>();
    edges->mesh = twoSubMeshSquare();
    map.setEdgeModel(edges);
    MeshRenderingData out;
    // An entry that out already holds under a different texture id must survive the call.
    out.textures[3].opacity = 0.5f;  // held already: kept
    ASSERT_TRUE(map.getMeshRenderingData(out));
    EXPECT_TRUE(out.hasData);
    ASSERT_EQ(out.subMeshes.size(), 2u);
    for (const SubMeshRenderingData& drawn : out.subMeshes) {
        // One triangle per sub-mesh gives 3 corners × 3 floats = 9 values, with a normal value for
        // each.
        EXPECT_EQ(drawn.vertices.size(), 9u);
        EXPECT_EQ(drawn.normals.size(), drawn.vertices.size());
        EXPECT_EQ(drawn.textureId, 0);
    }
    // Both sub-meshes use texture 0, so only one entry is added beside the kept entry 3.
    ASSERT_EQ(out.textures.size(), 2u);
    EXPECT_EQ(out.textures.at(0).diffuseReflectivity, TooN::makeVector(0.5f, 0.5f, 0.5f));
    EXPECT_EQ(out.textures.at(3).opacity, 0.5f);

    // A second call appends.
    ASSERT_TRUE(map.getMeshRenderingData(out));
    // Sub-meshes are appended on each call; textures are keyed by id and do not repeat.
    EXPECT_EQ(out.subMeshes.size(), 4u);
    EXPECT_EQ(out.textures.size(), 2u);
}

// ---------------------------------------------------------------------------------------------
// Readers at once, and a writer between them

TEST(MapConcurrency, ReadersQueryAtOnce) {
    OXRandGen::seed(19);
    ThreeKeyFrames scene;
    Map& map = scene.map;
    auto edges = std::make_shared<test::RecordingEdgeModel>();
    edges->mesh = twoSubMeshSquare();
    map.setEdgeModel(edges);
    const DescribedPoints described(200);
    map.addPoints(described.points);
    map.buildRandomForest(map.getPoints(), Map::kMapperTrees, -1);
    std::vector<std::shared_ptr<FeaturePoint>> features;
    for (std::size_t i = 0; i < 20; ++i) {
        // Every tenth point, which is never a 20-byte one, cut to its first 32 bytes; this also
        // covers the 64-byte points.
        features.push_back(featureWith(std::vector<unsigned char>(described.points[i * 10]->descriptor.begin(),
                                                                  described.points[i * 10]->descriptor.begin() + 32)));
    }
    // The single-threaded answer that each reader's rounds must reproduce.
    const std::vector<Match> expected = map.matchAgainstMapPoints(features, 0.8f, 64);
    ASSERT_FALSE(expected.empty());

    constexpr int kReaders = 4;
    std::vector<MeshRenderingData> rendered(kReaders);
    std::vector<int> wrong(kReaders, 0);
    ovrix::test::runOnOwnThread([&] {
        std::vector<std::thread> readers;
        for (int r = 0; r < kReaders; ++r) {
            readers.emplace_back([&, r] {
                // Each reader holds a Map::Reader for all its rounds, so four run at once and each
                // counts its own mismatches.
                const Map::Reader reader(map);
                const Map& read = reader.get();
                read.getMeshRenderingData(rendered[static_cast<std::size_t>(r)]);
                for (int round = 0; round < 50; ++round) {
                    const std::vector<Match> matches = read.matchAgainstMapPoints(features, 0.8f, 64);
                    wrong[static_cast<std::size_t>(r)] += matches.size() != expected.size();
                    wrong[static_cast<std::size_t>(r)] += read.getClosestKeyFrames(TooN::SE3<float>(), 2).size() != 2;
                    wrong[static_cast<std::size_t>(r)] += read.getCoVisibleKeyFrames(scene.k1, 5, false).size() != 2;
                    // Called through the const Map under a reader; the flag is checked once all
                    // readers have finished.
                    read.raiseBadPointFlag();
                }
            });
        }
        for (std::thread& reader : readers) {
            reader.join();
        }
    });
    EXPECT_EQ(wrong, std::vector<int>(kReaders, 0));
    EXPECT_TRUE(map.hasBadPoints());
    for (const MeshRenderingData& data : rendered) {
        ASSERT_EQ(data.subMeshes.size(), 2u);
        EXPECT_EQ(data.subMeshes[1].normals.size(), 9u);
    }
}

TEST(MapConcurrency, AWriterEditsBetweenReaders) {
    ThreeKeyFrames scene;
    Map& map = scene.map;
    constexpr int kRounds = 200;
    // All points are built before the threads start, each with its own payload and index.
    std::vector<MapPoint> added(kRounds);
    int inconsistent = 0;
    ovrix::test::runOnOwnThread([&] {
        std::thread writer([&] {
            for (const MapPoint& point : added) {
                // Each Writer covers a whole round: the point is added, seen by k2 and k3, and
                // then removed.
                const Map::Writer writing(map);
                writing.get().addPoints({point});
                writing.get().addMeasurements(sees(scene.k2, {point}));
                writing.get().addMeasurements(sees(scene.k3, {point}));
                std::vector<MapPoint> bad{point};
                writing.get().removeBadPoints(bad);
            }
        });
        std::thread reader([&] {
            for (int round = 0; round < kRounds; ++round) {
                const Map::Reader reading(map);
                // Each edit is whole when seen: the point list and the links agree.
                inconsistent += reading.get().getPoints().size() != 4 + reading.get().getMeasurements(scene.k2).size() - 2;
                inconsistent += reading.get().getCoVisibleKeyFrames(scene.k2, 5, false).size() != 2;
            }
        });
        writer.join();
        reader.join();
    });
    EXPECT_EQ(inconsistent, 0);
    // Every added point is gone at the end, because each round passes it to removeBadPoints.
    EXPECT_EQ(map.getPoints().size(), 4u);
}

}  // namespace
}  // namespace keldra
