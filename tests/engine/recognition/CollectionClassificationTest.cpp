#include "engine/recognition/BaseClassification.h"

#include "engine/config/ConfigurationStore.h"
#include "engine/foundation/OXRandGen.h"
#include "engine/map/KeyFrame.h"
#include "engine/recognition/ImageRecognitionConfiguration.h"
#include "tests/engine/recognition/support/CollectionScene.h"
#include "tests/engine/support/ImageTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace keldra {
namespace {

using Recognition = ConfigurationStore::Defaults<ImageRecognitionConfiguration>;
using Vec2 = TooN::Vector<2, float>;

constexpr int kTargetWidth = 200;
constexpr int kTargetHeight = 100;

// What the scene's fixtures are made of, built once: the target images and their entries.
struct SceneParts {
    Image<unsigned char> first = test::blockTexture(kTargetWidth, kTargetHeight, 11);
    Image<unsigned char> second = test::blockTexture(180, 150, 29);
    std::string firstJpeg;
    test::TargetContents firstEntry;
    test::TargetContents secondEntry;
    Image<unsigned char> frame = test::frameShowing(first, test::scenePose());

    SceneParts() {
        std::vector<unsigned char> bytes;
        Image<unsigned char>::toStream(bytes, first);
        firstJpeg.assign(bytes.begin(), bytes.end());
        Image<unsigned char>::toStream(bytes, second);
        const std::string secondJpeg(bytes.begin(), bytes.end());
        firstEntry = test::briskTarget("first", 30, first,
                                       {TooN::makeVector(0.0f, 0.0f), TooN::makeVector(100.0f, 50.0f),
                                        TooN::makeVector(150.0f, 75.0f)},
                                       firstJpeg);
        secondEntry = test::briskTarget("second", 40, second, {}, secondJpeg);
    }
};

class CollectionClassification : public test::FreeImageTest {
protected:
    static void SetUpTestSuite() {
        test::FreeImageTest::SetUpTestSuite();
        parts = new SceneParts();
    }
    static void TearDownTestSuite() {
        delete parts;
        parts = nullptr;
        test::FreeImageTest::TearDownTestSuite();
    }
    void SetUp() override {
        ConfigurationStore::reset();
        OXRandGen::seed(7);
    }
    void TearDown() override { ConfigurationStore::reset(); }

    static test::CollectionContents contentsOf(std::vector<test::TargetContents> targets) {
        test::CollectionContents contents;
        contents.targets = std::move(targets);
        return contents;
    }
    static std::shared_ptr<OXC> bothTargets(int numCandidates = 5) {
        return test::loadedCollection(contentsOf({parts->firstEntry, parts->secondEntry}), numCandidates);
    }

    // Runs the collection classification of the scene's frame.
    bool run(const std::shared_ptr<OXC>& collection, std::vector<ClassifyResult>& candidates,
             FramePreProcessing mode = FULL_FRAME, int maxTargets = 1) {
        Image<unsigned char> frame = parts->frame;
        return classifier.classify(collection, frame, candidates, noMask, maxTargets,
                                   test::twoViewCameraMetadata(), mode);
    }

    // The largest distance between where `pose` and the scene's pose put the target's corners
    // and centre.
    static float worstReprojection(const TooN::SE3<float>& pose) {
        float worst = 0.0f;
        for (const auto& [u, v] : {std::pair{0.0f, 0.0f}, std::pair{200.0f, 0.0f}, std::pair{0.0f, 100.0f},
                                   std::pair{200.0f, 100.0f}, std::pair{100.0f, 50.0f}}) {
            const Vec2 found = test::targetSeenAt(pose, u, v, kTargetWidth, kTargetHeight);
            const Vec2 truth = test::targetSeenAt(test::scenePose(), u, v, kTargetWidth, kTargetHeight);
            worst = std::max(worst, std::hypot(found[0] - truth[0], found[1] - truth[1]));
        }
        return worst;
    }

    static SceneParts* parts;
    BaseClassification classifier;
    const Layer<unsigned char> noMask;
};

SceneParts* CollectionClassification::parts = nullptr;

TEST_F(CollectionClassification, FindsTheTargetWhereTheFrameShowsIt) {
    const auto collection = bothTargets();
    ASSERT_TRUE(collection);
    for (const FramePreProcessing mode : {FULL_FRAME, CENTER_CROP, SCALED_FULL_FRAME}) {
        SCOPED_TRACE(static_cast<int>(mode));
        std::vector<ClassifyResult> candidates;
        ASSERT_TRUE(run(collection, candidates, mode));
        ASSERT_EQ(candidates.size(), 2U);
        const ClassifyResult& found = candidates[0];
        EXPECT_EQ(found.targetName, "first");
        EXPECT_EQ(found.targetIndex, 0);
        EXPECT_TRUE(found.verified);
        EXPECT_FALSE(candidates[1].verified);
        EXPECT_LT(worstReprojection(found.pose), 6.0f);
        EXPECT_EQ(found.bestEntryIndex, 0);
        EXPECT_EQ(found.entryMatches, static_cast<float>(found.numMatches));
        EXPECT_EQ(found.targetWidth, kTargetWidth);
        EXPECT_EQ(found.targetHeight, kTargetHeight);
        EXPECT_EQ(found.physicalHeight, 30);
        ASSERT_EQ(found.targetKeypoints.size(), 3U);
        EXPECT_EQ(found.targetKeypoints[2].coordsPixel[0], 150.0f);
        ASSERT_TRUE(found.targetImageData);
        EXPECT_EQ(std::string(found.targetImageData->begin(), found.targetImageData->end()), parts->firstJpeg);
    }
}

}  // namespace
}  // namespace keldra
