// Map files byte for byte: a grown map, a map with a mesh and an object keypoint model, and a
// collection of two maps are written to exactly the bytes recorded here (their sizes and FNV-1a
// checksums, taken from the writers these files were first written with), and read back to the
// maps they were written from.
#include "engine/foundation/OXRandGen.h"
#include "engine/map/MapCollection.h"
#include "engine/map/TFModel.h"
#include "engine/serialization/BinaryInputStream.h"
#include "engine/serialization/BinaryOutputStream.h"
#include "engine/serialization/ZipBinInputStream.h"
#include "tests/engine/loader/support/OxoFiles.h"
#include "tests/engine/map/support/GrownMap.h"
#include "tests/engine/serialization/ZipEntries.h"
#include "tests/engine/support/BinaryRoundTrip.h"
#include "tests/engine/support/MapScene.h"
#include "tests/engine/support/MeshBuilder.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <TooN/se3.h>

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace keldra {
namespace {

using test::InspectedMap;

struct Recorded {
    std::size_t size;
    std::uint64_t checksum;
};

std::uint64_t fnv1a(const std::string& bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char byte : bytes) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

void expectRecorded(const std::string& bytes, const Recorded& recorded, const std::string& what) {
    EXPECT_TRUE(bytes.size() == recorded.size && fnv1a(bytes) == recorded.checksum)
        << what << ": written {" << bytes.size() << ", 0x" << std::hex << fnv1a(bytes) << "}";
}

std::string binaryOf(const Serializable& record) {
    std::ostringstream out;
    BinaryOutputStream writer(out);
    writer << record;
    EXPECT_TRUE(writer.good());
    return out.str();
}

// A record's members as written, less those named.
std::string binaryWithout(const Serializable& record, const std::vector<std::string>& left) {
    Variant root = Variant::makeComposite(test::compositeOf(record));
    for (const std::string& key : left) {
        root.asComposite().erase(key);
    }
    return test::binaryOf(root);
}

// What a map holds, by indexes and values, so that maps with payloads of their own compare.
struct MapContents {
    // Index, translation, rotation, and the rest of the payload's record.
    struct KeyFrameValue {
        std::int32_t index;
        TooN::Vector<3, float> translation;
        TooN::Matrix<3, 3, float> rotation;
        std::string rest;
    };
    std::vector<KeyFrameValue> keyFrames;
    std::vector<std::pair<std::int32_t, std::string>> points;
    std::map<std::pair<std::int32_t, std::int32_t>, std::string> links;
    CovisibilityGraph::Graph graph;
    std::string forest;
    std::string edgeModel;
    std::string tfModel;
};

MapContents contentsOf(const Map& map) {
    MapContents contents;
    for (const KeyFrame& keyFrame : map.getKeyFrames()) {
        contents.keyFrames.push_back({keyFrame.getIndex(), keyFrame.getCamFromWorld().get_translation(),
                                      keyFrame.getCamFromWorld().get_rotation().get_matrix(),
                                      binaryWithout(*keyFrame.getSharedData(), {"camFromWorld"})});
        for (const auto& [point, measurement] : map.getMeasurements(keyFrame)) {
            contents.links.emplace(std::make_pair(keyFrame.getIndex(), point.getIndex()), binaryOf(measurement));
        }
    }
    for (const MapPoint& point : map.getPoints()) {
        contents.points.emplace_back(point.getIndex(), binaryOf(*point.getSharedData()));
    }
    // The members a map keeps to itself, reached through the names the inspecting map gives them.
    contents.graph = (map.*(&InspectedMap::covisibilityGraph)).graph();
    contents.forest = binaryOf(map.*(&InspectedMap::forest));
    if (map.getEdgeModel()) {
        contents.edgeModel = binaryOf(*map.getEdgeModel());
    }
    if (map.getTFModel()) {
        contents.tfModel = binaryOf(*map.getTFModel());
    }
    return contents;
}

// Keyframes, points, measurements, graph counts, forest and models equal; rotations up to the
// rounding of the stored form.
void expectSameContents(const MapContents& read, const MapContents& written, const std::string& what) {
    ASSERT_EQ(read.keyFrames.size(), written.keyFrames.size()) << what;
    for (std::size_t i = 0; i < read.keyFrames.size(); ++i) {
        const MapContents::KeyFrameValue& a = read.keyFrames[i];
        const MapContents::KeyFrameValue& b = written.keyFrames[i];
        EXPECT_EQ(a.index, b.index) << what << ": keyframe " << i;
        EXPECT_EQ(a.translation, b.translation) << what << ": keyframe " << i;
        EXPECT_LT(TooN::norm_fro(a.rotation - b.rotation), 1e-6f) << what << ": keyframe " << i;
        EXPECT_TRUE(a.rest == b.rest) << what << ": keyframe " << i;
    }
    EXPECT_TRUE(read.points == written.points) << what << ": points";
    EXPECT_TRUE(read.links == written.links) << what << ": measurements";
    EXPECT_EQ(read.graph, written.graph) << what << ": graph";
    EXPECT_TRUE(read.forest == written.forest) << what << ": forest";
    EXPECT_TRUE(read.edgeModel == written.edgeModel) << what << ": edge model";
    EXPECT_TRUE(read.tfModel == written.tfModel) << what << ": keypoint model";
}

// A map grown from handles of fixed indexes at rising addresses. Its forest is built again from
// a fixed seed on this thread alone: a forest of more points than the mappers rebuild takes its
// descriptors in one task per tree on the compute engine, which draw from the random source in
// no fixed order.
void growFixed(Map& map, std::size_t keyFrames, std::size_t points, std::int32_t firstIndex, unsigned seed) {
    test::growMap(map, test::inAddressOrder<KeyFrame>(keyFrames, firstIndex),
                  test::inAddressOrder<MapPoint>(points, firstIndex), seed);
    std::vector<std::vector<unsigned>> images;
    for (const MapPoint& point : map.getPoints()) {
        std::vector<unsigned>& words = images.emplace_back();
        const std::vector<unsigned char>& bytes = point->descriptor;
        for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
            words.push_back(static_cast<unsigned>(bytes[i]) << 24 | static_cast<unsigned>(bytes[i + 1]) << 16 |
                            static_cast<unsigned>(bytes[i + 2]) << 8 | static_cast<unsigned>(bytes[i + 3]));
        }
    }
    RandomForest& forest = map.*(&InspectedMap::forest);
    OXRandGen::seed(seed);
    forest.reset(8, Map::kMapperTrees, std::numeric_limits<unsigned>::max());
    forest.add_images(images, -1);
}

// An edge model with a mesh of a unit cube, and an object keypoint model whose bytes are no
// network (kept and written back as they are).
void addModels(Map& map) {
    auto edges = std::make_shared<test::StoredEdgeModel>();
    edges->edgePoints = 42;
    using test::v3;
    edges->mesh = std::make_shared<Mesh>(test::meshOf(
        {v3(0, 0, 0), v3(1, 0, 0), v3(1, 1, 0), v3(0, 1, 0), v3(0, 0, 1), v3(1, 0, 1), v3(1, 1, 1), v3(0, 1, 1)},
        {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}}));
    map.setEdgeModel(edges);
    auto model = std::make_shared<TFModel>();
    model->objectInfo.keyPoints3d = {TooN::makeVector(0.0f, 0.5f, 1.0f), TooN::makeVector(1.0f, 0.25f, 0.0f)};
    model->objectInfo.boundingBox3d = {TooN::makeVector(-1.0f, -1.0f, -1.0f), TooN::makeVector(1.0f, 1.0f, 1.0f)};
    model->objectInfo.inputBatchSize = 1;
    model->objectInfo.inputWidth = 64;
    model->objectInfo.inputHeight = 48;
    model->objectInfo.inputChannels = 3;
    model->objectInfo.numClasses = 1;
    model->objectInfo.numKeypoints = 2;
    model->modelBuffer = std::make_shared<const std::vector<unsigned char>>(std::vector<unsigned char>{'n', 'o', 'n', 'e'});
    map.setTFModel(model);
}

