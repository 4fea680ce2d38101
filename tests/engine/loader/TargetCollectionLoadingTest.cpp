/*
 * Exercises PaviskIrResourceLoader's ways of producing a DatasetBase: target collection files,
 * unpacked through a temporary file named by a numeric token; image and zip files that fall back
 * to on-device datasets; LZMA collections in memory; JPEGs in memory and from cloud streams; and
 * merging of on-device datasets. Inputs are written to one temporary directory, and a second is
 * handed to the loader and checked empty after each load. The fixture builds on-device datasets
 * through the loader itself, so merging is tested on real loader output.
 */
#include "engine/loader/PaviskIrResourceLoader.h"

#include "common/camera/CloudRecognitionData.h"
#include "common/core/FreeImageLifetime.h"
#include "engine/recognition/OXC.h"
#include "engine/recognition/OXMTClassification.h"
#include "engine/recognition/RandomForestOXMT_HE.h"
#include "tests/engine/recognition/CollectionWriter.h"
#include "tests/engine/recognition/support/TargetPictures.h"
#include "tests/engine/support/PythonZip.h"
#include "tests/support/RunOnOwnThread.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace keldra {
namespace {

using Loader = PaviskIrResourceLoader;
using Dimensions = std::vector<std::pair<unsigned long, unsigned long>>;

// The names in a directory, without "." and "..".
std::vector<std::string> listing(const std::string& directory) {
    // If the directory cannot be opened, an empty list is returned. Order is whatever readdir
    // gives, which the tests use only to check for emptiness.
    std::vector<std::string> names;
    if (DIR* dir = opendir(directory.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        closedir(dir);
    }
    return names;
}

// A target collection file's bytes: two targets, compressed as LZMA-alone.
std::string collectionFile() {
    // Two targets are trained, tarred and wrapped as LZMA-alone, the form loadOXC and
    // loadOXCFromMemory read as a collection.
    test::CollectionContents contents = test::randomCollection(2, 8, 3);
    test::trainForest(contents);
    return test::lzmaAlone(test::tarCollection(contents));
}

class TargetCollectionLoading : public ::testing::Test {
protected:
    // An on-device dataset of one JPEG per name, built through the loader.
    static std::shared_ptr<DatasetBase> onDevice(const std::vector<std::string>& names) {
        // Each name gets its own 320x240 picture, seeded from i + 1. Raw pointers are taken only
        // after the picture list is complete, and the pictures outlive the loader call.
        std::vector<std::vector<unsigned char>> pictures;
        std::vector<unsigned char*> images;
        std::vector<unsigned> sizes;
        for (std::size_t i = 0; i < names.size(); ++i) {
            pictures.push_back(test::squaresPicture(320, 240, static_cast<std::uint32_t>(i + 1)));
        }
        for (std::vector<unsigned char>& picture : pictures) {
            images.push_back(picture.data());
            sizes.push_back(static_cast<unsigned>(picture.size()));
        }
        std::shared_ptr<DatasetBase> out;
        EXPECT_TRUE(
            Loader::createOXCFromImageMemory(images, sizes, names, Dimensions(names.size(), {320, 240}), out, SDKVersion{1}));
        return out;
    }

    // The image library is initialised only for the encoding of the tests' pictures; the loader
    // takes its own reference for each build.
    static void SetUpTestSuite() { ovrix::common_code::InitializeFreeImageIfNeeded(); }
    static void TearDownTestSuite() { ovrix::common_code::DeInitialiseFreeImageIfNeeded(); }

    // files holds the inputs, and temporary is the directory given to the loader, which each test
    // checks is left empty.
    ovrix::test::TempDir files;
    ovrix::test::TempDir temporary;
};

TEST_F(TargetCollectionLoading, ACollectionFileIsReadThroughATemporaryFileNamedByAToken) {
    const std::string path = files.file("targets.oxc");
    ovrix::test::writeFile(path, collectionFile());
    std::shared_ptr<DatasetBase> out;
    ASSERT_TRUE(Loader::loadOXC(path, temporary.path(), out, SDKVersion{0}));
    const auto collection = std::dynamic_pointer_cast<OXC>(out);
    ASSERT_NE(collection, nullptr);
    EXPECT_TRUE(collection->isGood());
    // The collection records the temporary directory as its dir, and the token as its name.
    EXPECT_EQ(collection->configuration().dir, temporary.path());
    const std::string& token = collection->configuration().name;
    EXPECT_FALSE(token.empty());
    EXPECT_TRUE(std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; })) << token;
    EXPECT_TRUE(listing(temporary.path()).empty()) << "the temporary file is removed";
}

