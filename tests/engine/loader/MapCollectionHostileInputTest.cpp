#include "engine/loader/PaviskIrResourceLoader.h"

#include "engine/map/EdgeModel.h"
#include "engine/map/MapReader.h"
#include "engine/map/MapWriter.h"
#include "engine/map/Mesh.h"
#include "engine/map/TFModel.h"
#include "engine/serialization/LargestCollection.h"
#include "tests/engine/inference/support/TfliteModelWriter.h"
#include "tests/engine/loader/support/OxoFiles.h"
#include "tests/engine/object_tracking/support/RenderScene.h"
#include "tests/engine/serialization/HandMadeZip.h"
#include "tests/engine/support/MeshBuilder.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace keldra {
namespace {

using ovrix::test::AllocationCounter;
using test::HandEntry;
using test::LoadReport;

class MapCollectionHostileInput : public ::testing::Test {
protected:
    // Loads `archive` from a file and from memory; `check` looks at each report with the peak heap
    // the load took beyond the archive's bytes.
    template <typename Check>
    void loadBothWays(std::string archive, Check check) {
        const std::string path = dir.file("collection.oxo");
        ovrix::test::writeFile(path, archive);
        {
            SCOPED_TRACE("from a file");
            const AllocationCounter heap;
            const LoadReport report = test::loadFile(path, SDKVersion{1});
            check(report, heap.peakBytes());
        }
        {
            SCOPED_TRACE("from memory");
            std::vector<std::string> archives{std::move(archive)};
            const AllocationCounter heap;
            const LoadReport report = test::loadMemory(archives, SDKVersion{1});
            check(report, heap.peakBytes());
        }
    }

    ovrix::test::TempDir dir;
};

// The maps of a stored collection hold their object keypoint models. One whose graph would hold
// a gigabyte of tensors is refused when it is set up, before any of them is allocated; the map
// and its model's bytes load as they were, and the model never runs.
TEST_F(MapCollectionHostileInput, AMapWhoseModelWouldHoldAGigabyteLoadsWithTheModelRefused) {
    const auto collection = test::collectionOf({"object"});
    auto model = std::make_shared<TFModel>();
    model->modelBuffer = test::shareBytes(test::fourHugeInputsModel());
    MapWriter(collection->getMapForIndex(0)).get().setTFModel(model);
    loadBothWays(test::saved(collection, dir.file("saved.oxo")), [&](const LoadReport& report, long long peak) {
        ASSERT_EQ(report.loadedCalls, 1);
        EXPECT_LT(peak, 16ll << 20);
        const auto loaded = report.collection();
        ASSERT_TRUE(loaded);
        ASSERT_EQ(loaded->size(), 1u);
        const MapReader map(loaded->getMapForIndex(0));
        EXPECT_TRUE(map.isGood());
        EXPECT_EQ(map.get().getName(), "object");
        const std::shared_ptr<TFModel>& read = map.get().getTFModel();
        ASSERT_TRUE(read);
        ASSERT_TRUE(read->modelBuffer);
        EXPECT_EQ(*read->modelBuffer, *model->modelBuffer);
        EXPECT_FALSE(read->setupModel());
    });
}

// An archive's "maps" entry that states, or inflates to, more than a collection may hold fails
// the load with the format error, having cost no more than a little of the data.
TEST_F(MapCollectionHostileInput, AMapsEntryBeyondTheLargestCollectionFailsTheLoad) {
    const std::uint64_t beyond = kLargestCollectionBytes + 1;
    const struct {
        const char* what;
        HandEntry maps;
    } cases[] = {
        {"stating more", {"maps", std::string(64, '\0'), true, false, true, 0, static_cast<std::uint32_t>(beyond)}},
        {"inflating to more than it states", {"maps", "", true, false, true, beyond, 4096}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string archive = test::handMadeArchive({{"majorTree", std::string(5, '\0')}, c.maps});
        ASSERT_LT(archive.size(), 1u << 20);
        loadBothWays(archive, [](const LoadReport& report, long long peak) {
            EXPECT_EQ(report.errorCalls, 1);
            EXPECT_EQ(report.loadedCalls, 0);
            EXPECT_EQ(report.code, PaviskIrResourceLoader::kInvalidFormat);
            EXPECT_EQ(report.message, "Invalid/Unexpected MapCollection format. The collection could not be read.");
            EXPECT_LT(peak, 64ll << 20);
        });
    }
}

// An object map with an edge model of twelve edge points and the mesh `mesh`.
std::shared_ptr<MapCollection> objectMapWith(std::shared_ptr<Mesh> mesh) {
    const auto collection = test::collectionOf({"object"}, 12);
    auto model = std::make_shared<EdgeModel>();
    for (const auto& edge : test::cubeEdges(0.04f)) {
        model->lineModel.push_back(test::renderPoint(edge.first, edge.second));
    }
    model->mesh = std::move(mesh);
    MapWriter(collection->getMapForIndex(0)).get().setEdgeModel(model);
    return collection;
}

// One face of 4,096 corners listed 4,096 times by its sub-mesh: 16.7 million corners drawn from
// a file of a few kilobytes. The load fails as unreadable, the reason logged, at little cost.
TEST_F(MapCollectionHostileInput, AFaceListedThousandsOfTimesFailsTheLoad) {
    const auto collection =
        objectMapWith(std::make_shared<Mesh>(test::faceListedOverAndOver(4096, 4096)));
    const std::string archive = test::saved(collection, dir.file("saved.oxo"));
    EXPECT_LT(archive.size(), 16u << 10);
    loadBothWays(archive, [](const LoadReport& report, long long peak) {
        EXPECT_EQ(report.errorCalls, 1);
        EXPECT_EQ(report.loadedCalls, 0);
        EXPECT_EQ(report.code, PaviskIrResourceLoader::kInvalidFormat);
        EXPECT_LT(peak, 64ll << 20);
    });
    const ovrix::test::LogCapture log;
    EXPECT_EQ(test::loadFile(dir.file("saved.oxo"), SDKVersion{1}).errorCalls, 1);
    const std::vector<std::string> lines = log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.find("mesh refused: the sub-meshes list more than 16384 corners") !=
                                       std::string::npos;
                            }),
              1);
}

