/*
 * Tests how a Map writes itself to a composite of named Variants and reads one back. Most tests
 * send a populated StoredScene through the binary stream helper into an InspectedMap, then compare
 * what was read using the value extractors below. EditedRecord lets a test change the written
 * composite before it is read, and each MapReading case prepares the scene, edits the record and
 * then checks the result. A SerializerCache shared by two writes makes a shared model be written
 * in full only once. WithEdgeMaker installs a maker so that a stored edge model is read back as a
 * RecordingEdgeModel.
 */
#include "engine/map/EdgeModel.h"
#include "engine/map/Map.h"
#include "engine/map/TFModel.h"
#include "engine/serialization/SerializerCache.h"
#include "engine/serialization/Variant.h"
#include "tests/engine/support/BinaryRoundTrip.h"
#include "tests/engine/support/MapScene.h"

#include <gtest/gtest.h>

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <typeinfo>
#include <vector>

namespace keldra {
namespace {

using Composite = std::map<std::string, Variant>;
using test::InspectedMap;
using test::RecordingEdgeModel;

// Each call yields a fresh RecordingEdgeModel, so a map read under WithEdgeMaker keeps the derived
// edge model and its edgePoints (9 in the binary-stream test).
std::shared_ptr<EdgeModel> makeRecordingEdgeModel() {
    return std::make_shared<RecordingEdgeModel>();
}

// Installs the test's edge model maker for the test's duration.
class WithEdgeMaker : public ::testing::Test {
protected:
    WithEdgeMaker() { EdgeModel::setMaker(&makeRecordingEdgeModel); }
    // Resetting the maker to null keeps it out of later tests; the test at 214 expects a plain
    // EdgeModel when no maker is set.
    ~WithEdgeMaker() override { EdgeModel::setMaker(nullptr); }
};

// Three keyframes at distinct poses seeing four points with distinct descriptors and
// measurement levels, and a forest of four trees over the points.
struct StoredScene : test::ThreeKeyFrames {
    StoredScene() {
        // x steps through 0, 0.25 and 0.5 and goes into both vectors, so k1, k2 and k3 each get a
        // different pose.
        float x = 0.0f;
        for (const KeyFrame& keyFrame : {k1, k2, k3}) {
            keyFrame.setCamFromWorld(TooN::SE3<float>(TooN::makeVector(0.1f, x, 0.0f), TooN::makeVector(x, 0.5f, 2.0f)));
            x += 0.25f;
        }
        // The seed runs 1, 48, 251, 82 (1*37+11 = 48, 48*37+11 = 1787 mod 256 = 251, 251*37+11 =
        // 9298 mod 256 = 82), so each point's 32-byte descriptor is filled with its own byte.
        unsigned char seed = 1;
        for (const MapPoint& point : {p1, p2, p3, p4}) {
            point->descriptor.assign(32, seed);
            seed = static_cast<unsigned char>(seed * 37 + 11);
        }
        // k2's sighting of p2 is stored at level 3 with root x 12.5, so linkValues has a
        // non-trivial level and position to compare after a read.
        Measurement deep;
        deep.level = 3;
        deep.rootPos = TooN::makeVector(12.5f, 40.0f);
        map.addMeasurements({{k2, p2, deep}});
        // The forest is built over the map's points with kMapperTrees trees;
        // StoredForestOverThePointsIsKept expects that tree count back.
        map.buildRandomForest(map.getPoints(), Map::kMapperTrees, -1);
        // Each of these values is checked again after the round trip in
        // MapComesBackThroughTheBinaryStream.
        map.setName("hall");
        map.setThumbnail({0x89, 'P', 'N', 'G', 0, 255});
        map.setPhysicalSize(0.42);
        map.setUseUnifiedCoordSystem(true);
        map.setGood(true);
    }
};

// A map's record, changed by `edit` after the map wrote it.
class EditedRecord : public Serializable {
public:
    // Only a reference to the map is held, so the map must outlive the record; the tests build it
    // as a temporary inside the stream call.
    EditedRecord(const Map& map, std::function<void(Composite&)> edit) : _map(map), _edit(std::move(edit)) {}
    // The map writes its full record with the caller's cache first, so the edit sees and changes
    // exactly what the stream would carry.
    void toCompositeData(Composite& composite, SerializerCache& cache) const override {
        _map.toCompositeData(composite, cache);
        _edit(composite);
    }
    // Reading into an EditedRecord does nothing; it is only ever written.
    void fromCompositeData(Composite&, SerializerCache&) override {}

private:
    const Map& _map;
    std::function<void(Composite&)> _edit;
};

// What a map holds, by values a reader can compare across payloads.
using PointValue = std::tuple<std::int32_t, float, float, float>;
using LinkValue = std::tuple<std::int32_t, std::int32_t, std::int32_t, float>;

// Order follows the map's point list, so comparing two of these vectors also checks that the
// points come back in order.
std::vector<PointValue> pointValues(const Map& map) {
    std::vector<PointValue> values;
    for (const MapPoint& point : map.getPoints()) {
        values.emplace_back(point.getIndex(), point->worldPos[0], point->worldPos[1], point->worldPos[2]);
    }
    return values;
}

// Each link is keyframe index, point index, level and root x. A set makes the comparison ignore
// the order of keyframes and measurements.
std::set<LinkValue> linkValues(const Map& map) {
    std::set<LinkValue> values;
    for (const KeyFrame& keyFrame : map.getKeyFrames()) {
        for (const auto& [point, measurement] : map.getMeasurements(keyFrame)) {
            values.emplace(keyFrame.getIndex(), point.getIndex(), measurement.level, measurement.rootPos[0]);
        }
    }
    return values;
}

// Indexes in list order, so equality also checks the keyframe order.
std::vector<std::int32_t> keyFrameIndexes(const Map& map) {
    std::vector<std::int32_t> indexes;
    for (const KeyFrame& keyFrame : map.getKeyFrames()) {
        indexes.push_back(keyFrame.getIndex());
    }
    return indexes;
}

// Comparing whole maps fails on any key that is added or missing, and on any kind that changes.
TEST(MapRecord, FourteenMembersOfTheirKinds) {
    StoredScene scene;
    // Both models are set so that their handle fields refer to written records.
    scene.map.setEdgeModel(std::make_shared<RecordingEdgeModel>());
    scene.map.setTFModel(std::make_shared<TFModel>());
    Composite composite;
    SerializerCache cache;
    scene.map.toCompositeData(composite, cache);

    const std::map<std::string, Variant::Type> expected = {
        {"covisibilityGraph", Variant::Composite}, {"edgeModel", Variant::Handle},
        {"forest", Variant::Composite},            {"keyFrames", Variant::Array},
        {"mapFramePoints", Variant::Composite},    {"mapName", Variant::String},
        {"mapScale", Variant::Composite},          {"mapVersion", Variant::Int},
        {"physicalSize", Variant::Double},         {"points", Variant::Array},
        {"tfModel", Variant::Handle},              {"thumbnail", Variant::Blob},
        {"useRandomForest", Variant::Bool},        {"useUnifiedCoordSystem", Variant::Bool},
    };
    std::map<std::string, Variant::Type> kinds;
    for (const auto& [key, value] : composite) {
        kinds.emplace(key, value.getType());
    }
    EXPECT_EQ(kinds, expected);
    // The map writes version 80; several tests below read 80 back as the current version.
    EXPECT_EQ(composite.at("mapVersion").as<int>(), 80);
}

// One cache serves both writes, which is how the second write learns that the model was already
// written.
TEST(MapRecord, SharedModelsAreWrittenOnceThenByHandle) {
    StoredScene first;
    InspectedMap second;
    const auto model = std::make_shared<TFModel>();
    first.map.setTFModel(model);
    second.setTFModel(model);
    SerializerCache cache;
    Composite one;
    Composite two;
    first.map.toCompositeData(one, cache);
    second.toCompositeData(two, cache);

    const Variant::HandleForm& written = one.at("tfModel").asHandle();
    const Variant::HandleForm& again = two.at("tfModel").asHandle();
    // A written model gets a non-zero handle id. The second map reuses that id with an empty
    // composite instead of writing the model's record again.
    EXPECT_NE(written.first, 0u);
    EXPECT_EQ(again.first, written.first);
    ASSERT_EQ(written.second.size(), 1u);
    EXPECT_FALSE(written.second.front().asComposite().empty());
    ASSERT_EQ(again.second.size(), 1u);
    EXPECT_TRUE(again.second.front().asComposite().empty()) << "a repeated model carries no record";
    // The second map has no edge model, and the key is still written, as handle id 0.
    EXPECT_EQ(two.at("edgeModel").asHandle().first, 0u) << "no edge model is the null handle";
}

TEST_F(WithEdgeMaker, MapComesBackThroughTheBinaryStream) {
    StoredScene scene;
    // Marking p4 bad makes the read drop it, along with every link to it.
    scene.p4->bad = true;
    auto edges = std::make_shared<RecordingEdgeModel>();
    edges->edgePoints = 9;
    scene.map.setEdgeModel(edges);
    auto model = std::make_shared<TFModel>();
    model->objectInfo.numKeypoints = 5;
    scene.map.setTFModel(model);

    InspectedMap read;
    ASSERT_TRUE(test::throughBinaryStream(scene.map, read));

    std::vector<PointValue> good = pointValues(scene.map);
    // Dropping the last value works only because pointValues follows the list order and p4 is
    // last.
    good.erase(good.end() - 1);  // p4, the bad point, was added last
    EXPECT_EQ(pointValues(read), good);
    EXPECT_EQ(keyFrameIndexes(read), keyFrameIndexes(scene.map));
    for (std::size_t i = 0; i < read.getKeyFrames().size(); ++i) {
        const TooN::SE3<float>& stored = scene.map.getKeyFrames()[i].getCamFromWorld();
        const TooN::SE3<float>& back = read.getKeyFrames()[i].getCamFromWorld();
        EXPECT_EQ(back.get_translation(), stored.get_translation());
        // The record keeps the rotation in another form: equal up to rounding.
        EXPECT_LT(TooN::norm_fro(back.get_rotation().get_matrix() - stored.get_rotation().get_matrix()), 1e-6f);
    }
    std::set<LinkValue> links = linkValues(scene.map);
    for (auto link = links.begin(); link != links.end();) {
        // erase returns the following element, so the loop advances either way and never uses an
        // erased iterator.
        link = std::get<1>(*link) == scene.p4.getIndex() ? links.erase(link) : std::next(link);
    }
    EXPECT_EQ(linkValues(read), links);
    // Removing p4 leaves the covisibility graph equal to the stored one, since no second keyframe
    // shared it.
    EXPECT_EQ(read.covisibilityGraph.graph(), scene.map.covisibilityGraph.graph()) << "p4 was seen by k1 alone";

    // The lists and the observation index share payloads.
    for (const KeyFrame& keyFrame : read.getKeyFrames()) {
        // These lookups go through the read map's observation index, so they fail if the lists and
        // the index hold different payloads for the same object.
        EXPECT_TRUE(read.hasKeyFrame(keyFrame));
    }
    for (const MapPoint& point : read.getPoints()) {
        EXPECT_TRUE(read.hasMapPoint(point));
    }

    EXPECT_EQ(read.getName(), "hall");
    EXPECT_EQ(read.getThumbnail(), scene.map.getThumbnail());
    EXPECT_EQ(read.getPhysicalSize(), 0.42);
    EXPECT_TRUE(read.getUseUnifiedCoordSystem());
    EXPECT_TRUE(read.getUseRandomForest());
    EXPECT_TRUE(read.isGood());
    EXPECT_EQ(read.getKeyFrameCount(), 3);
    EXPECT_EQ(read.getMapVersion(), 80);
    // The 9 survives only because WithEdgeMaker's maker rebuilt a RecordingEdgeModel to read it
    // into.
    EXPECT_EQ(read.getNbOfEdgeTrackingPts(), 9u);
    ASSERT_NE(read.getTFModel(), nullptr);
    EXPECT_EQ(read.getTFModel()->objectInfo.numKeypoints, 5);
}

// With no maker installed, the stored edge model is read as a base EdgeModel, which reports 0 edge
// tracking points; the map still reads as good.
TEST(MapRecord, AStoredEdgeModelWithoutAMakerReadsAsAnEdgeModel) {
    StoredScene scene;
    scene.map.setEdgeModel(std::make_shared<RecordingEdgeModel>());
    InspectedMap read;
    ASSERT_TRUE(test::throughBinaryStream(scene.map, read));
    ASSERT_NE(read.getEdgeModel(), nullptr);
    const EdgeModel& model = *read.getEdgeModel();
    // typeid on a reference to a polymorphic object gives its dynamic type, so this fails if any
    // derived model was built.
    EXPECT_EQ(typeid(model), typeid(EdgeModel));
    EXPECT_EQ(read.getNbOfEdgeTrackingPts(), 0u);
    EXPECT_TRUE(read.isGood());
    EXPECT_EQ(read.getKeyFrames().size(), 3u);
}

// Reading removes each member key it uses from the composite and leaves an unknown key behind.
TEST(MapRecord, ReadMembersLeaveTheComposite) {
    InspectedMap empty;
    Composite composite;
    SerializerCache writing;
    empty.toCompositeData(composite, writing);
    // An empty graph array is given here, as in EmptyGraphIsRebuilt, so the read takes its rebuild
    // path.
    composite["covisibilityGraph"].asComposite()["graph"] = Variant::makeArray();
    composite["notAMember"] = Variant(7);

    InspectedMap read;
    SerializerCache reading;
    read.fromCompositeData(composite, reading);
    ASSERT_EQ(composite.size(), 1u);
    EXPECT_EQ(composite.begin()->first, "notAMember");
    EXPECT_TRUE(read.isGood());
}

struct ReadingCase {
    // The name becomes the test's suffix through the naming lambda at the end of the
    // instantiation, so it may hold only letters, digits and underscores.
    const char* name;
    // Changes the stored scene before it is written, and its record after.
    std::function<void(StoredScene&)> prepare;
    std::function<void(Composite&)> edit;
    std::function<void(const StoredScene&, const InspectedMap&)> check;
};

// These two no-ops are used by cases that change nothing before writing or after it.
void nothing(StoredScene&) {}
void unchanged(Composite&) {}

class MapReading : public ::testing::TestWithParam<ReadingCase> {};

// Each case prepares the scene, writes it through EditedRecord with its edit, reads into a fresh
// InspectedMap, then runs its own check.
TEST_P(MapReading, ReadsAsTheStoredRecordSays) {
    const ReadingCase& c = GetParam();
    StoredScene scene;
    c.prepare(scene);
    InspectedMap read;
    ASSERT_TRUE(test::throughBinaryStream(EditedRecord(scene.map, c.edit), read));
    c.check(scene, read);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MapReading,
    ::testing::Values(
        ReadingCase{"Version80", nothing, unchanged,
                    [](const StoredScene&, const InspectedMap& read) {
                        EXPECT_TRUE(read.isGood());
                        EXPECT_EQ(read.getMapVersion(), 80);
                        EXPECT_EQ(read.getKeyFrames().size(), 3u);
                    }},
        ReadingCase{"AbsentVersionAsTheMapsOwn", nothing, [](Composite& c) { c.erase("mapVersion"); },
                    [](const StoredScene&, const InspectedMap& read) {
                        EXPECT_TRUE(read.isGood());
                        EXPECT_EQ(read.getMapVersion(), 80);
                        EXPECT_EQ(read.getPoints().size(), 4u);
                    }},
        ReadingCase{"StoredOutsideTheUnifiedSystemIsConverted", nothing,
                    [](Composite& c) { c["useUnifiedCoordSystem"] = Variant(false); },
                    [](const StoredScene& scene, const InspectedMap& read) {
                        EXPECT_TRUE(read.getUseUnifiedCoordSystem());
                        EXPECT_TRUE(read.isGood());
                        for (const MapPoint& point : read.getPoints()) {
                            // p2, stored at (1, 0, 2), is expected at (-1, 2, 0): x is negated and
                            // the old z becomes y. Because the old y is 0, this case does not
                            // settle the sign it takes.
                            if (point.getIndex() == scene.p2.getIndex()) {  // stored at (1, 0, 2)
                                EXPECT_EQ(point->worldPos, TooN::makeVector(-1.0f, 2.0f, 0.0f));
                            }
                        }
                    }},
        ReadingCase{"AbsentGraphIsRebuilt", nothing, [](Composite& c) { c.erase("covisibilityGraph"); },
                    [](const StoredScene& scene, const InspectedMap& read) {
                        // With the graph key removed, the read rebuilds the graph from the
                        // observations, and the result must match the stored graph.
                        EXPECT_EQ(read.covisibilityGraph.graph(), scene.map.covisibilityGraph.graph());
                    }},
        ReadingCase{"EmptyGraphIsRebuilt", nothing,
                    [](Composite& c) { c["covisibilityGraph"].asComposite()["graph"] = Variant::makeArray(); },
                    [](const StoredScene& scene, const InspectedMap& read) {
                        EXPECT_EQ(read.covisibilityGraph.graph(), scene.map.covisibilityGraph.graph());
                    }},
        ReadingCase{"StoredForestOverThePointsIsKept", nothing, unchanged,
                    [](const StoredScene&, const InspectedMap& read) {
                        EXPECT_EQ(read.forest.treeCount(), Map::kMapperTrees);
                    }},
        ReadingCase{"AbsentForestIsBuiltWithSixteenTrees", nothing, [](Composite& c) { c.erase("forest"); },
                    [](const StoredScene&, const InspectedMap& read) {
                        // Without a stored forest the read builds one with kCheckedTrees trees
                        // over the four points.
                        EXPECT_EQ(read.forest.treeCount(), Map::kCheckedTrees);
                        EXPECT_EQ(read.forest.imageCount(), 4u);
                    }},
        ReadingCase{"KeyFrameWithoutObservationsIsDropped",
                    [](StoredScene& s) { s.map.addKeyFrame(KeyFrame()); }, unchanged,
                    [](const StoredScene& scene, const InspectedMap& read) {
                        EXPECT_EQ(keyFrameIndexes(read), (std::vector<std::int32_t>{scene.k1.getIndex(), scene.k2.getIndex(),
                                                                                    scene.k3.getIndex()}));
                        EXPECT_EQ(read.getKeyFrameCount(), 3);
                    }},
        ReadingCase{"PointWithoutPayloadIsDropped",
                    [](StoredScene& s) { s.map.getPoints().push_back(MapPoint(nullptr)); }, unchanged,
                    [](const StoredScene&, const InspectedMap& read) {
                        EXPECT_EQ(read.getPoints().size(), 4u);
                        for (const MapPoint& point : read.getPoints()) {
                            EXPECT_TRUE(point.hasData());
                        }
                    }},
        ReadingCase{"RepeatedKeyFrameAndPointAreKeptOnce",
                    [](StoredScene& s) {
                        // Repeats are pushed straight into the lists. The graph is erased so the
                        // read must rebuild it, and the repeated k1 must not raise its shared
                        // count with k2.
                        s.map.getKeyFrames().push_back(s.k1);
                        s.map.getPoints().push_back(s.p2);
                    },
                    [](Composite& c) { c.erase("covisibilityGraph"); },
                    [](const StoredScene& scene, const InspectedMap& read) {
                        EXPECT_EQ(read.getKeyFrames().size(), 3u);
                        EXPECT_EQ(read.getKeyFrameCount(), 3);
                        EXPECT_EQ(read.getPoints().size(), 4u);
                        EXPECT_EQ(read.shared(read.getKeyFrames()[0], read.getKeyFrames()[1]),
                                  scene.map.shared(scene.k1, scene.k2))
                            << "the rebuilt graph counts the repeated keyframe once";
                    }}),
    [](const ::testing::TestParamInfo<ReadingCase>& info) { return std::string(info.param.name); });

// Reading into a populated target shows that a refused version leaves the old contents in place;
// the stream's result is not checked here.
TEST(MapReadingRefusal, NewerVersionPrintsOnceKeepsContentsAndIsNotGood) {
    StoredScene scene;
    StoredScene target;
    target.map.setName("before");
    const std::vector<PointValue> before = pointValues(target.map);
    const std::vector<std::int32_t> keyFramesBefore = keyFrameIndexes(target.map);
    ASSERT_TRUE(target.map.isGood());

    ::testing::internal::CaptureStdout();
    test::throughBinaryStream(EditedRecord(scene.map, [](Composite& c) { c["mapVersion"] = Variant(81); }), target.map);
    const std::string printed = ::testing::internal::GetCapturedStdout();

    // The version is printed with one decimal place, so 81 appears as 8.1 and the supported 80 as
    // 8.0.
    EXPECT_EQ(printed,
              "Error reading oxo: supplied oxo file has version number 8.1, this client supports oxo files only up to "
              "version number 8.0\n");
    EXPECT_FALSE(target.map.isGood());
    // The refused version is still recorded on the map, while the name, points and keyframes keep
    // their values from before the read.
    EXPECT_EQ(target.map.getMapVersion(), 81);
    EXPECT_EQ(target.map.getName(), "before");
    EXPECT_EQ(pointValues(target.map), before);
    EXPECT_EQ(keyFrameIndexes(target.map), keyFramesBefore);
}

TEST(MapReadingRefusal, ARefusedPointRecordFailsTheRead) {
    StoredScene scene;
    InspectedMap read;
    const bool ok = test::throughBinaryStream(EditedRecord(scene.map,
                                                           [](Composite& c) {
                                                               // The first point's index is set to -5. Refusing
                                                               // that one point record makes the whole stream read
                                                               // fail and leaves the map not good.
                                                               c["points"].asArray().front().asComposite()["pointIndex"] =
                                                                   Variant(-5);
                                                           }),
                                              read);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(read.isGood());
}

}  // namespace
}  // namespace keldra
