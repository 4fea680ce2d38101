/*
 * Checks how BaseClassification classifies a frame against a collection of several targets. It
 * covers the direct call that fills ClassifyResult candidates, the DatasetBase dispatch that turns
 * verified candidates into RecognizedTargetResult entries with shared models, the static helpers
 * appendCollectionResults and collectionTargetModel, and descriptor extraction under the
 * configured point limits and collection kinds. A suite-wide SceneParts is built once in
 * SetUpTestSuite and read by every fixture test. It holds two textured targets, the streamed bytes
 * of the first, their collection entries and a frame showing only the first target at the scene
 * pose. Each test gets a fresh classifier and a reset ConfigurationStore, and poses are judged by
 * how far they move the first target's corners and centre from the scene pose.
 */
#include "engine/recognition/BaseClassification.h"

#include "engine/config/ConfigurationStore.h"
#include "engine/foundation/RandomStream.h"
#include "engine/foundation/SubImage.h"
#include "engine/map/KeyFrame.h"
#include "engine/recognition/ImageRecognitionConfiguration.h"
#include "tests/engine/recognition/support/CollectionScene.h"
#include "tests/engine/support/ImageTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <memory>
#include <string>
#include <vector>

namespace keldra {
namespace {

using Recognition = ConfigurationStore::Defaults<ImageRecognitionConfiguration>;
using Vec2 = TooN::Vector<2, float>;

// The first target's size; worstReprojection's corner list and the width and height checks on
// found targets and models all assume these values.
constexpr int kTargetWidth = 200;
constexpr int kTargetHeight = 100;

// What the scene's fixtures are made of, built once: the target images and their entries.
struct SceneParts {
    Image<unsigned char> first = test::blockTexture(kTargetWidth, kTargetHeight, 11);
    Image<unsigned char> second = test::blockTexture(180, 150, 29);
    std::string firstJpeg;
    test::TargetContents firstEntry;
    test::TargetContents secondEntry;
    // Only the first target appears in the frame, so in every test that classifies this frame the
    // second entry can match but never verify.
    Image<unsigned char> frame = test::frameShowing(first, test::scenePose());

    SceneParts() {
        std::vector<unsigned char> bytes;
        Image<unsigned char>::toStream(bytes, first);
        firstJpeg.assign(bytes.begin(), bytes.end());
        Image<unsigned char>::toStream(bytes, second);
        const std::string secondJpeg(bytes.begin(), bytes.end());
        // The three keypoints give known normalised values to check: with width 200 and height
        // 100, (150, 75) becomes ((150-100)/200, (75-50)/200) = (0.25, 0.125). The number after
        // the name is what later surfaces as physicalHeight 30.
        firstEntry = test::briskTarget("first", 30, first,
                                       {TooN::makeVector(0.0f, 0.0f), TooN::makeVector(100.0f, 50.0f),
                                        TooN::makeVector(150.0f, 75.0f)},
                                       firstJpeg);
        // No keypoint list is given here, so the second entry gets none beyond what the helper
        // makes of an empty list.
        secondEntry = test::briskTarget("second", 40, second, {}, secondJpeg);
    }
};

class CollectionClassification : public test::FreeImageTest {
protected:
    // Declared first: what the test makes takes its seeds from this stream, and what it draws
    // itself comes from it, whatever drew before.
    RandomStream _random{7};
    const RandomStream::Binding _binding{_random};

    // The base suite's setup runs before SceneParts streams its images, and teardown deletes the
    // parts before the base suite tears down, the reverse order.
    static void SetUpTestSuite() {
        test::FreeImageTest::SetUpTestSuite();
        parts = new SceneParts();
    }
    static void TearDownTestSuite() {
        delete parts;
        parts = nullptr;
        test::FreeImageTest::TearDownTestSuite();
    }
    // Resetting on both sides keeps values set by one test, such as NUM_POINTS in the extraction
    // test, from reaching the next.
    void SetUp() override { ConfigurationStore::reset(); }
    void TearDown() override { ConfigurationStore::reset(); }

    static test::CollectionContents contentsOf(std::vector<test::TargetContents> targets) {
        test::CollectionContents contents;
        contents.targets = std::move(targets);
        return contents;
    }
    // numCandidates is handed to the collection loader. The candidate-count test shows that zero
    // or a negative count leaves no candidates.
    static std::shared_ptr<OXC> bothTargets(int numCandidates = 5) {
        return test::loadedCollection(contentsOf({parts->firstEntry, parts->secondEntry}), numCandidates);
    }