// The limit refuses nothing a real object map holds: the box of the object tracker's tests with
// its textured mesh (a sub-mesh per face, a picture on two faces, flat colours on the others)
// loads with the render lists and textures it was saved with.
TEST_F(MapCollectionHostileInput, TheBoxObjectMapLoadsWithItsRenderLists) {
    const std::vector<std::array<float, 5>> corners = test::boxCorners(TooN::makeVector(0.05f, 0.04f, 0.03f));
    test::CornerMesh builder;
    for (std::size_t face = 0; face < 6; ++face) {
        builder.addGroup({corners.begin() + static_cast<std::ptrdiff_t>(6 * face),
                          corners.begin() + static_cast<std::ptrdiff_t>(6 * face + 6)},
                         face < 2 ? 0 : static_cast<std::int32_t>(face));
    }
    std::shared_ptr<Mesh> mesh = builder.finish();
    std::vector<unsigned char> picture(100 * 60 * 3);
    for (std::size_t i = 0; i < picture.size(); ++i) {
        picture[i] = static_cast<unsigned char>((i * 37) % 251);
    }
    mesh->textures[0].diffuseTexImage = Layer<unsigned char>(100, 60, picture.data(), FrameColorSpace::RGB);
    for (std::int32_t face = 2; face < 6; ++face) {
        mesh->textures[face].diffuseReflectivity = TooN::makeVector(0.1f * static_cast<float>(face), 0.5f, 0.25f);
    }
    mesh->updateSubMeshRenderingData();
    const auto collection = objectMapWith(mesh);
    std::vector<MeshRenderingData> saved;
    collection->getMeshDataForCollection(saved);
    ASSERT_EQ(saved.size(), 1u);
    ASSERT_EQ(saved[0].subMeshes.size(), 6u);

    loadBothWays(test::saved(collection, dir.file("saved.oxo")), [&](const LoadReport& report, long long) {
        ASSERT_EQ(report.loadedCalls, 1);
        std::vector<MeshRenderingData> loaded;
        report.collection()->getMeshDataForCollection(loaded);
        ASSERT_EQ(loaded.size(), 1u);
        ASSERT_EQ(loaded[0].subMeshes.size(), saved[0].subMeshes.size());
        for (std::size_t s = 0; s < saved[0].subMeshes.size(); ++s) {
            SCOPED_TRACE(s);
            EXPECT_EQ(loaded[0].subMeshes[s].vertices, saved[0].subMeshes[s].vertices);
            EXPECT_EQ(loaded[0].subMeshes[s].normals, saved[0].subMeshes[s].normals);
            EXPECT_EQ(loaded[0].subMeshes[s].texCoords, saved[0].subMeshes[s].texCoords);
            EXPECT_EQ(loaded[0].subMeshes[s].textureId, saved[0].subMeshes[s].textureId);
        }
        ASSERT_EQ(loaded[0].textures.size(), 5u);
        const Layer<unsigned char>* image = loaded[0].textures.at(0).diffuseTexImage.get();
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(image->width * image->height * image->channels, 100 * 60 * 3);
        EXPECT_TRUE(std::equal(picture.begin(), picture.end(), image->data));
        EXPECT_EQ(loaded[0].textures.at(4).diffuseReflectivity, TooN::makeVector(0.4f, 0.5f, 0.25f));
    });
}

}  // namespace
}  // namespace keldra
