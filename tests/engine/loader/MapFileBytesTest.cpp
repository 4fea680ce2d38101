// Map files byte for byte: a grown map, a map with a mesh and an object keypoint model, and a
// collection of two maps are written to exactly the bytes recorded here (their sizes and FNV-1a
// checksums, taken from the writers these files were first written with), and read back to the
// maps they were written from.
#include "engine/foundation/RandomStream.h"
#include "engine/map/MapCollection.h"
#include "engine/map/TFModel.h"
#include "engine/serialization/BinaryInputStream.h"
#include "engine/serialization/ZipBinInputStream.h"
#include "tests/engine/loader/support/OxoFiles.h"
#include "tests/engine/map/support/MapContents.h"
#include "tests/engine/serialization/ZipEntries.h"
#include "tests/engine/support/MapScene.h"
#include "tests/engine/support/MeshBuilder.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <TooN/se3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace keldra {
namespace {

using test::InspectedMap;

// Expected size and checksum for one written byte string. A string matches only when both values
// agree, so a same-length change is still caught.
struct Recorded {
    std::size_t size;
    std::uint64_t checksum;
};

// Computes 64-bit FNV-1a, starting from the standard offset basis and wrapping modulo 2^64. Each
// byte is xor-ed in before the multiply by the FNV prime, and that order is what makes it FNV-1a
// rather than FNV-1. The cast to unsigned char keeps bytes above 0x7f from sign-extending where
// char is signed.
std::uint64_t fnv1a(const std::string& bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char byte : bytes) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// Checks size and checksum in one expectation. On failure the message prints the written size and
// the checksum in hex, the same form as the Recorded literals, so a mismatch can be compared with
// the table directly.
void expectRecorded(const std::string& bytes, const Recorded& recorded, const std::string& what) {
    EXPECT_TRUE(bytes.size() == recorded.size && fnv1a(bytes) == recorded.checksum)
        << what << ": written {" << bytes.size() << ", 0x" << std::hex << fnv1a(bytes) << "}";
}

// An edge model with a mesh of a unit cube, and an object keypoint model whose bytes are no
// network (kept and written back as they are).
void addModels(Map& map) {
    // The mesh is eight cube corners and six four-index faces; each face indexes the corner list.
    // For example, {0, 1, 2, 3} is the z = 0 face and {4, 5, 6, 7} the z = 1 face.
    auto edges = std::make_shared<test::StoredEdgeModel>();
    edges->edgePoints = 42;
    using test::v3;
    edges->mesh = std::make_shared<Mesh>(test::meshOf(
        {v3(0, 0, 0), v3(1, 0, 0), v3(1, 1, 0), v3(0, 1, 0), v3(0, 0, 1), v3(1, 0, 1), v3(1, 1, 1), v3(0, 1, 1)},
        {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}}));
    map.setEdgeModel(edges);
    auto model = std::make_shared<TFModel>();
    // The keypoint count and the class count are kept in step with the lists: numKeypoints is 2
    // for the two entries in keyPoints3d.
    model->objectInfo.keyPoints3d = {TooN::makeVector(0.0f, 0.5f, 1.0f), TooN::makeVector(1.0f, 0.25f, 0.0f)};
    model->objectInfo.boundingBox3d = {TooN::makeVector(-1.0f, -1.0f, -1.0f), TooN::makeVector(1.0f, 1.0f, 1.0f)};
    model->objectInfo.inputBatchSize = 1;
    model->objectInfo.inputWidth = 64;
    model->objectInfo.inputHeight = 48;
    model->objectInfo.inputChannels = 3;
    model->objectInfo.numClasses = 1;
    model->objectInfo.numKeypoints = 2;
    // The buffer is shared and const, so the read-back map can only be compared with it by
    // contents, never by pointer.
    model->modelBuffer = std::make_shared<const std::vector<unsigned char>>(std::vector<unsigned char>{'n', 'o', 'n', 'e'});
    map.setTFModel(model);
}