    // Runs the collection classification of the scene's frame.
    bool run(const std::shared_ptr<OXC>& collection, std::vector<ClassifyResult>& candidates,
             FramePreProcessing mode = FULL_FRAME, int maxTargets = 1) {
        // Classifies a copy, so the suite-wide frame stays as built whatever classify does with
        // its argument.
        Image<unsigned char> frame = parts->frame;
        return classifier.classify(collection, frame, candidates, noMask, maxTargets,
                                   test::twoViewCameraMetadata(), mode);
    }

    // The largest distance between where `pose` and the scene's pose put the target's corners
    // and centre.
    static float worstReprojection(const TooN::SE3<float>& pose) {
        // Checks the four corners and the centre of the 200 x 100 target, in frame pixels. A pose
        // that is right except for a turn about the centre would still show at the corners.
        float worst = 0.0f;
        for (const auto& [u, v] : {std::pair{0.0f, 0.0f}, std::pair{200.0f, 0.0f}, std::pair{0.0f, 100.0f},
                                   std::pair{200.0f, 100.0f}, std::pair{100.0f, 50.0f}}) {
            const Vec2 found = test::targetSeenAt(pose, u, v, kTargetWidth, kTargetHeight);
            const Vec2 truth = test::targetSeenAt(test::scenePose(), u, v, kTargetWidth, kTargetHeight);
            worst = std::max(worst, std::hypot(found[0] - truth[0], found[1] - truth[1]));
        }
        return worst;
    }