TEST_F(TargetCollectionLoading, ConcurrentLoadsUseTemporaryFilesOfTheirOwn) {
    const std::string path = files.file("targets.oxc");
    ovrix::test::writeFile(path, collectionFile());
    std::shared_ptr<DatasetBase> first;
    std::shared_ptr<DatasetBase> second;
    bool firstLoaded = false;
    bool secondLoaded = false;
    ovrix::test::runOnOwnThread([&] {
        // The second load starts on another thread before this thread's own load, so the two may
        // run at once on the same file and directory. Different tokens show that each used its own
        // temporary file.
        std::thread other([&] { secondLoaded = Loader::loadOXC(path, temporary.path(), second, SDKVersion{1}); });
        firstLoaded = Loader::loadOXC(path, temporary.path(), first, SDKVersion{1});
        other.join();
    });
    ASSERT_TRUE(firstLoaded);
    ASSERT_TRUE(secondLoaded);
    const auto a = std::dynamic_pointer_cast<OXC>(first);
    const auto b = std::dynamic_pointer_cast<OXC>(second);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->configuration().name, b->configuration().name);
    EXPECT_TRUE(listing(temporary.path()).empty());
}

TEST_F(TargetCollectionLoading, AFileThatIsNoCollectionFallsBackToAnOnDeviceDataset) {
    const std::string image = files.file("poster.jpg");
    ovrix::test::writeFile(image, test::asString(test::squaresPicture(320, 240, 1)));
    const std::string archive = files.file("targets.zip");
    // The zip holds a JPEG and a PNG of swapped dimensions, so the fallback is exercised on both
    // formats and orientations.
    ASSERT_TRUE(test::writePythonZips(
        files.path(), {{archive, {{"a.jpg", test::asString(test::squaresPicture(320, 240, 2))},
                                  {"b.png", test::asString(test::squaresPicture(240, 320, 3, FIF_PNG))}}}}));
    const struct {
        std::string path;
        bool loaded;
        std::vector<std::string> names;
    } cases[] = {
        {image, true, {"poster"}},
        {archive, true, {"a", "b"}},
        {files.file("missing.oxc"), false, {}},
    };
    // The targets are named after the files without their extensions: "poster", and "a" and "b". A
    // missing file makes loadOXC return false, yet it still hands out an OXMTClassification, which
    // is not good and has no targets.
    for (const auto& c : cases) {
        std::shared_ptr<DatasetBase> out;
        EXPECT_EQ(Loader::loadOXC(c.path, temporary.path(), out, SDKVersion{1}), c.loaded) << c.path;
        const auto dataset = std::dynamic_pointer_cast<OXMTClassification>(out);
        ASSERT_NE(dataset, nullptr) << "the fallback's dataset is handed out, usable or not: " << c.path;
        EXPECT_EQ(dataset->isGood(), c.loaded);
        EXPECT_EQ(dataset->getTargetsName(), c.names);
        EXPECT_TRUE(listing(temporary.path()).empty());
    }
}

TEST_F(TargetCollectionLoading, ACollectionInMemoryIsHandedOutOnlyWhenItsDataIsLzma) {
    const std::string good = collectionFile();
    const std::string unreadable = test::lzmaAlone("not a target collection");
    const std::string notLzma = "plain bytes, no LZMA header";
    // The sentinel shows whether the loader wrote to out at all. For data with no LZMA header it
    // does not, and out keeps the sentinel.
    const auto sentinel = std::make_shared<OXMTClassification>();
    const struct {
        const char* label;
        const std::string& bytes;
        bool loaded;
        bool replaced;
    } cases[] = {
        {"a collection", good, true, true},
        {"LZMA data of no collection", unreadable, false, true},
        {"no LZMA data", notLzma, false, false},
    };
    for (const auto& c : cases) {
        std::shared_ptr<DatasetBase> out = sentinel;
        EXPECT_EQ(Loader::loadOXCFromMemory(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                                            static_cast<unsigned>(c.bytes.size()), "memory", out),
                  c.loaded)
            << c.label;
        if (!c.replaced) {
            EXPECT_EQ(out, sentinel) << c.label;
            continue;
        }
        const auto collection = std::dynamic_pointer_cast<OXC>(out);
        ASSERT_NE(collection, nullptr) << c.label;
        EXPECT_EQ(collection->isGood(), c.loaded);
        // Both the good and the unreadable LZMA data produce an OXC whose dir is the name passed
        // in, "memory"; only its isGood differs.
        EXPECT_EQ(collection->configuration().dir, "memory");
    }
}

