/*
 * Checks loading of map collections from .oxo archives, both from a file path and from in-memory
 * images, mainly through the OxoFiles helpers loadFile and loadMemory, which gather the loader's
 * callbacks into a LoadReport. Each test builds collections with collectionOf or objectCollection
 * and writes them with saved, or with writeArchive after EditedCollection has erased record
 * members. A load must then give either exactly one error callback with a given code and message,
 * or exactly one loaded callback whose collection is inspected. The synchronous entry points must
 * return true with the collection, or false and leave their output pointer as it was.
 */
#include "engine/loader/PaviskIrResourceLoader.h"

#include "engine/map/MapReader.h"
#include "engine/map/MapWriter.h"
#include "tests/engine/loader/support/OxoFiles.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace keldra {
namespace {

using ovrix::test::TempDir;
using ovrix::test::writeFile;
using test::collectionOf;
using test::LoadReport;
using test::saved;

// Expected with code 1001 when the archive's record lacks both "majorTree" and "forest"; a record
// that keeps "forest" still loads.
const std::string kMissingMembers =
    "Invalid/Unexpected MapCollection format. 'maps/0', 'majorTree' or 'forest' is missing.";
// Expected with code 1001 when the archive opens but the collection inside is refused, as for the
// map version set in the first test.
const std::string kUnreadable = "Invalid/Unexpected MapCollection format. The collection could not be read.";

// A collection whose first map holds an edge model of `edgePoints` edge points.
std::shared_ptr<MapCollection> objectCollection(const std::vector<std::string>& names, std::size_t edgePoints = 5) {
    const auto collection = collectionOf(names);
    auto edges = std::make_shared<test::StoredEdgeModel>();
    edges->edgePoints = edgePoints;
    // Only map 0 gets the edge model here; with SDKVersion{0} such a collection is refused with
    // code 1003.
    MapWriter(collection->getMapForIndex(0)).get().setEdgeModel(edges);
    return collection;
}

// Exactly one error callback and no loaded callback, so a load that reports twice, or reports and
// then also loads, fails here.
void expectError(const LoadReport& report, int code, const std::string& message) {
    EXPECT_EQ(report.errorCalls, 1);
    EXPECT_EQ(report.loadedCalls, 0);
    EXPECT_EQ(report.code, code);
    EXPECT_EQ(report.message, message);
}

// Each test gets a fresh temporary directory and a test::StoredEdgeModels that exists for the
// whole test body.
class MapCollectionLoad : public ::testing::Test {
protected:
    const test::StoredEdgeModels models;
    TempDir dir;
};

TEST_F(MapCollectionLoad, FilesThatCannotBeUsedReportOneErrorEach) {
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> write;  // nothing written: no file
        SDKVersion version;
        int code;
        std::string message;
    };
    const auto collection = collectionOf({"hall"});
    const auto newer = collectionOf({"hall"});
    // Map 0 of this copy gets version 81, which the "newer version" case below expects to be
    // refused with kUnreadable.
    MapWriter(newer->getMapForIndex(0)).setMapVersion(81);
    // Codes seen here: 1002 when no input stream can be made (a missing file, or 600 'x' bytes
    // that are no archive), 1001 for a record that cannot be read, and 1003 for an edge model
    // loaded with SDKVersion{0}.
    const std::vector<Case> cases = {
        {"no file", [](const std::string&) {}, SDKVersion{1}, 1002,
         "Unable to create input stream. No such file or directory."},
        {"no archive", [](const std::string& path) { writeFile(path, std::string(600, 'x')); }, SDKVersion{1}, 1002,
         "Unable to create input stream."},
        {"neither \"majorTree\" nor \"forest\"",
         [&](const std::string& path) {
             // Rewrites the saved record with both members erased, so the archive is a valid zip
             // that the record check refuses.
             test::writeArchive(test::EditedCollection(*collection,
                                                       [](auto& record) {
                                                           record.erase("majorTree");
                                                           record.erase("forest");
                                                       }),
                                path);
         },
         SDKVersion{1}, 1001, kMissingMembers},
        {"a map of a newer version", [&](const std::string& path) { saved(newer, path); }, SDKVersion{1}, 1001,
         kUnreadable},
        {"an edge model for the plain edition", [](const std::string& path) { saved(objectCollection({"cup"}), path); },
         SDKVersion{0}, 1003, "MapCollection with an edge model needs SDK version 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The file is named after the case so cases never share a file; the "no file" case writes
        // nothing, so its path does not exist.
        const std::string path = dir.file(std::string(c.what) + ".oxo");
        c.write(path);
        testing::internal::CaptureStdout();  // a refused map version prints its message
        const LoadReport report = test::loadFile(path, c.version);
        // Ends the capture before the next case starts one; the printed text itself is discarded.
        testing::internal::GetCapturedStdout();
        expectError(report, c.code, c.message);
    }
}

// A record with "forest" but no "majorTree" still loads and its classification reports a forest;
// hasEdgeModel follows whether map 0 carries an edge model.
TEST_F(MapCollectionLoad, AFileLoadsWithAForestAndNoMajorTreeAndTellsOfEdgeModels) {
    struct Case {
        const char* what;
        std::shared_ptr<MapCollection> collection;
        bool eraseMajorTree;
        SDKVersion version;
        bool hasEdgeModel;
    };
    const std::vector<Case> cases = {
        {"as saved, plain edition", collectionOf({"hall", "stairs"}), false, SDKVersion{0}, false},
        {"no \"majorTree\"", collectionOf({"hall", "stairs"}), true, SDKVersion{0}, false},
        {"an edge model, full edition", objectCollection({"cup", "lid"}), false, SDKVersion{1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case reuses one path; saved replaces the previous case's file.
        const std::string path = dir.file("scene.oxo");
        saved(c.collection, path);
        if (c.eraseMajorTree) {
            // Overwrites the just-saved archive with the same record minus "majorTree".
            test::writeArchive(test::EditedCollection(*c.collection, [](auto& record) { record.erase("majorTree"); }),
                               path);
        }
        const LoadReport report = test::loadFile(path, c.version);
        ASSERT_EQ(report.loadedCalls, 1) << report.message;
        EXPECT_EQ(report.errorCalls, 0);
        EXPECT_EQ(report.hasEdgeModel, c.hasEdgeModel);
        const auto loaded = report.collection();
        ASSERT_NE(loaded, nullptr);
        EXPECT_TRUE(loaded->isGood());
        EXPECT_EQ(loaded->getTargetsName(), c.collection->getTargetsName());
        EXPECT_TRUE(loaded->getClassification().hasForest());
        // collectionOf gives each map 40 points unless told otherwise, so the first loaded map
        // must still hold 40.
        EXPECT_EQ(MapReader(loaded->getMapForIndex(0)).getPoints().size(), 40u);
    }
}

TEST_F(MapCollectionLoad, TheSynchronousFileLoadGivesTheCollectionOrLeavesTheOutputAlone) {
    saved(collectionOf({"hall"}), dir.file("scene.oxo"));
    std::shared_ptr<DatasetBase> out;
    ASSERT_TRUE(PaviskIrResourceLoader::loadMapCollection(dir.file("scene.oxo"), out, SDKVersion{0}));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->getTargetsName(), std::vector<std::string>{"hall"});

    // A failed load must not touch out: it must still point to the very same object, not a copy or
    // null.
    const std::shared_ptr<DatasetBase> before = out;
    EXPECT_FALSE(PaviskIrResourceLoader::loadMapCollection(dir.file("missing.oxo"), out, SDKVersion{0}));
    EXPECT_EQ(out, before);
}

TEST_F(MapCollectionLoad, MemoryLoadsStopAtTheFirstInputThatCannotBeUsed) {
    std::vector<std::string> archives = {
        saved(collectionOf({"hall"}), dir.file("a.oxo")),
        saved(collectionOf({"stairs"}), dir.file("b.oxo")),
    };
    // A collection whose map version is 70, so merging it after the default-version archive a.oxo
    // gives code 1006.
    const auto older = collectionOf({"cellar"});
    MapWriter(older->getMapForIndex(0)).setMapVersion(70);
    archives.push_back(saved(older, dir.file("c.oxo")));
    // 300 'x' bytes: an input that no archive stream can be made from.
    archives.push_back(std::string(300, 'x'));
    archives.push_back(test::writeArchive(
        test::EditedCollection(*collectionOf({"attic"}),
                               [](auto& record) {
                                   record.erase("majorTree");
                                   record.erase("forest");
                               }),
        dir.file("d.oxo")));
    std::vector<unsigned char*> images = test::imagesOf(archives);
    const std::vector<unsigned int> sizes = test::sizesOf(archives);
    // Index -1 stands for a null image, so a case can place a null pointer at any position.
    const auto pick = [&](std::vector<int> which) {
        std::vector<unsigned char*> picked;
        for (int i : which) {
            picked.push_back(i < 0 ? nullptr : images[static_cast<std::size_t>(i)]);
        }
        return picked;
    };
    // A null image still gets a size (10) so the sizes vector keeps the images' length and the
    // null check, not the size check, is what fires.
    const auto sizesFor = [&](std::vector<int> which) {
        std::vector<unsigned int> picked;
        for (int i : which) {
            picked.push_back(i < 0 ? 10u : sizes[static_cast<std::size_t>(i)]);
        }
        return picked;
    };
    struct Case {
        const char* what;
        std::vector<unsigned char*> images;
        std::vector<unsigned int> sizes;
        int code;
        std::string message;
    };
    // Inputs are checked in order and the first failure wins: in {0, 2, -1} the version clash
    // between images 0 and 2 gives 1006 before the null third image is reached; in {1, 4} the good
    // first archive is merged and then d.oxo gives 1001.
    const std::vector<Case> cases = {
        {"two images, one size", pick({0, 1}), {sizes[0]}, 1004, "Mismatch between sizes of input during loading"},
        {"a null image after a good one", pick({0, -1}), sizesFor({0, -1}), 1005, "Input pointer is invalid"},
        {"another version after the first merge, before a null image", pick({0, 2, -1}), sizesFor({0, 2, -1}), 1006,
         "Input oxos are of different version"},
        {"no archive", pick({3}), sizesFor({3}), 1002, "Unable to create input stream."},
        {"neither \"majorTree\" nor \"forest\"", pick({1, 4}), sizesFor({1, 4}), 1001, kMissingMembers},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectError(test::loadMemory(c.images, c.sizes, SDKVersion{1}), c.code, c.message);
    }
}

// Three archives holding 1, 2 and 1 maps merge into four maps in input order.
TEST_F(MapCollectionLoad, MemoryArchivesAreMergedInOrderWithTheMapNamesOfEachInput) {
    std::vector<std::string> archives = {
        saved(collectionOf({"hall"}, 40, 1), dir.file("a.oxo")),
        saved(objectCollection({"cup", "lid"}), dir.file("b.oxo")),
        saved(collectionOf({"stairs"}, 25, 3), dir.file("c.oxo")),
    };
    const LoadReport report = test::loadMemory(archives, SDKVersion{1});
    ASSERT_EQ(report.loadedCalls, 1) << report.message;
    EXPECT_EQ(report.errorCalls, 0);
    EXPECT_TRUE(report.hasEdgeModel);
    const auto merged = report.collection();
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(merged->getTargetsName(), (std::vector<std::string>{"hall", "cup", "lid", "stairs"}));
    EXPECT_TRUE(merged->isGood());
    EXPECT_TRUE(merged->getClassification().hasForest());
    // One strength entry per merged map, here matching each input's point count: 40 for hall, 40
    // for cup and lid (the default), 25 for stairs.
    EXPECT_EQ(merged->getClassification().getStrengthMap(), (std::vector<std::int32_t>{40, 40, 40, 25}));
    // Partial metadata comes one per input archive, not one per map, each listing that archive's
    // map names.
    ASSERT_EQ(report.metadata.partialMetadata.size(), 3u);
    EXPECT_EQ(report.metadata.partialMetadata[0].targetNames, std::vector<std::string>{"hall"});
    EXPECT_EQ(report.metadata.partialMetadata[1].targetNames, (std::vector<std::string>{"cup", "lid"}));
    EXPECT_EQ(report.metadata.partialMetadata[2].targetNames, std::vector<std::string>{"stairs"});
}

// No inputs is not an error: the loaded callback fires with an empty collection and no partial
// metadata.
TEST_F(MapCollectionLoad, AMemoryLoadWithoutInputsGivesAnEmptyCollection) {
    std::vector<std::string> none;
    const LoadReport report = test::loadMemory(none, SDKVersion{0});
    ASSERT_EQ(report.loadedCalls, 1);
    ASSERT_NE(report.collection(), nullptr);
    EXPECT_TRUE(report.collection()->empty());
    EXPECT_TRUE(report.metadata.partialMetadata.empty());
    EXPECT_FALSE(report.hasEdgeModel);
}

TEST_F(MapCollectionLoad, TheSynchronousMemoryLoadGivesTheMergedCollectionOrLeavesTheOutputAlone) {
    std::vector<std::string> archives = {saved(collectionOf({"hall"}), dir.file("a.oxo")),
                                         saved(collectionOf({"stairs"}), dir.file("b.oxo"))};
    std::shared_ptr<DatasetBase> out;
    ASSERT_TRUE(PaviskIrResourceLoader::loadMapCollectionFromMemory(test::imagesOf(archives), test::sizesOf(archives),
                                                                    out, SDKVersion{0}));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->getTargetsName(), (std::vector<std::string>{"hall", "stairs"}));

    const std::shared_ptr<DatasetBase> before = out;
    // Two images with the single size {1u} fail the size check, so out must keep the earlier
    // merged collection.
    EXPECT_FALSE(PaviskIrResourceLoader::loadMapCollectionFromMemory(test::imagesOf(archives), {1u}, out,
                                                                     SDKVersion{0}));
    EXPECT_EQ(out, before);
}

}  // namespace
}  // namespace keldra