// Reads the whole string as one map. It checks both the stream's state after the read and the
// map's own validity, so a failure in either shows up even when the content comparison that
// follows happens to pass.
void readMap(const std::string& bytes, Map& map) {
    BinaryInputStream reader(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    reader >> map;
    EXPECT_TRUE(reader.good());
    EXPECT_TRUE(map.isGood());
}

// The two members are never referenced in the test bodies. They are constructed before and
// destroyed after every test, so their lifetimes bracket each test.
class MapFileBytes : public ::testing::Test {
protected:
    test::IndexCounters counters;
    test::StoredEdgeModels edgeModels;
};

TEST_F(MapFileBytes, TheGrownMap) {
    InspectedMap map;
    test::growFixed(map, test::kGrownKeyFrames, test::kGrownPoints, 0, 7);
    const std::string bytes = test::recordBytes(map);
    // Size and checksum are exact, so any change to the written layout, or to what growFixed
    // produces, changes them.
    expectRecorded(bytes, {7982206, 0x34ef6a578418264a}, "grown map");
    Map read;
    readMap(bytes, read);
    // The read map is a plain Map while the written one is an InspectedMap, so the comparison goes
    // through contentsOf on both.
    test::expectReadBack(test::contentsOf(read), test::contentsOf(map), "grown map read back");
}

TEST_F(MapFileBytes, AMapWithAMeshAndAnObjectKeypointModel) {
    InspectedMap map;
    // Here the fixed map is smaller than the grown map, so models, name, thumbnail and physical
    // size make up a larger share of the 258095 recorded bytes.
    test::growFixed(map, 12, 300, 5000, 11);
    addModels(map);
    map.setName("workbench");
    map.setThumbnail({0x89, 'P', 'N', 'G', 1, 2, 3});
    map.setPhysicalSize(0.75);
    const std::string bytes = test::recordBytes(map);
    expectRecorded(bytes, {258095, 0x7e8ad23a35a9ed18}, "map with models");
    Map read;
    readMap(bytes, read);
    test::expectReadBack(test::contentsOf(read), test::contentsOf(map), "map with models read back");
    // Name, thumbnail and physical size are checked directly, in addition to the content
    // comparison.
    EXPECT_EQ(read.getName(), "workbench");
    EXPECT_EQ(read.getThumbnail(), map.getThumbnail());
    EXPECT_EQ(read.getPhysicalSize(), 0.75);
}

TEST_F(MapFileBytes, ACollectionOfTwoMaps) {
    MapCollection collection;
    // expand() returns the index of the map it adds, which is used at once to grow that map. The
    // two maps get different sizes and seeds.
    test::growFixed(collection[collection.expand()], 20, 1000, 100000, 3);
    test::growFixed(collection[collection.expand()], 15, 800, 200000, 4);
    collection[0].setName("hall");
    collection[1].setName("stairs");
    // Only the second map carries models, so the archive mixes a map with models and a map
    // without.
    addModels(collection[1]);
    RandomStream random(5);
    // The binding stays alive for the rest of the test and so covers prepareForClassification. The
    // recorded forest and majorTree bytes require the same draws on every run.
    const RandomStream::Binding binding(random);
    collection.prepareForClassification(true);

    const ovrix::test::TempDir dir;
    const std::string path = dir.file("two.oxo");
    test::writeArchive(collection, path);
    // Equal pairs show equal bytes: collectionId and creationDate share {5, ...}, and majorTree
    // and mapCollectionInfo share {10, ...}.
    const std::map<std::string, Recorded> recorded = {
        {"allowFastInfoLoading", {2, 0x8328807b4eb6fed}}, {"collectionId", {5, 0xe4bc4fd9252be94f}},
        {"collectionVersion", {5, 0xe6668d3e3460fbff}},   {"creationDate", {5, 0xe4bc4fd9252be94f}},
        {"forest", {408585, 0x631a72a672d45c05}},         {"majorTree", {10, 0xf7acf2b513bacde}},
        {"mapCollectionInfo", {10, 0xf7acf2b513bacde}},   {"maps", {1469417, 0xc639d3fab6deb45b}},
    };
    std::vector<std::string> names;
    for (const test::ArchiveEntry& entry : test::listZipEntries(path)) {
        names.push_back(entry.name);
        // ASSERT_EQ stops the test on a name missing from the table before at() would throw. It
        // also catches a name listed twice in the archive only through the order check below.
        ASSERT_EQ(recorded.count(entry.name), 1u) << entry.name;
        expectRecorded(entry.bytes, recorded.at(entry.name), entry.name);
    }
    // This also checks the order of entries in the archive and that none is missing.
    EXPECT_EQ(names, (std::vector<std::string>{"allowFastInfoLoading", "collectionId", "collectionVersion", "creationDate",
                                              "forest", "majorTree", "mapCollectionInfo", "maps"}));

    MapCollection read;
    ZipBinInputStream stream(path);
    stream >> read;
    ASSERT_TRUE(stream.good());
    ASSERT_EQ(read.size(), 2u);
    for (int m = 0; m < 2; ++m) {
        test::expectReadBack(test::contentsOf(read[m]), test::contentsOf(collection[m]),
                             "map " + std::to_string(m) + " read back");
    }
    EXPECT_EQ(read[1].getName(), "stairs");
    // The classification is compared by its written bytes rather than field by field.
    EXPECT_TRUE(test::recordBytes(read.getClassification()) == test::recordBytes(collection.getClassification()));
}

}  // namespace
}  // namespace keldra