TEST_F(TargetCollectionLoading, ImagesInMemoryAndCloudImagesBuildOnDeviceDatasets) {
    std::vector<unsigned char> jpeg = test::squaresPicture(320, 240, 4);
    const std::vector<unsigned> sizes = {static_cast<unsigned>(jpeg.size())};
    std::shared_ptr<DatasetBase> out;
    ASSERT_TRUE(Loader::loadOXCFromImageMemory({jpeg.data()}, sizes, {"front"}, {{320, 240}}, "ignored", out));
    EXPECT_EQ(out->getTargetsName(), std::vector<std::string>{"front"});

    // Lists of different lengths: refused, and an empty pointer handed out.
    out = std::make_shared<OXMTClassification>();
    // Two images with one size are refused, and out is reset to an empty pointer rather than left
    // as it was.
    EXPECT_FALSE(Loader::createOXCFromImageMemory({jpeg.data(), jpeg.data()}, sizes, {"a", "b"}, Dimensions(2, {320, 240}),
                                                  out, SDKVersion{1}));
    EXPECT_EQ(out, nullptr);

    std::stringstream stream(test::asString(jpeg));
    // The stream holds the JPEG's bytes, and the one target takes the name given to
    // CloudRecognitionData. An empty stream fails and again leaves out empty.
    ASSERT_TRUE(Loader::loadDatasetFromStream(ovrix::universal_sdk::CloudRecognitionData(stream, "cloud", 30, ""), out));
    EXPECT_EQ(out->getTargetsName(), std::vector<std::string>{"cloud"});
    std::stringstream empty;
    EXPECT_FALSE(Loader::loadDatasetFromStream(ovrix::universal_sdk::CloudRecognitionData(empty, "cloud", 30, ""), out));
    EXPECT_EQ(out, nullptr);
}

TEST_F(TargetCollectionLoading, MergingKeepsTheFirstTargetOfEachNameAndTrainsTheForest) {
    const std::shared_ptr<DatasetBase> ab = onDevice({"A", "B"});
    const std::shared_ptr<DatasetBase> bc = onDevice({"B", "C"});
    // The inputs {A, B} and {B, C} merge to A, B, C. The B kept is the first input's, sharing its
    // model data pointer.
    const auto merged = std::dynamic_pointer_cast<OXMTClassification>(Loader::mergeDatasets({ab, bc}));
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(merged->getTargetsName(), (std::vector<std::string>{"A", "B", "C"}));
    const auto& first = std::dynamic_pointer_cast<OXMTClassification>(ab)->entries();
    EXPECT_EQ(merged->entries()[1].model.getSharedData(), first[1].model.getSharedData()) << "the first input's B";
    // The forest is retrained on the merged entries, so it counts three images, and its
    // descriptors equal the sum of the three entries' keypoints.
    EXPECT_EQ(merged->datasetForest()->imageCount(), 3u);
    EXPECT_EQ(merged->datasetForest()->descriptorCount(),
              merged->entries()[0].keypoints.size() + merged->entries()[1].keypoints.size() +
                  merged->entries()[2].keypoints.size());

    std::shared_ptr<DatasetBase> collection;
    const std::string file = collectionFile();
    ASSERT_TRUE(Loader::loadOXCFromMemory(reinterpret_cast<const unsigned char*>(file.data()),
                                          static_cast<unsigned>(file.size()), "memory", collection));
    const struct {
        const char* label;
        std::vector<std::shared_ptr<DatasetBase>> inputs;
    } refused[] = {
        {"no inputs", {}},
        {"a target collection", {ab, collection}},
        {"an empty pointer", {ab, nullptr}},
        {"a dataset that is not good", {std::make_shared<OXMTClassification>(), ab}},
    };
    // Each refused input list, whether empty, containing a target collection, a null pointer or a
    // dataset that is not good, makes mergeDatasets return an empty pointer.
    for (const auto& r : refused) {
        EXPECT_EQ(Loader::mergeDatasets(r.inputs), nullptr) << r.label;
    }
}

}  // namespace
}  // namespace keldra
