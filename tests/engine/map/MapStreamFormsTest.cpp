// Maps and their records written and read straight (their direct forms) against the same
// records written and read through their composites: the same bytes, and the same maps from the
// same bytes, also for records shaped as other writers stored them and for damaged streams.
#include "engine/foundation/RandomStream.h"
#include "engine/map/CovisibilityGraph.h"
#include "engine/map/Map.h"
#include "engine/map/MapPointData.h"
#include "engine/map/Measurement.h"
#include "engine/map/Relationship.h"
#include "engine/map/TFModel.h"
#include "engine/serialization/BinaryInputStream.h"
#include "engine/serialization/BinaryOutputStream.h"
#include "engine/serialization/CompositeMembers.h"
#include "tests/engine/map/support/MapContents.h"
#include "tests/engine/support/MapScene.h"

#include <gtest/gtest.h>

#include <TooN/se3.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace keldra {
namespace {

using Composite = std::map<std::string, Variant>;

// Removes the direct readers of a template, so that a stream fills it as a tree.
void withoutDirectReaders(Variant& value) {
    if (value.directReader() != nullptr) {
        value.setDirectReader(nullptr);
    }
    if (value.getType() == Variant::Composite) {
        for (auto& member : value.asComposite()) {
            withoutDirectReaders(member.second);
        }
    } else if (value.getType() == Variant::Array) {
        for (Variant& element : value.asArray()) {
            withoutDirectReaders(element);
        }
    }
}

// A record written and read through its composite alone, edited by `edit` after it is made:
// the composite forms the streams use for records without direct forms.
class ThroughComposite : public Serializable {
public:
    explicit ThroughComposite(Serializable& record, std::function<void(Composite&)> edit = nullptr)
        : _record(record), _edit(std::move(edit)) {}
    void toCompositeData(Composite& composite, SerializerCache& cache) const override {
        _record.toCompositeData(composite, cache);
        if (Variant::isTransient(cache)) {
            for (auto& member : composite) {
                withoutDirectReaders(member.second);
            }
        } else if (_edit) {
            _edit(composite);
        }
    }
    void fromCompositeData(Composite& composite, SerializerCache& cache) override {
        _record.fromCompositeData(composite, cache);
    }

private:
    Serializable& _record;
    std::function<void(Composite&)> _edit;
};

std::string written(const std::vector<const Serializable*>& records) {
    std::ostringstream out;
    BinaryOutputStream writer(out);
    for (const Serializable* record : records) {
        writer << *record;
    }
    EXPECT_TRUE(writer.good());
    return out.str();
}

// `records` written to one stream straight and through their composites.
void expectSameBytes(const std::vector<Serializable*>& records, const std::string& what) {
    std::vector<const Serializable*> straight;
    std::vector<std::unique_ptr<ThroughComposite>> wrapped;
    std::vector<const Serializable*> composite;
    for (Serializable* record : records) {
        straight.push_back(record);
        wrapped.push_back(std::make_unique<ThroughComposite>(*record));
        composite.push_back(wrapped.back().get());
    }
    EXPECT_TRUE(written(straight) == written(composite)) << what;
}

// A small grown map with a bad point, an edge model with a mesh and an object keypoint model.
struct ModelledMap {
    explicit ModelledMap(std::size_t keyFrames = 9, std::size_t points = 120) {
        test::growFixed(map, keyFrames, points, 300, 5);
        map.getPoints()[7]->bad = true;
        auto edges = std::make_shared<test::RecordingEdgeModel>();
        edges->edgePoints = 12;
        map.setEdgeModel(edges);
        auto model = std::make_shared<TFModel>();
        model->objectInfo.numKeypoints = 3;
        model->objectInfo.keyPoints3d = {TooN::makeVector(1.0f, 2.0f, 3.0f)};
        map.setTFModel(model);
        map.setName("bench");
        map.setThumbnail({1, 2, 3});
        map.setPhysicalSize(0.3);
    }

