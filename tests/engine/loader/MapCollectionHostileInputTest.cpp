#include "engine/loader/PaviskIrResourceLoader.h"

#include "engine/map/MapReader.h"
#include "engine/map/MapWriter.h"
#include "engine/map/TFModel.h"
#include "engine/serialization/LargestCollection.h"
#include "tests/engine/inference/support/TfliteModelWriter.h"
#include "tests/engine/loader/support/OxoFiles.h"
#include "tests/engine/serialization/HandMadeZip.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace keldra