    // Owned by the suite: created in SetUpTestSuite, deleted and nulled in TearDownTestSuite.
    static SceneParts* parts;
    BaseClassification classifier;
    // A default-constructed layer, passed wherever a test wants detection with no mask.
    const Layer<unsigned char> noMask;
};

SceneParts* CollectionClassification::parts = nullptr;

// Each preprocessing mode must find the first target at the scene pose and carry its entry data
// into the candidate unchanged: size, physical height, keypoints and image bytes.
TEST_F(CollectionClassification, FindsTheTargetWhereTheFrameShowsIt) {
    const auto collection = bothTargets();
    ASSERT_TRUE(collection);
    for (const FramePreProcessing mode : {FULL_FRAME, CENTER_CROP, SCALED_FULL_FRAME}) {
        SCOPED_TRACE(static_cast<int>(mode));
        std::vector<ClassifyResult> candidates;
        ASSERT_TRUE(run(collection, candidates, mode));
        // Both targets stay as candidates, the matched-but-unverified second one after the
        // verified first.
        ASSERT_EQ(candidates.size(), 2U);
        const ClassifyResult& found = candidates[0];
        EXPECT_EQ(found.targetName, "first");
        EXPECT_EQ(found.targetIndex, 0);
        EXPECT_TRUE(found.verified);
        EXPECT_FALSE(candidates[1].verified);
        EXPECT_LT(worstReprojection(found.pose), 6.0f);
        EXPECT_EQ(found.bestEntryIndex, 0);
        // With a single entry per name, the best entry's match count is the candidate's own match
        // count.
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

TEST_F(CollectionClassification, DispatchReportsTheTargetWithItsModel) {
    KeyFrame keyFrame;
    keyFrame.getLevel(0).image = parts->frame;
    std::vector<RecognizedTargetResult> results;
    const std::shared_ptr<DatasetBase> dataset = bothTargets();
    // maxTargets is 2, but only one target verifies, so exactly one result is expected.
    ASSERT_TRUE(classifier.classify(dataset, keyFrame, results, noMask, 2, test::twoViewCameraMetadata(),
                                    FULL_FRAME));
    ASSERT_EQ(results.size(), 1U);
    const RecognizedTargetResult& result = results[0];
    EXPECT_TRUE(result.recognized);
    EXPECT_EQ(result.recoRunTime, 0.0);
    EXPECT_LT(worstReprojection(result.pose), 6.0f);

    // The same frame classified directly gives the candidate the statistics come from.
    std::vector<ClassifyResult> candidates;
    // A fresh collection classified directly yields the candidate whose counts the dispatched
    // result's statistics should come from.
    ASSERT_TRUE(run(bothTargets(), candidates, FULL_FRAME, 2));
    const ClassifyResult& found = candidates[0];
    ASSERT_GT(found.numMatches, 0U);
    EXPECT_EQ(result.matches, found.numMatches);
    // inlierRatio is inliers over matches, and matchesRatio is matches over all frame keypoints.
    EXPECT_FLOAT_EQ(result.inlierRatio, static_cast<float>(found.numInliers) / found.numMatches);
    EXPECT_FLOAT_EQ(result.matchesRatio, static_cast<float>(found.numMatches) / found.numFrameKeypoints);

    const Model2dData& model = *result.model;
    EXPECT_EQ(model.name, "first");
    EXPECT_EQ(model.width, kTargetWidth);
    EXPECT_EQ(model.height, kTargetHeight);
    EXPECT_EQ(model.physicalHeight, 30);
    // The normalised values centre on (100, 50) and divide by the longer side, 200: (0, 0) gives
    // (-100/200, -50/200) = (-0.5, -0.25).
    const struct {
        Vec2 pixel;
        Vec2 normalised;
    } points[] = {{TooN::makeVector(0.0f, 0.0f), TooN::makeVector(-0.5f, -0.25f)},
                  {TooN::makeVector(100.0f, 50.0f), TooN::makeVector(0.0f, 0.0f)},
                  {TooN::makeVector(150.0f, 75.0f), TooN::makeVector(0.25f, 0.125f)}};
    ASSERT_EQ(model.keypoints.size(), 3U);
    ASSERT_EQ(model.modelPoints.size(), 3U);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const InterestPoint& k = model.keypoints[i];
        EXPECT_EQ(k.coordsPixel, points[i].pixel);
        EXPECT_EQ(k.coordsNormed, points[i].normalised);
        // Each model point is the normalised keypoint lifted onto the plane z = 1.
        EXPECT_EQ(model.modelPoints[i], TooN::makeVector(points[i].normalised[0], points[i].normalised[1], 1.0f));
        EXPECT_EQ(k.level, 1);
        EXPECT_EQ(k.size, 7.0);
        EXPECT_EQ(k.angle, 30.0);
        EXPECT_EQ(k.response, 12.0);
        EXPECT_EQ(k.classId, -1);
        EXPECT_EQ(k.responses, InterestPoint().responses);
    }
    EXPECT_EQ(model.targetImage.width, kTargetWidth);
    EXPECT_EQ(model.targetImage.height, kTargetHeight);
    EXPECT_EQ(model.targetImage.channels, 1);
}

// numCandidates decides how many candidates survive. Only the first is verified, and the list is
// ordered by entryMatches, highest first.
TEST_F(CollectionClassification, CandidateCountDecidesWhatIsVerifiedAndKept) {
    const struct {
        int numCandidates;
        std::size_t kept;
        bool recognised;
    } cases[] = {{0, 0, false}, {-3, 0, false}, {1, 1, true}, {5, 2, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.numCandidates);
        const auto collection = bothTargets(c.numCandidates);
        // Starts with four stale entries, so the size check also shows classify replaces the list
        // rather than appending to it.
        std::vector<ClassifyResult> candidates(4);
        // The direct call returns true even when nothing is kept; only the dispatch below turns
        // that into false.
        EXPECT_TRUE(run(collection, candidates, FULL_FRAME, 2));
        ASSERT_EQ(candidates.size(), c.kept);
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            EXPECT_EQ(candidates[i].verified, i == 0);
            if (i > 0) {
                EXPECT_GE(candidates[i - 1].entryMatches, candidates[i].entryMatches);
            }
        }
        if (!candidates.empty()) {
            EXPECT_EQ(candidates[0].targetName, "first");
        }
        if (c.kept == 2) {
            // Gaps follow the vote order, whatever order the matches gave.
            const ClassifyResult& best = candidates[0].score >= candidates[1].score ? candidates[0] : candidates[1];
            const ClassifyResult& next = &best == &candidates[0] ? candidates[1] : candidates[0];
            EXPECT_EQ(best.scoreGap, 0.0f);
            ASSERT_GT(next.score, 0.0f);
            // The gap is measured against the runner-up's own score. Scores 10 and 4 give (4-10)/4
            // = -1.5, and the assert above keeps the divisor positive.
            EXPECT_FLOAT_EQ(next.scoreGap, (next.score - best.score) / next.score);
        }

        KeyFrame keyFrame;
        keyFrame.getLevel(0).image = parts->frame;
        std::vector<RecognizedTargetResult> results;
        EXPECT_EQ(classifier.classify(std::shared_ptr<DatasetBase>(collection), keyFrame, results, noMask, 2,
                                      test::twoViewCameraMetadata(), FULL_FRAME),
                  c.recognised);
        // The dispatch adds one result exactly when a candidate verified.
        EXPECT_EQ(results.size(), c.recognised ? 1U : 0U);
    }
}

TEST_F(CollectionClassification, NothingToClassifyReturnsFalse) {
    std::vector<ClassifyResult> candidates;
    Image<unsigned char> empty;
    // An empty image, a collection with no targets, a frame with no keypoints and a null dataset
    // each make classify return false.
    EXPECT_FALSE(classifier.classify(bothTargets(), empty, candidates, noMask, 1, test::twoViewCameraMetadata(),
                                     FULL_FRAME));
    EXPECT_FALSE(run(std::make_shared<OXC>(), candidates));
    // A flat frame has no keypoints.
    Image<unsigned char> flat(640, 480, nullptr, FrameColorSpace::Grey);
    EXPECT_FALSE(classifier.classify(bothTargets(), flat, candidates, noMask, 1, test::twoViewCameraMetadata(),
                                     FULL_FRAME));

    KeyFrame keyFrame;
    keyFrame.getLevel(0).image = parts->frame;
    std::vector<RecognizedTargetResult> results;
    // A null dataset must also leave the results untouched, here still empty.
    EXPECT_FALSE(classifier.classify(std::shared_ptr<DatasetBase>(), keyFrame, results, noMask, 1,
                                     test::twoViewCameraMetadata(), FULL_FRAME));
    EXPECT_TRUE(results.empty());
}

// maxTargets caps the total size of the results list, counting entries already in it, and the
// return value tells whether the list ends non-empty.
TEST_F(CollectionClassification, MaxTargetsCutsTheDispatchResults) {
    KeyFrame keyFrame;
    keyFrame.getLevel(0).image = parts->frame;
    const std::shared_ptr<DatasetBase> dataset = bothTargets();
    const struct {
        int maxTargets;
        std::size_t earlier;
        std::size_t expected;
    } cases[] = {{0, 0, 0}, {0, 2, 0}, {-1, 2, 3}, {1, 0, 1}, {2, 2, 2}, {3, 1, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.maxTargets << " after " << c.earlier);
        std::vector<RecognizedTargetResult> results(c.earlier);
        EXPECT_EQ(classifier.classify(dataset, keyFrame, results, noMask, c.maxTargets,
                                      test::twoViewCameraMetadata(), FULL_FRAME),
                  c.expected > 0);
        ASSERT_EQ(results.size(), c.expected);
        // Only when something was appended is the last entry the recognised first target.
        if (c.expected > c.earlier) {
            EXPECT_EQ(results.back().model->name, "first");
        }
    }
}

// Every recognition of an entry hands tracking the one model its collection keeps for it, made
// as for a single recognition (decoded image included); another collection keeps its own.
TEST_F(CollectionClassification, RecognitionsOfAnEntryShareTheModelTheCollectionKeeps) {
    KeyFrame keyFrame;
    keyFrame.getLevel(0).image = parts->frame;
    const std::shared_ptr<OXC> collection = bothTargets();
    // A second collection loaded from the same contents, used to show that models are kept per
    // collection and not per target name.
    const std::shared_ptr<OXC> other = bothTargets();
    ASSERT_TRUE(collection && other);
    const auto recognise = [&](const std::shared_ptr<OXC>& from) {
        std::vector<RecognizedTargetResult> results;
        EXPECT_TRUE(classifier.classify(from, keyFrame, results, noMask, 1, test::twoViewCameraMetadata(), FULL_FRAME));
        // Falls back to an empty Model2d when nothing was recognised, so the shared-data
        // comparisons below still run.
        return results.empty() ? Model2d() : results.front().model;
    };
    const Model2d first = recognise(collection);
    const Model2d again = recognise(collection);
    // Recognising the same entry twice from one collection gives the same shared model data, not a
    // copy made anew.
    EXPECT_EQ(again.getSharedData(), first.getSharedData());
    EXPECT_NE(recognise(other).getSharedData(), first.getSharedData());

    std::vector<ClassifyResult> candidates;
    ASSERT_TRUE(run(collection, candidates));
    ASSERT_TRUE(candidates.front().verified);
    // A model built directly from the verified candidate must match the kept one field by field.
    const Model2d made = BaseClassification::collectionTargetModel(candidates.front());
    EXPECT_EQ(first->name, made->name);
    EXPECT_EQ(first->width, made->width);
    EXPECT_EQ(first->height, made->height);
    EXPECT_EQ(first->physicalHeight, made->physicalHeight);
    ASSERT_EQ(first->keypoints.size(), made->keypoints.size());
    ASSERT_EQ(first->modelPoints.size(), made->modelPoints.size());
    for (std::size_t k = 0; k < made->keypoints.size(); ++k) {
        EXPECT_EQ(first->keypoints[k].coordsNormed, made->keypoints[k].coordsNormed);
        EXPECT_EQ(first->keypoints[k].coordsPixel, made->keypoints[k].coordsPixel);
        EXPECT_EQ(first->modelPoints[k], made->modelPoints[k]);
    }
    // Requires a decoded image, so the row comparison below cannot pass vacuously on an empty one.
    ASSERT_GT(made->targetImage.width, 0);
    ASSERT_EQ(first->targetImage.width, made->targetImage.width);
    ASSERT_EQ(first->targetImage.height, made->targetImage.height);
    for (int y = 0; y < made->targetImage.height; ++y) {
        // Compares each row's first width pixels from its own ptr, so nothing that may lie between
        // rows is compared.
        ASSERT_TRUE(std::equal(first->targetImage.ptr(0, y), first->targetImage.ptr(0, y) + made->targetImage.width,
                               made->targetImage.ptr(0, y)))
            << y;
    }
}

// A verified candidate's record as the collection classification leaves it.
ClassifyResult verifiedCandidate(float z, std::uint32_t matches, std::uint32_t inliers, std::uint32_t frame) {
    ClassifyResult c;
    c.verified = true;
    c.targetName = "t";
    c.targetWidth = 40;
    c.targetHeight = 80;
    c.pose = TooN::SE3<float>(TooN::SO3<float>(), TooN::makeVector(0.0f, 0.0f, z));
    c.numMatches = matches;
    c.numInliers = inliers;
    c.numFrameKeypoints = frame;
    return c;
}

TEST(CollectionResults, ConversionDropsTargetsBehindTheCameraAndGuardsTheRatios) {
    ClassifyResult unverified = verifiedCandidate(2.0f, 9, 9, 9);
    unverified.verified = false;
    const std::vector<ClassifyResult> candidates = {
        verifiedCandidate(-1.5f, 10, 5, 20), verifiedCandidate(-1.0f, 10, 5, 20), unverified,
        verifiedCandidate(3.0f, 0, 0, 0), verifiedCandidate(2.0f, 8, 2, 0)};
    std::vector<RecognizedTargetResult> results;
    // No dataset is passed and -1 sets no cap, so every kept candidate is appended.
    ASSERT_TRUE(BaseClassification::appendCollectionResults(nullptr, candidates, results, -1));
    ASSERT_EQ(results.size(), 3U);
    const struct {
        float z;
        std::uint32_t matches;
        float inlierRatio;
        float matchesRatio;
    } expected[] = {{-1.0f, 10, 0.5f, 0.5f}, {3.0f, 0, 0.0f, 0.0f}, {2.0f, 8, 0.25f, 0.0f}};
    for (std::size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(results[i].pose.get_translation()[2], expected[i].z);
        EXPECT_TRUE(results[i].recognized);
        EXPECT_EQ(results[i].matches, expected[i].matches);
        EXPECT_EQ(results[i].inlierRatio, expected[i].inlierRatio);
        EXPECT_EQ(results[i].matchesRatio, expected[i].matchesRatio);
        EXPECT_EQ(results[i].model->width, 40);
        EXPECT_EQ(results[i].model->height, 80);
        EXPECT_EQ(results[i].model->targetImage.width, 0);  // no image bytes
    }
}

// A 40 x 80 target is centred on (20, 40) and divided by its longer side, 80: (0, 0) gives
// (-20/80, -40/80) = (-0.25, -0.5). The shorter side therefore spans only -0.25 to 0.25.
TEST(CollectionResults, ModelOfATallTargetCentresTheShorterSide) {
    ClassifyResult c = verifiedCandidate(1.0f, 1, 1, 1);
    for (const auto& [x, y] : {std::pair{0.0f, 0.0f}, std::pair{20.0f, 40.0f}, std::pair{40.0f, 80.0f}}) {
        InterestPoint p;
        p.coordsPixel = TooN::makeVector(x, y);
        c.targetKeypoints.push_back(p);
    }
    const Model2d model = BaseClassification::collectionTargetModel(c);
    ASSERT_EQ(model->keypoints.size(), 3U);
    EXPECT_EQ(model->keypoints[0].coordsNormed, TooN::makeVector(-0.25f, -0.5f));
    EXPECT_EQ(model->keypoints[1].coordsNormed, TooN::makeVector(0.0f, 0.0f));
    EXPECT_EQ(model->keypoints[2].coordsNormed, TooN::makeVector(0.25f, 0.5f));
}

TEST_F(CollectionClassification, EntriesOfOneNameKeepTheLastThatVerified) {
    // An entry of the same name whose keypoints are the second image's cannot verify.
    test::TargetContents failing = parts->secondEntry;
    failing.name = "first";
    // A distinct physical height shows whose data the verified candidate carries: it must stay 30,
    // never 99.
    failing.physicalHeight = 99;
    const struct {
        const char* name;
        std::vector<test::TargetContents> entries;
        int bestEntry;
    } cases[] = {{"verifying then failing", {parts->firstEntry, failing}, 0},
                 {"failing then verifying", {failing, parts->firstEntry}, 1},
                 {"two verifying", {parts->firstEntry, parts->firstEntry}, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto collection = test::loadedCollection(contentsOf(c.entries));
        ASSERT_TRUE(collection);
        std::vector<ClassifyResult> candidates;
        ASSERT_TRUE(run(collection, candidates));
        const auto verified = std::find_if(candidates.begin(), candidates.end(),
                                           [](const ClassifyResult& r) { return r.verified; });
        ASSERT_NE(verified, candidates.end());
        EXPECT_EQ(verified->bestEntryIndex, c.bestEntry);
        EXPECT_EQ(verified->entryMatches, static_cast<float>(verified->numMatches));
        EXPECT_EQ(verified->physicalHeight, 30);
        EXPECT_LT(worstReprojection(verified->pose), 6.0f);
    }
}

// An entry without keypoints makes the direct call return false, yet the candidates already found
// are kept and the dispatch still reports the verified one.
TEST_F(CollectionClassification, EntryWithoutKeypointsStopsButKeepsWhatVerified) {
    test::TargetContents empty;
    empty.name = "ghost";
    empty.record.width = 50;
    empty.record.height = 50;
    // The keypoint-less entry comes second, so the first entry is processed before it.
    const auto collection = test::loadedCollection(contentsOf({parts->firstEntry, empty}));
    ASSERT_TRUE(collection);
    std::vector<ClassifyResult> candidates;
    EXPECT_FALSE(run(collection, candidates));
    ASSERT_EQ(candidates.size(), 2U);
    EXPECT_EQ(candidates[0].targetName, "first");
    EXPECT_TRUE(candidates[0].verified);
    EXPECT_EQ(candidates[1].targetName, "ghost");
    EXPECT_FALSE(candidates[1].verified);
    EXPECT_GE(candidates[0].score, candidates[1].score);

    KeyFrame keyFrame;
    keyFrame.getLevel(0).image = parts->frame;
    std::vector<RecognizedTargetResult> results;
    EXPECT_TRUE(classifier.classify(std::shared_ptr<DatasetBase>(collection), keyFrame, results, noMask, 1,
                                    test::twoViewCameraMetadata(), FULL_FRAME));
    ASSERT_EQ(results.size(), 1U);
    EXPECT_EQ(results[0].model->name, "first");
}

// The keypoints the classifier's BRISK settings find in `image`, strongest first.
std::vector<InterestPoint> strongestFirst(const Image<unsigned char>& image, int octaves) {
    // Same detector threshold, octaves and scale as the classifier, so counts and responses can be
    // compared with what extraction keeps.
    const rororiRodorazi::BriskFeatureDetector detector(40, octaves, 1.0f);
    const rororiRodorazi::BriskDescriptorExtractor extractor(true, true, 1.0f);
    std::vector<InterestPoint> keypoints;
    std::vector<int> scales;
    detector.detect(image, keypoints, Layer<unsigned char>());
    // Drops keypoints too near the border for a descriptor, as extraction does, so indexes line up
    // with the kept list.
    extractor.removeBorderKeypoints(image, keypoints, scales);
    // A stable sort keeps detection order among equal responses, so all[kept - 1] is well defined.
    std::stable_sort(keypoints.begin(), keypoints.end(),
                     [](const InterestPoint& a, const InterestPoint& b) { return a.response > b.response; });
    return keypoints;
}

// The number of kept keypoints is NUM_POINTS times POINTS_FACTOR, taking the strongest responses;
// a BRISK descriptor row is 64 bytes.
TEST_F(CollectionClassification, ExtractionKeepsTheStrongestAndFollowsTheOctaves) {
    Image<unsigned char> busy = test::blockTexture(640, 480, 5, 900);
    const auto collection = bothTargets();
    const std::vector<InterestPoint> all = strongestFirst(busy, 4);
    ASSERT_GT(all.size(), 400U);

    const struct {
        int numPoints;
        float factor;
        std::size_t kept;
    } cases[] = {{51, 0.5f, 25}, {384, 1.0f, 384}, {0, 1.0f, 0}, {100000, 1.0f, all.size()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.numPoints);
        ConfigurationStore::reset();
        {
            // Settings are written under the store's lock, which is released at the end of this
            // block before extraction runs.
            ConfigurationStore::Lock lock;
            Recognition::NUM_POINTS.set(c.numPoints);
            Recognition::POINTS_FACTOR.set(c.factor);
        }
        std::vector<InterestPoint> keypoints;
        Layer<unsigned char> rows;
        classifier.extractDescriptors(collection, busy, keypoints, rows, noMask);
        ASSERT_EQ(keypoints.size(), c.kept);
        EXPECT_EQ(rows.height, static_cast<int>(c.kept));
        if (c.kept > 0) {
            EXPECT_EQ(rows.width, 64);
            // The last kept keypoint has the response of the kept-th strongest, so no weaker point
            // replaced a stronger one.
            EXPECT_EQ(keypoints.back().response, all[c.kept - 1].response);
        }
    }

    // A later collection of other octaves gets a detector of its own.
    ConfigurationStore::reset();
    // The last argument gives this collection 0 octaves. The classifier must replace its detector
    // rather than reuse the one built for the earlier collection.
    const auto flat = test::loadedCollection(contentsOf({parts->firstEntry}), 5, 0);
    ASSERT_TRUE(flat);
    std::vector<InterestPoint> keypoints;
    Layer<unsigned char> rows;
    classifier.extractDescriptors(flat, busy, keypoints, rows, noMask);
    ASSERT_TRUE(classifier.briskDetector);
    EXPECT_EQ(classifier.briskDetector->octaves(), 0);
    const std::vector<InterestPoint> single = strongestFirst(busy, 0);
    // After the reset, the test expects a cap of 384 points.
    EXPECT_EQ(keypoints.size(), std::min<std::size_t>(384, single.size()));
    // Shows the octave count really changes detection, so reusing the old detector would fail the
    // count check.
    EXPECT_NE(single.size(), all.size());
}

TEST_F(CollectionClassification, OrbAndUnknownKindsVerifyNothing) {
    // The extra kind argument makes extraction give 32-byte rows and build no BRISK detector.
    const auto orb = test::loadedCollection(contentsOf({parts->firstEntry, parts->secondEntry}), 5, 4, 6);
    ASSERT_TRUE(orb);
    Image<unsigned char> frame = parts->frame;
    std::vector<InterestPoint> keypoints;
    Layer<unsigned char> rows;
    classifier.extractDescriptors(orb, frame, keypoints, rows, noMask);
    ASSERT_FALSE(keypoints.empty());
    EXPECT_EQ(rows.width, 32);
    EXPECT_EQ(rows.height, static_cast<int>(keypoints.size()));
    EXPECT_FALSE(classifier.briskDetector);

    std::vector<ClassifyResult> candidates;
    // Classification still returns candidates for this kind, but none of them may be verified.
    EXPECT_TRUE(run(orb, candidates));
    EXPECT_FALSE(candidates.empty());
    for (const ClassifyResult& c : candidates) {
        EXPECT_FALSE(c.verified) << c.targetName;
    }

    const auto unknown = test::loadedCollection(contentsOf({parts->firstEntry}), 5, 4, 5);
    ASSERT_TRUE(unknown);
    // keypoints still holds the previous call's points, so the empty result shows extraction
    // replaces rather than appends.
    classifier.extractDescriptors(unknown, frame, keypoints, rows, noMask);
    EXPECT_TRUE(keypoints.empty());
    EXPECT_FALSE(run(unknown, candidates));
}

// A view into a larger image (rows a frame's width apart) gives the features of the pixels it
// shows, as a packed copy of them does; the whole frame goes first, so the region is also worked
// on in storage that held a larger image.
TEST_F(CollectionClassification, OrbFeaturesOfARegionViewAreThoseOfItsPixels) {
    const auto orb = test::loadedCollection(contentsOf({parts->firstEntry, parts->secondEntry}), 5, 4, 6);
    ASSERT_TRUE(orb);
    Image<unsigned char> frame = parts->frame;
    const int x = 40;
    const int y = 30;
    // The region is inset 40 pixels left and right and 30 top and bottom.
    const int width = frame.width - 2 * x;
    const int height = frame.height - 2 * y;
    // The packed copy has contiguous rows, while the view keeps the frame's row spacing; both must
    // give the same features.
    Image<unsigned char> packed(width, height, nullptr, FrameColorSpace::Grey);
    for (int row = 0; row < height; ++row) {
        std::copy_n(frame.ptr(x, y + row), width, packed.ptr(0, row));
    }
    SubImage<unsigned char> view(frame, x, y, width, height);

    std::vector<InterestPoint> keypoints;
    Layer<unsigned char> rows;
    classifier.extractDescriptors(orb, frame, keypoints, rows, noMask);
    classifier.extractDescriptors(orb, packed, keypoints, rows, noMask);
    const std::vector<InterestPoint> packedKeypoints = keypoints;
    // Saved before the view's extraction overwrites keypoints and rows.
    const std::vector<unsigned char> packedRows(rows.data, rows.data + rows.width * rows.height);
    ASSERT_FALSE(packedKeypoints.empty());
    classifier.extractDescriptors(orb, view, keypoints, rows, noMask);
    ASSERT_EQ(keypoints.size(), packedKeypoints.size());
    for (std::size_t i = 0; i < keypoints.size(); ++i) {
        EXPECT_EQ(keypoints[i].coordsPixel[0], packedKeypoints[i].coordsPixel[0]) << "keypoint " << i;
        EXPECT_EQ(keypoints[i].coordsPixel[1], packedKeypoints[i].coordsPixel[1]) << "keypoint " << i;
    }
    EXPECT_EQ(std::vector<unsigned char>(rows.data, rows.data + rows.width * rows.height), packedRows);
}

TEST_F(CollectionClassification, CentreCropReadsTheMaskAtItsOrigin) {
    const auto collection = bothTargets();
    // Detection ignores the frame's upper-left 320 x 240 block: a crop that read the mask from
    // its own (0, 0) would find no keypoint, one that reads it at the crop origin loses only its
    // upper-left quarter.
    std::vector<unsigned char> marks(640 * 480, 0);
    for (int y = 0; y < 240; ++y) {
        std::fill_n(marks.begin() + y * 640, 320, 64);
    }
    // The mask marks 64 on the upper-left 320 x 240 block and 0 elsewhere.
    const Layer<unsigned char> mask(640, 480, marks.data(), FrameColorSpace::Grey);
    std::vector<ClassifyResult> candidates;
    Image<unsigned char> frame = parts->frame;
    ASSERT_TRUE(classifier.classify(collection, frame, candidates, noMask, 1, test::twoViewCameraMetadata(),
                                    CENTER_CROP));
    ASSERT_FALSE(candidates.empty());
    // The unmasked crop's keypoint count is the baseline that the masked run must fall below.
    const std::uint32_t unmasked = candidates[0].numFrameKeypoints;
    ASSERT_TRUE(classifier.classify(collection, frame, candidates, mask, 1, test::twoViewCameraMetadata(),
                                    CENTER_CROP));
    ASSERT_FALSE(candidates.empty());
    // Some keypoints must remain, so the mask is read at the crop's origin rather than its own (0,
    // 0).
    EXPECT_GT(candidates[0].numFrameKeypoints, 0U);
    EXPECT_LT(candidates[0].numFrameKeypoints, unmasked);

    // A mask smaller than the frame is not read past its end; it masks nothing in the crop.
    const Layer<unsigned char> small(100, 100, nullptr, FrameColorSpace::Grey);
    ASSERT_TRUE(classifier.classify(collection, frame, candidates, small, 1, test::twoViewCameraMetadata(),
                                    CENTER_CROP));
    // With the small mask, the target must still verify in the crop.
    EXPECT_TRUE(candidates[0].verified);
}

}  // namespace
}  // namespace keldra
