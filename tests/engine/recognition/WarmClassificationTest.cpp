/*
 * Checks that recognition paths, once run, run again into the same kept output with no heap
 * allocation and identical results. Each path is a PathCase whose run fills an Outcome.
 * expectWarmCallsAllocateNothing runs it once to warm it, copies what it left, runs it again under
 * an AllocationCounter and compares the two with expectSameRecords. The paths cover homography and
 * cylinder verification, cylinder pose, collection classification and on-device ORB
 * classification. Each run starts its random stream from a fixed seed, so both runs draw the same
 * numbers.
 */
#include "engine/compute/ComputeEngine.h"
#include "engine/config/ConfigurationStore.h"
#include "engine/foundation/RandomStream.h"
#include "engine/recognition/BaseClassification.h"
#include "tests/engine/recognition/support/CollectionScene.h"
#include "tests/engine/recognition/support/CylinderScene.h"
#include "tests/engine/recognition/support/OnDeviceScene.h"
#include "tests/engine/recognition/support/VerificationScene.h"
#include "tests/engine/support/ImageTestSupport.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace keldra {
namespace {

using test::CylinderScene;
using test::OnDeviceScene;
using test::VerificationScene;

// What one recognition call leaves, field by field (a record's model by its payload only where
// the call hands the dataset's own on).
struct Outcome {
    // Set by each path: the call's own return value where it has one, otherwise whether the
    // records hold a result.
    bool returned = false;
    std::vector<ClassifyResult> records;
};

void expectSameRecords(const Outcome& cold, const Outcome& warm, bool sameModels) {
    // Comparisons are exact even for floats: the warm call must repeat the cold one bit for bit,
    // not just come close.
    EXPECT_EQ(cold.returned, warm.returned);
    ASSERT_EQ(cold.records.size(), warm.records.size());
    for (std::size_t i = 0; i < cold.records.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        const ClassifyResult& a = cold.records[i];
        const ClassifyResult& b = warm.records[i];
        EXPECT_EQ(a.verified, b.verified);
        EXPECT_EQ(a.targetName, b.targetName);
        EXPECT_EQ(a.targetIndex, b.targetIndex);
        EXPECT_EQ(a.scoreGap, b.scoreGap);
        EXPECT_EQ(a.score, b.score);
        EXPECT_EQ(a.bestEntryIndex, b.bestEntryIndex);
        EXPECT_EQ(a.entryMatches, b.entryMatches);
        EXPECT_EQ(a.targetKeypoints.size(), b.targetKeypoints.size());
        // Compared as pointers, so both runs must hand over the very same encoded image buffer.
        EXPECT_EQ(a.targetImageData, b.targetImageData);
        EXPECT_EQ(a.targetWidth, b.targetWidth);
        EXPECT_EQ(a.targetHeight, b.targetHeight);
        EXPECT_EQ(a.physicalHeight, b.physicalHeight);
        EXPECT_EQ(a.numMatches, b.numMatches);
        EXPECT_EQ(a.numInliers, b.numInliers);
        EXPECT_EQ(a.numFrameKeypoints, b.numFrameKeypoints);
        EXPECT_EQ(a.model->name, b.model->name);
        EXPECT_EQ(a.model->keypoints.size(), b.model->keypoints.size());
        // Model payloads are compared by address only where the path passes on the dataset's
        // models and the record was verified; otherwise name and keypoint count stand in for the
        // model.
        if (sameModels && a.verified) {
            EXPECT_EQ(&*a.model, &*b.model);
        }
        for (int r = 0; r < 3; ++r) {
            EXPECT_EQ(a.pose.get_translation()[r], b.pose.get_translation()[r]);
            for (int c = 0; c < 3; ++c) {
                EXPECT_EQ(a.pose.get_rotation().get_matrix()(r, c), b.pose.get_rotation().get_matrix()(r, c));
            }
        }
    }
}

// A recognition path as the recognizer runs it frame after frame: `run` makes one call into the
// kept `outcome` from the same random draws.
struct PathCase {
    std::string name;
    std::function<void(Outcome&)> run;
    bool sameModels;
};

// A first call, then a second one into the same kept outcome, as a caller keeps its lists from
// frame to frame: the second must allocate nothing and leave, bit for bit, what the first left.
void expectWarmCallsAllocateNothing(const PathCase& path) {
    SCOPED_TRACE(path.name);
    Outcome kept;
    path.run(kept);
    // Copied before the second run, which writes into kept.
    const Outcome first = kept;
    long allocations = 0;
    long long bytes = 0;
    {
        ovrix::test::AllocationCounter counter;
        // Only the second run sits inside the counter's scope, and both counts are read before it
        // closes, so the comparison below is not counted.
        path.run(kept);
        allocations = counter.count();
        bytes = counter.bytes();
    }
    // Both the number of allocations and the bytes must be zero.
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(bytes, 0);
    expectSameRecords(first, kept, path.sameModels);
}

class WarmClassification : public test::FreeImageTest {
protected:
    // Reset at both ends, so configuration left by one test cannot steer another.
    void SetUp() override { ConfigurationStore::reset(); }
    void TearDown() override { ConfigurationStore::reset(); }
};

TEST_F(WarmClassification, HomographyAndCylinderVerificationAllocateNothingOnceWarm) {
    VerificationScene planar(32, 19);
    planar.addSeenAtRandom(test::verificationPose(), 120, 10);
    // Twelve distractors along y = 300, at x = 20, 60, ..., 460.
    for (int i = 0; i < 12; ++i) {
        planar.addDistractor(TooN::makeVector(20.0f + 40.0f * static_cast<float>(i), 300.0f));
    }
    const Layer<unsigned char> targetRows = planar.targetDescriptors();
    const Layer<unsigned char> frameRows = planar.frameDescriptors();

    CylinderScene cylinder(41);
    std::mt19937 random(3);
    for (const test::Vec3& point : test::frontPoints(400, random)) {
        cylinder.addTarget(point);
    }
    // The first 150 cylinder points as seen under cylinderPose; every tenth one (i = 0, 10, ...,
    // 140, fifteen in all) is shifted by (50, 30) so verification has outliers to reject.
    for (int i = 0; i < 150; ++i) {
        TooN::Vector<2, float> seen =
            test::projected(test::cylinderPose(), cylinder.cylinderPoints[static_cast<std::size_t>(i)]);
        if (i % 10 == 0) {
            seen += TooN::makeVector(50.0f, 30.0f);
        }
        cylinder.rows.addFrame(i, seen, i % 31);
    }
    const OXCEntry entry = cylinder.entry();
    const Layer<unsigned char> cylinderRows = cylinder.frameDescriptors();
    std::vector<TooN::Vector<2, float>> points2d;
    std::vector<test::Vec3> points3d;
    // The same 150 frame keypoints paired with their cylinder points, with unit weights, feed
    // calculatePoseCylinder directly.
    for (std::size_t i = 0; i < 150; ++i) {
        points2d.push_back(cylinder.frameKeypoints()[i].coordsPixel);
        points3d.push_back(cylinder.cylinderPoints[i]);
    }
    const std::vector<float> weights(points2d.size(), 1.0f);
    const Layer<unsigned char> noMask;
    const ovrix::sdk::ColorCameraFrameMetadata metadata = test::twoViewCameraMetadata();

    // Returns a run closure for one maxTargets: the scenes are captured by reference and
    // maxTargets by value, so each PathCase keeps its own count.
    const auto verifyH = [&](int maxTargets) {
        return [&, maxTargets](Outcome& outcome) {
            // Each run builds the stream anew from seed 7, so the warm run starts from the same
            // draws as the cold one.
            RandomStream random(7);
            const RandomStream::Binding binding(random);
            // resize(1) allocates on the cold run only; on the warm run the record is already
            // there to be overwritten.
            outcome.records.resize(1);
            int matchCount = 0;
            outcome.returned = BaseClassification::verifySpatiallyH(
                outcome.records[0], planar.targetKeypoints, targetRows, planar.frameKeypoints, frameRows,
                Size{320, 240}, Size{640, 480}, matchCount, 0, 0, noMask, metadata, maxTargets);
        };
    };
    const auto verifyCylinder = [&](int maxTargets) {
        return [&, maxTargets](Outcome& outcome) {
            RandomStream random(7);
            const RandomStream::Binding binding(random);
            // clear keeps the vector's capacity, so the warm run can refill it without allocating.
            outcome.records.clear();
            BaseClassification::verifyCylinder(outcome.records, entry, Size{640, 480}, cylinder.frameKeypoints(),
                                               cylinderRows, metadata, maxTargets);
            outcome.returned = !outcome.records.empty();
        };
    };
    // Cylinder verification takes its models from entry, so those records are compared by model
    // address; the homography and pose paths are not.
    const PathCase cases[] = {
        {"verifySpatiallyH, one target", verifyH(1), false},
        {"verifySpatiallyH, several targets (PROSAC, groups)", verifyH(2), false},
        {"verifyCylinder, one target", verifyCylinder(1), true},
        {"verifyCylinder, several targets (clusters)", verifyCylinder(2), true},
        {"calculatePoseCylinder",
         [&](Outcome& outcome) {
             RandomStream random(7);
             const RandomStream::Binding binding(random);
             outcome.records.resize(1);
             BaseClassification::calculatePoseCylinder(test::twoViewPixelMatrix(), points2d, points3d, weights,
                                                       outcome.records[0]);
             outcome.returned = outcome.records[0].verified;
         },
         false},
    };
    for (const PathCase& path : cases) {
        expectWarmCallsAllocateNothing(path);
    }
}

TEST_F(WarmClassification, CollectionClassificationAllocatesNothingOnceWarm) {
    test::CollectionContents contents;
    const std::string imageBytes(200, 'j');  // never decoded here
    for (int t = 0; t < 20; ++t) {
        // Names too long to sit inside a string object.
        contents.targets.push_back(test::briskTarget("a target with a long name " + std::to_string(t), 30,
                                                     test::blockTexture(200, 100, 100 + static_cast<unsigned>(t)),
                                                     {TooN::makeVector(100.0f, 50.0f)}, imageBytes));
    }
    // Both collections must load, or the paths below would have nothing to classify.
    const std::shared_ptr<OXC> collection = test::loadedCollection(contents);
    ASSERT_TRUE(collection);
    // The same targets as an ORB collection: the frame's features come from the ORB pipeline.
    const std::shared_ptr<OXC> orbCollection = test::loadedCollection(contents, 5, 4, 6);
    ASSERT_TRUE(orbCollection);
    // The frame shows a block texture made with the same arguments as target 0's, so the
    // collection has a target to find.
    Image<unsigned char> frame = test::frameShowing(test::blockTexture(200, 100, 100), test::scenePose());
    const Layer<unsigned char> noMask;
    const ovrix::sdk::ColorCameraFrameMetadata metadata = test::twoViewCameraMetadata();
    // One classifier serves every case and both runs of each; its own stream is reseeded to 7
    // before each run instead of binding one.
    BaseClassification classifier;
    const auto classify = [&](const std::shared_ptr<OXC>& targets, FramePreProcessing mode) {
        return [&, targets, mode](Outcome& outcome) {
            // The classifier draws from its own stream.
            classifier.random.seed(7);
            outcome.returned = classifier.classify(targets, frame, outcome.records, noMask, 1, metadata, mode);
        };
    };
    // The same run closure drives each collection with whole-frame or centre-crop preprocessing.
    const PathCase cases[] = {
        {"whole frame", classify(collection, FULL_FRAME), false},
        {"centre crop", classify(collection, CENTER_CROP), false},
        {"ORB collection, whole frame", classify(orbCollection, FULL_FRAME), false},
    };
    for (const PathCase& path : cases) {
        expectWarmCallsAllocateNothing(path);
    }
    // A fresh run confirms that the first case really recognizes a target, so the zero-allocation
    // result is not met by finding nothing.
    Outcome outcome;
    cases[0].run(outcome);
    ASSERT_FALSE(outcome.records.empty());
    EXPECT_TRUE(outcome.records[0].verified);
}

TEST_F(WarmClassification, OnDeviceClassificationAllocatesNothingOnceWarm) {
    OnDeviceScene scene(3);
    std::vector<Image<unsigned char>> images;
    // Ten targets, each a 256 x 192 block texture made with its own arguments, are added to the
    // scene before training.
    for (int k = 0; k < 10; ++k) {
        images.push_back(test::blockTexture(256, 192, 100 + static_cast<unsigned>(k), 80));
        scene.add(test::datasetEntry(images.back()));
    }
    // Training runs with a stream seeded 7, so the dataset comes out the same each time the test
    // runs.
    RandomStream random(7);
    const RandomStream::Binding binding(random);
    scene.train();
    const std::shared_ptr<OXMTClassification> dataset = scene.dataset();
    // A key frame with the recognizer's features of `level0`.
    const auto detected = [&scene](Image<unsigned char> level0) {
        KeyFrame frame = scene.keyFrame(level0);
        std::vector<Level> levels(4);
        for (std::size_t i = 1; i < levels.size(); ++i) {
            levels[i].subSampling = SubSampling::Half;
        }
        std::vector<int> thresholds{6, 6, 6, 6};
        cmp::ComputeEngine::get_instance().orb_recognition(false, level0, levels, frame->interestPoints,
                                                           frame->descriptors, {4, 4, 2, 2}, thresholds, 512,
                                                           nullptr, nullptr, cmp::ComputeEngine::FunctionType::ANY,
                                                           true, false);
        return frame;
    };
    // Targets 0 and 1 pasted whole into one frame at (40, 60) and (340, 240).
    Image<unsigned char> level0 = test::framePasting(images[0], TooN::makeVector(40.0f, 60.0f));
    test::paste(level0, images[1], TooN::makeVector(340.0f, 240.0f));
    const KeyFrame frame = detected(level0);
    // Two other targets, cut by the frame's edges: their crops are smaller than the first
    // frame's, and of other sizes than each other.
    Image<unsigned char> cutLevel0 = test::framePasting(images[2], TooN::makeVector(-60.0f, 40.0f));
    test::paste(cutLevel0, images[3], TooN::makeVector(420.0f, 300.0f));
    const KeyFrame cutFrame = detected(cutLevel0);
    const Layer<unsigned char> noMask;
    const ovrix::sdk::ColorCameraFrameMetadata metadata = test::twoViewCameraMetadata();
    // Classifies each given frame in turn into one records list, cleared once per run, so the
    // two-frame case holds the records of both frames.
    const auto classifyOrb = [&](std::vector<const KeyFrame*> frames, int maxTargets, FramePreProcessing mode) {
        return [&, frames, maxTargets, mode](Outcome& outcome) {
            RandomStream random(5);
            const RandomStream::Binding binding(random);
            outcome.records.clear();
            for (const KeyFrame* shown : frames) {
                BaseClassification::classifyOrb(dataset, *shown, noMask, maxTargets, outcome.records, metadata, mode);
            }
            // Counts as returned only when the first record was verified, not merely when records
            // exist.
            outcome.returned = !outcome.records.empty() && outcome.records.front().verified;
        };
    };
    const PathCase cases[] = {
        {"one target", classifyOrb({&frame}, 1, FULL_FRAME), true},
        {"several targets, refined on crops", classifyOrb({&frame}, 2, FULL_FRAME), true},
        {"several targets, scaled frame", classifyOrb({&frame}, 2, SCALED_FULL_FRAME), true},
        // Once warm over the crop sizes in use, frames that take turns allocate nothing either.
        {"several targets, refined on crops of two frames in turn", classifyOrb({&frame, &cutFrame}, 2, FULL_FRAME),
         true},
    };
    for (const PathCase& path : cases) {
        expectWarmCallsAllocateNothing(path);
    }
    // After the allocation checks, confirm that the several-target path finds at least two records
    // in both the full and the cut frame, so the checks above covered real detections.
    Outcome outcome;
    cases[1].run(outcome);
    EXPECT_GE(outcome.records.size(), 2u);
    Outcome cut;
    classifyOrb({&cutFrame}, 2, FULL_FRAME)(cut);
    EXPECT_GE(cut.records.size(), 2u);
}

}  // namespace
}  // namespace keldra