    test::IndexCounters counters;
    test::InspectedMap map;
};

class WithEdgeModels : public ::testing::Test {
protected:
    WithEdgeModels() { EdgeModel::setMaker(&make); }
    ~WithEdgeModels() override { EdgeModel::setMaker(nullptr); }
    static std::shared_ptr<EdgeModel> make() { return std::make_shared<test::RecordingEdgeModel>(); }
};

using MapStreamWriting = WithEdgeModels;

TEST_F(MapStreamWriting, RecordsAreWrittenToTheirCompositesBytes) {
    ModelledMap scene;
    Map& map = scene.map;
    KeyFrame keyFrame = map.getKeyFrames()[2];
    MapPoint point = map.getPoints()[3];
    MapPoint noPayload(nullptr);
    Measurement measurement = map.getMeasurements(keyFrame).begin()->second;
    measurement.desc = {9, 8, 7};
    measurement.orientation = 0.5f;
    CovisibilityGraph graph;
    graph.addMeasurement(keyFrame, map.getMeasurements(point));
    Map empty;
    // Keyframes and points first met in the observation index, which numbers each keyframe
    // after the points it sees.
    Relationship<KeyFrame, MapPoint, Measurement> links;
    for (const KeyFrame& observer : map.getKeyFrames()) {
        for (const auto& [seen, sighting] : map.getMeasurements(observer)) {
            links.insert(observer, seen, sighting);
        }
    }
    // Two maps sharing their keypoint model, in one stream.
    test::InspectedMap second;
    test::growFixed(second, 4, 30, 900, 6);
    second.setTFModel(map.getTFModel());

    const std::vector<std::pair<std::string, std::vector<Serializable*>>> cases = {
        {"point payload", {point.getSharedData().get()}},
        {"measurement", {&measurement}},
        {"point", {&point}},
        {"point without payload", {&noPayload}},
        {"keyframe", {&keyFrame}},
        {"graph", {&graph}},
        {"observation index alone", {&links}},
        {"map", {&map}},
        {"empty map", {&empty}},
        {"two maps sharing a model", {&map, &second}},
    };
    for (const auto& [what, records] : cases) {
        expectSameBytes(records, what);
    }
}

// A record whose lists come before its observation index, as some writers stored maps: the
// point payloads are written in the list of points, which the stream holds after the index, so
// the index refers to payloads stored later.
class ListsFirst : public Serializable {
public:
    explicit ListsFirst(Map& map) : _map(map) {}
    void toCompositeData(Composite& composite, SerializerCache& cache) const override {
        putMember(composite, "keyFrames", _map.getKeyFrames(), cache);
        putMember(composite, "points", _map.getPoints(), cache);
        Composite full;
        _map.toCompositeData(full, cache);
        for (auto& member : full) {
            composite.emplace(member.first, member.second);
        }
    }
    void fromCompositeData(Composite&, SerializerCache&) override {}

private:
    Map& _map;
};

std::string storedWith(Map& map, const std::function<void(Composite&)>& edit) {
    ThroughComposite record(map, edit);
    return written({&record});
}

// The stored map read straight and through its composite alone. A read that drops points (the
// bad one) builds its forest again from the random source: each read from a stream of its own,
// seeded alike.
struct TwoReads {
    explicit TwoReads(const std::string& bytes) {
        RandomStream random(kForestSeed);
        const RandomStream::Binding binding(random);
        BinaryInputStream direct(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        direct >> straight;
        straightGood = direct.good();
        random.seed(kForestSeed);
        BinaryInputStream tree(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        ThroughComposite record(composite);
        tree >> record;
        compositeGood = tree.good();
    }

    static constexpr std::uint32_t kForestSeed = 29;
    Map straight;
    Map composite;
    bool straightGood = false;
    bool compositeGood = false;
};

void expectSameReads(const std::string& bytes, const std::string& what) {
    TwoReads reads(bytes);
    ASSERT_EQ(reads.straightGood, reads.compositeGood) << what;
    if (reads.straightGood) {
        EXPECT_EQ(test::contentsOf(reads.straight).differences(test::contentsOf(reads.composite)), "") << what;
    }
}

// The record of point `i` in the stored list of points.
Composite& pointRecord(Composite& map, std::size_t i) {
    return map.at("points").asArray()[i].asComposite();
}

// The payload record of the first point of the first keyframe in the observation index.
Composite& firstLinkedPayload(Composite& map) {
    Variant& entry = map.at("mapFramePoints").asComposite().at("directMap").asArray()[0];
    Variant& link = entry.asArray()[1].asArray()[0];
    return link.asArray()[0].asComposite().at("pointData").asHandle().second.front().asComposite();
}

using MapStreamReading = WithEdgeModels;

TEST_F(MapStreamReading, StoredShapesReadAsThroughTheComposite) {
    ModelledMap scene;
    Map& map = scene.map;
    using Edit = std::function<void(Composite&)>;
    const std::vector<std::pair<std::string, Edit>> cases = {
        {"as written", [](Composite&) {}},
        {"a listed point without its index", [](Composite& c) { pointRecord(c, 4).erase("pointIndex"); }},
        {"a listed point with another member", [](Composite& c) { pointRecord(c, 5)["seen"] = Variant(3); }},
        {"a listed point as a number", [](Composite& c) { c.at("points").asArray()[6] = Variant(6); }},
        {"positions stored as floats",
         [](Composite& c) {
             firstLinkedPayload(c)["worldPos"] =
                 Variant::makeArray({Variant(1.5f), Variant(2.5f), Variant(3.5f)});
         }},
        {"a position of four numbers",
         [](Composite& c) {
             firstLinkedPayload(c)["normal"] =
                 Variant::makeArray({Variant(1.0), Variant(2.0), Variant(3.0), Variant(4.0)});
         }},
        {"payload members of other kinds",
         [](Composite& c) {
             Composite& payload = firstLinkedPayload(c);
             payload["scale"] = Variant(2.0);
             payload["descriptor"] = Variant(std::string("bytes"));
             payload["colour"] = Variant(1);
         }},
        {"a link of three",
         [](Composite& c) {
             Variant& entry = c.at("mapFramePoints").asComposite().at("directMap").asArray()[1];
             entry.asArray()[1].asArray()[0].asArray().push_back(Variant(1));
         }},
        {"an entry of one",
         [](Composite& c) {
             Variant& entry = c.at("mapFramePoints").asComposite().at("directMap").asArray()[2];
             entry.asArray().pop_back();
         }},
        {"a measurement without its level",
         [](Composite& c) {
             Variant& entry = c.at("mapFramePoints").asComposite().at("directMap").asArray()[3];
             entry.asArray()[1].asArray()[1].asArray()[1].asComposite().erase("level");
         }},
        {"no observation index", [](Composite& c) { c.erase("mapFramePoints"); }},
        {"no list of points", [](Composite& c) { c.erase("points"); }},
        {"a newer version", [](Composite& c) { c["mapVersion"] = Variant(81); }},
    };
    for (const auto& [what, edit] : cases) {
        expectSameReads(storedWith(map, edit), what);
    }
    ListsFirst listsFirst(map);
    const std::string forward = written({&listsFirst});
    expectSameReads(forward, "the lists before the index");
    // The same map as from the stored order.
    TwoReads reads(forward);
    TwoReads stored(test::recordBytes(map));
    EXPECT_TRUE(reads.straight.isGood());
    EXPECT_EQ(test::contentsOf(reads.straight).differences(test::contentsOf(stored.straight)), "")
        << "the lists before the index";
}

// Every kind of record the scene of the other tests holds (keyframes, points and a bad one,
// measurements, graph, forest, both models), in a map of 4 keyframes and 16 points: each trial
// reads and compares the whole stream twice, and in a smaller stream a flip lands in each kind of
// record at least as often.
TEST_F(MapStreamReading, DamagedStreamsReadAsThroughTheComposite) {
    ModelledMap scene(4, 16);
    const std::string bytes = test::recordBytes(scene.map);
    std::mt19937 random(73);
    std::uniform_int_distribution<std::size_t> position(0, bytes.size() - 1);
    std::uniform_int_distribution<int> value(0, 255);
    int readAsGood = 0;
    for (int trial = 0; trial < 600; ++trial) {
        std::string damaged = bytes;
        damaged[position(random)] = static_cast<char>(value(random));
        TwoReads reads(damaged);
        ASSERT_EQ(reads.straightGood, reads.compositeGood) << "trial " << trial;
        if (reads.straightGood) {
            ++readAsGood;
            EXPECT_EQ(test::contentsOf(reads.straight).differences(test::contentsOf(reads.composite)), "")
                << "trial " << trial;
        }
    }
    EXPECT_GT(readAsGood, 0) << "damage in values leaves streams that read";
}

}  // namespace
}  // namespace keldra