void readMap(const std::string& bytes, Map& map) {
    BinaryInputStream reader(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    reader >> map;
    EXPECT_TRUE(reader.good());
    EXPECT_TRUE(map.isGood());
}

class MapFileBytes : public ::testing::Test {
protected:
    test::IndexCounters counters;
    test::StoredEdgeModels edgeModels;
};

TEST_F(MapFileBytes, TheGrownMap) {
    InspectedMap map;
    growFixed(map, test::kGrownKeyFrames, test::kGrownPoints, 0, 7);
    const std::string bytes = binaryOf(map);
    expectRecorded(bytes, {7982206, 0x34ef6a578418264a}, "grown map");
    Map read;
    readMap(bytes, read);
    expectSameContents(contentsOf(read), contentsOf(map), "grown map read back");
}

TEST_F(MapFileBytes, AMapWithAMeshAndAnObjectKeypointModel) {
    InspectedMap map;
    growFixed(map, 12, 300, 5000, 11);
    addModels(map);
    map.setName("workbench");
    map.setThumbnail({0x89, 'P', 'N', 'G', 1, 2, 3});
    map.setPhysicalSize(0.75);
    const std::string bytes = binaryOf(map);
    expectRecorded(bytes, {258095, 0x7e8ad23a35a9ed18}, "map with models");
    Map read;
    readMap(bytes, read);
    expectSameContents(contentsOf(read), contentsOf(map), "map with models read back");
    EXPECT_EQ(read.getName(), "workbench");
    EXPECT_EQ(read.getThumbnail(), map.getThumbnail());
    EXPECT_EQ(read.getPhysicalSize(), 0.75);
}

TEST_F(MapFileBytes, ACollectionOfTwoMaps) {
    MapCollection collection;
    growFixed(collection[collection.expand()], 20, 1000, 100000, 3);
    growFixed(collection[collection.expand()], 15, 800, 200000, 4);
    collection[0].setName("hall");
    collection[1].setName("stairs");
    addModels(collection[1]);
    OXRandGen::seed(5);
    collection.prepareForClassification(true);

    const ovrix::test::TempDir dir;
    const std::string path = dir.file("two.oxo");
    test::writeArchive(collection, path);
    const std::map<std::string, Recorded> recorded = {
        {"allowFastInfoLoading", {2, 0x8328807b4eb6fed}}, {"collectionId", {5, 0xe4bc4fd9252be94f}},
        {"collectionVersion", {5, 0xe6668d3e3460fbff}},   {"creationDate", {5, 0xe4bc4fd9252be94f}},
        {"forest", {408585, 0x631a72a672d45c05}},         {"majorTree", {10, 0xf7acf2b513bacde}},
        {"mapCollectionInfo", {10, 0xf7acf2b513bacde}},   {"maps", {1469417, 0xc639d3fab6deb45b}},
    };
    std::vector<std::string> names;
    for (const test::ArchiveEntry& entry : test::listZipEntries(path)) {
        names.push_back(entry.name);
        ASSERT_EQ(recorded.count(entry.name), 1u) << entry.name;
        expectRecorded(entry.bytes, recorded.at(entry.name), entry.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"allowFastInfoLoading", "collectionId", "collectionVersion", "creationDate",
                                              "forest", "majorTree", "mapCollectionInfo", "maps"}));

    MapCollection read;
    ZipBinInputStream stream(path);
    stream >> read;
    ASSERT_TRUE(stream.good());
    ASSERT_EQ(read.size(), 2u);
    for (int m = 0; m < 2; ++m) {
        expectSameContents(contentsOf(read[m]), contentsOf(collection[m]), "map " + std::to_string(m) + " read back");
    }
    EXPECT_EQ(read[1].getName(), "stairs");
    EXPECT_TRUE(binaryOf(read.getClassification()) == binaryOf(collection.getClassification()));
}

}  // namespace
}  // namespace keldra
