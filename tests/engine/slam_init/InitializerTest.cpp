// The initializer contract and the two one-frame initializers: instant and extended.

#include "engine/diagnostics/InternalStats.h"
#include "engine/diagnostics/StatsFrameDataEntry.h"
#include "engine/diagnostics/StatsTargetStats3d.h"
#include "engine/slam_init/ExtendedInitializer.h"
#include "engine/slam_init/InstantInitializer.h"

#include <TooN/so3.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace keldra {
namespace {

// Tests the contract shared by the instant and extended initializers. Each test drives an
// initializer through reset, initialize, updateOrientation and process, then checks the returned
// state, the InitResult, the TargetState and the statistics record. Helpers build key frames with
// a chosen number of interest points, because the point count decides success and quality. Poses
// are compared element by element with a 1e-6 tolerance. The dataset id lies above 32 bits, so the
// equality check on datasetId also catches a narrowing store.
constexpr std::int64_t kDatasetId = std::int64_t(1) << 40;

// Only the size of interestPoints matters to the initializers under test; the points themselves
// stay default-constructed.
KeyFrame frameWithPoints(std::size_t count) {
    KeyFrame frame;
    frame->interestPoints.resize(count);
    return frame;
}

// A rotation and translation that are neither the identity nor the default pose, so the extended
// initializer's pose can be told apart from both.
const TooN::SE3<float> kTargetPose(TooN::makeVector(0.1f, -0.2f, 0.3f), TooN::makeVector(0.5f, -0.25f, 2.0f));

// The rotation rows and translation of a pose.
void expectPose(const TooN::SE3<float>& pose, const TooN::Matrix<3, 3, float>& rows,
                const TooN::Vector<3, float>& translation) {
    // Each outer pass checks one row of the rotation and the translation component of that row, so
    // one call covers all twelve numbers.
    const TooN::Matrix<3, 3, float>& R = pose.get_rotation().get_matrix();
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(R(r, c), rows(r, c), 1e-6f) << "row " << r << ", column " << c;
        }
        EXPECT_NEAR(pose.get_translation()[r], translation[r], 1e-6f) << "translation " << r;
    }
}

// Compares through b's rotation matrix and translation with the 1e-6 tolerance rather than exact
// equality, so float noise is accepted.
void expectSamePose(const TooN::SE3<float>& a, const TooN::SE3<float>& b) {
    expectPose(a, b.get_rotation().get_matrix(), b.get_translation());
}

// The pose expected when no usable orientation is stored: rows (1,0,0), (0,c,c), (0,-c,c) with c =
// √½, a 45° turn about x with no translation.
const TooN::Matrix<3, 3, float> kDefaultRows =
    TooN::Data(1.0f, 0.0f, 0.0f, 0.0f, 0.7071068f, 0.7071068f, 0.0f, -0.7071068f, 0.7071068f);
const TooN::Vector<3, float> kNoTranslation = TooN::makeVector(0.0f, 0.0f, 0.0f);

// A device orientation of the given rotation rows and translation, row by row.
std::array<float, 16> orientation(const TooN::Matrix<3, 3, float>& rows, const TooN::Vector<3, float>& t) {
    std::array<float, 16> m{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            m[static_cast<std::size_t>(4 * r + c)] = rows(r, c);
        }
        m[static_cast<std::size_t>(4 * r + 3)] = t[r];
    }
    m[15] = 1.0f;
    return m;
}

// ---------------------------------------------------------------------------------------------
// The contract

TEST(InitializerContract, NamesIdsAndFreshResultsOfBothInitializers) {
    struct Case {
        const char* given;
        const char* name;
    };
    // An empty name given to either initializer is reported as "instant"; a non-empty name is kept
    // as given.
    for (const Case& c : {Case{"", "instant"}, Case{"poster", "poster"}}) {
        SCOPED_TRACE(c.given);
        InstantInitializer instant(kDatasetId, c.given);
        ExtendedInitializer extended(kDatasetId, c.given, kTargetPose, 7);
        const std::vector<Initializer*> both{&instant, &extended};
        for (Initializer* initializer : both) {
            EXPECT_EQ(initializer->getUniqueTargetName(), c.name);
            EXPECT_EQ(initializer->datasetId, kDatasetId);
            const InitResult& result = initializer->getResult();
            // A fresh result holds the identity pose, both flags set, no trails, and two key
            // frames with distinct payloads.
            expectPose(result.pose, TooN::Identity, kNoTranslation);
            EXPECT_TRUE(result.normalizeMap);
            EXPECT_TRUE(result.firstTrackerOfDataset);
            EXPECT_TRUE(result.trails.empty());
            EXPECT_NE(result.firstKeyFrame.getSharedData(), result.secondKeyFrame.getSharedData());
        }
        // initKind and the starting state tell the kinds apart: instant starts in state 0 and
        // extended in state 1, even before any reset.
        EXPECT_EQ(instant.getResult().initKind, 1);
        EXPECT_EQ(extended.getResult().initKind, 2);
        EXPECT_EQ(extended.getResult().trackerNumber, 7);
        EXPECT_EQ(instant.getState(), 0);
        EXPECT_EQ(extended.getState(), 1);
    }
}

TEST(InitializerContract, ACopiedResultSharesItsKeyFramePayloads) {
    InstantInitializer instant(3, "");
    instant.reset();
    KeyFrame frame = frameWithPoints(30);
    // 30 points exceed the 24-point threshold, so a single frame succeeds without an orientation.
    ASSERT_EQ(instant.process(frame), 2);
    InitResult copy = instant.getResult();
    const TooN::SE3<float> pose(TooN::makeVector(0.0f, 0.3f, 0.0f), TooN::makeVector(1.0f, 2.0f, 3.0f));
    // The copy shares key frame payloads with the initializer's own result, so posing the copy's
    // second frame is visible through getResult().
    copy.secondKeyFrame.setCamFromWorld(pose);
    expectSamePose(instant.getResult().secondKeyFrame.getCamFromWorld(), pose);
    EXPECT_EQ(copy.firstKeyFrame.getSharedData(), frame.getSharedData());
}

TEST(InitializerContract, TheTargetStateHoldsTheIdentityAndTheCameraPoseColumnByColumn) {
    TargetState state;
    state.trackerNumber = 12;
    // The SO3 built from the vector (π/4, 0, 0) is a 45° rotation about x, giving R(2,1) = +0.707
    // and R(1,2) = -0.707.
    const TooN::SE3<float> pose(TooN::SO3<float>(TooN::makeVector(0.78539816f, 0.0f, 0.0f)),
                                TooN::makeVector(1.0f, 2.0f, 3.0f));
    // fillTargetState writes the name, the validity, tracking and quality fields and both pose
    // matrices, and leaves other fields such as trackerNumber alone.
    Initializer::fillTargetState(state, "poster", pose, 1);
    EXPECT_TRUE(state.isTracked);
    EXPECT_TRUE(state.isValid);
    EXPECT_EQ(state.extendedTrackingQuality, 1);
    EXPECT_EQ(state.targetProperties.name, "poster");
    EXPECT_EQ(state.trackerNumber, 12) << "other fields keep their values";
    // poseMatrix becomes the 4x4 identity; its diagonal indices 0, 5, 10 and 15 are exactly those
    // with i % 5 == 0.
    for (std::size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(state.poseMatrix[i], i % 5 == 0 ? 1.0f : 0.0f) << i;
    }
    // externalPoseMatrix is column-major: R(2,1) lands at index 6 and R(1,2) at index 9. The
    // translation sits at indices 12 to 14, and the bottom-row entries at indices 3, 7 and 11 stay
    // 0.
    const std::array<float, 16>& m = state.externalPoseMatrix;
    EXPECT_NEAR(m[0], 1.0f, 1e-6f);
    EXPECT_NEAR(m[5], 0.7071068f, 1e-6f);
    EXPECT_NEAR(m[6], 0.7071068f, 1e-6f);
    EXPECT_NEAR(m[9], -0.7071068f, 1e-6f);
    EXPECT_NEAR(m[10], 0.7071068f, 1e-6f);
    EXPECT_EQ(m[3], 0.0f);
    EXPECT_EQ(m[7], 0.0f);
    EXPECT_EQ(m[11], 0.0f);
    EXPECT_EQ(m[12], 1.0f);
    EXPECT_EQ(m[13], 2.0f);
    EXPECT_EQ(m[14], 3.0f);
    EXPECT_EQ(m[15], 1.0f);
}

// ---------------------------------------------------------------------------------------------
// Instant initializer

TEST(InstantInitializer, OneFrameSucceedsWithMoreThan24PointsOrAnExternalPose) {
    struct Case {
        std::size_t points;
        bool externalPose;
        int state;
        int quality;
    };
    // Each case gives points, whether an external pose is set, the expected state and the expected
    // quality. 24 points fail with state 3 unless an external pose is set. 25 to 499 points give
    // quality 1 and 500 give quality 2. The external pose raises the state but not the quality.
    const Case cases[] = {{24, false, 3, 0}, {24, true, 2, 0}, {25, false, 2, 1}, {499, false, 2, 1}, {500, false, 2, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.points << " points" << (c.externalPose ? ", external pose" : ""));
        InstantInitializer instant(1, "");
        instant.reset();
        KeyFrame frame = frameWithPoints(c.points);
        if (c.externalPose) {
            frame.setExternalPose(kTargetPose);
        }
        EXPECT_EQ(instant.process(frame), c.state);
        EXPECT_EQ(instant.getState(), c.state);
        // The processed frame becomes firstKeyFrame whichever state results.
        EXPECT_EQ(instant.getResult().firstKeyFrame.getSharedData(), frame.getSharedData());
        // Without an orientation: the default pose, on the result and on the frame.
        expectPose(instant.getResult().pose, kDefaultRows, kNoTranslation);
        expectPose(frame.getCamFromWorld(), kDefaultRows, kNoTranslation);
        const TargetState& state = instant.getTargetState();
        EXPECT_EQ(state.extendedTrackingQuality, c.quality);
        EXPECT_TRUE(state.isTracked);
        EXPECT_EQ(state.targetProperties.name, "instant");
        // Column-major: element 6 is row 2 of column 1, element 9 row 1 of column 2.
        EXPECT_NEAR(state.externalPoseMatrix[6], -0.7071068f, 1e-6f);
        EXPECT_NEAR(state.externalPoseMatrix[9], 0.7071068f, 1e-6f);
    }
}

TEST(InstantInitializer, AfterResetAndInitializeItWaitsAndShowsTheFramesOwnPose) {
    InstantInitializer instant(1, "");
    instant.reset();
    // Calling initialize after reset leaves the instant initializer waiting in state 0, in which
    // process neither succeeds nor poses the frame, whatever the point count.
    instant.initialize();
    const TooN::SE3<float> own(TooN::makeVector(0.2f, 0.0f, 0.0f), TooN::makeVector(0.0f, 0.0f, 1.0f));
    for (const std::size_t points : {std::size_t{30}, std::size_t{600}}) {
        KeyFrame frame = frameWithPoints(points);
        frame.setCamFromWorld(own);
        EXPECT_EQ(instant.process(frame), 0);
        expectSamePose(frame.getCamFromWorld(), own);
        expectPose(instant.getResult().pose, TooN::Identity, kNoTranslation);
        // The target state still follows the frame: quality comes from its point count, and the
        // external matrix from its own pose, with z = 1 at index 14 and sin 0.2 at index 6.
        EXPECT_EQ(instant.getTargetState().extendedTrackingQuality, points == 30 ? 1 : 2);
        EXPECT_EQ(instant.getTargetState().externalPoseMatrix[14], 1.0f) << "the frame's own pose";
        EXPECT_NEAR(instant.getTargetState().externalPoseMatrix[6], std::sin(0.2f), 1e-6f);
    }
}

TEST(InstantInitializer, TheOrientationsRowsAreOrthonormalisedInOrderAndItsTranslationTaken) {
    InstantInitializer instant(1, "");
    instant.initialize();
    std::array<float, 16> m = orientation(TooN::Data(1.0f, 0.0f, 0.0f, 0.1f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f),
                                          TooN::makeVector(0.1f, 0.2f, 0.3f));
    // Storing an orientation moves the state from 0 to 1 and copies all 16 values.
    instant.updateOrientation(m.data());
    EXPECT_EQ(instant.getState(), 1);
    EXPECT_EQ(instant.deviceOrientation, m);
    KeyFrame frame = frameWithPoints(40);
    ASSERT_EQ(instant.process(frame), 2);
    // Row by row the second row loses its part along the first; column by column R10 would stay
    // 0.0995.
    expectPose(instant.getResult().pose, TooN::Identity, TooN::makeVector(0.1f, 0.2f, 0.3f));
    expectSamePose(frame.getCamFromWorld(), instant.getResult().pose);
}

TEST(InstantInitializer, NullOrientationsAndOrientationsAfterSuccessChangeNothing) {
    InstantInitializer instant(1, "");
    instant.initialize();
    // A null orientation is ignored: the state stays 0 and the stored array stays all zero.
    instant.updateOrientation(nullptr);
    EXPECT_EQ(instant.getState(), 0);
    EXPECT_EQ(instant.deviceOrientation, (std::array<float, 16>{}));

    std::array<float, 16> first = orientation(TooN::Identity, TooN::makeVector(1.0f, 0.0f, 0.0f));
    instant.updateOrientation(first.data());
    KeyFrame frame = frameWithPoints(40);
    ASSERT_EQ(instant.process(frame), 2);
    std::array<float, 16> later = orientation(TooN::Identity, TooN::makeVector(5.0f, 5.0f, 5.0f));
    // Once state 2 is reached, later orientations are neither stored nor change the state.
    instant.updateOrientation(later.data());
    EXPECT_EQ(instant.getState(), 2);
    EXPECT_EQ(instant.deviceOrientation, first);
    KeyFrame next = frameWithPoints(40);
    // Processing again after success replaces the result's first key frame but keeps the pose from
    // the first stored orientation.
    EXPECT_EQ(instant.process(next), 2);
    expectPose(instant.getResult().pose, TooN::Identity, TooN::makeVector(1.0f, 0.0f, 0.0f));
    EXPECT_EQ(instant.getResult().firstKeyFrame.getSharedData(), next.getSharedData());
}

TEST(InstantInitializer, AnyStoredRotationIsUsedAndRowsThatMakeNoRotationGiveTheDefaultPose) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        TooN::Matrix<3, 3, float> rows;
        TooN::Vector<3, float> translation;
        bool used;
    };
    // Only a proper rotation with a finite translation is used. Repeated rows, an all-zero matrix,
    // a NaN, a mirror with determinant -1 or an infinite translation all fall back to kDefaultRows
    // with no translation. The first case has 0 as its leading element, which alone does not cause
    // rejection.
    const Case cases[] = {
        {"a quarter turn, first element 0", TooN::Data(0.0f, -1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f),
         TooN::makeVector(0.0f, 0.5f, 0.0f), true},
        {"two equal rows", TooN::Data(1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f), kNoTranslation, false},
        {"all zero", TooN::Zeros, kNoTranslation, false},
        {"a row that is not a number", TooN::Data(1.0f, 0.0f, 0.0f, 0.0f, nan, 0.0f, 0.0f, 0.0f, 1.0f), kNoTranslation,
         false},
        {"a mirror", TooN::Data(1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, -1.0f), kNoTranslation, false},
        {"an infinite translation", TooN::Identity, TooN::makeVector(inf, 0.0f, 0.0f), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstantInitializer instant(1, "");
        std::array<float, 16> m = orientation(c.rows, c.translation);
        instant.updateOrientation(m.data());
        KeyFrame frame = frameWithPoints(40);
        // Success does not depend on the orientation, since 40 points are enough either way.
        ASSERT_EQ(instant.process(frame), 2);
        if (c.used) {
            expectPose(instant.getResult().pose, c.rows, c.translation);
        } else {
            expectPose(instant.getResult().pose, kDefaultRows, kNoTranslation);
        }
        // Whichever pose is chosen is also set on the processed frame.
        expectSamePose(frame.getCamFromWorld(), instant.getResult().pose);
    }
}

// ---------------------------------------------------------------------------------------------
// Extended initializer

TEST(ExtendedInitializer, WaitsWithTheTargetPoseUntilAFrameHas25Points) {
    // The extended initializer starts in state 1 and, while waiting, poses each frame it takes
    // with the target pose.
    ExtendedInitializer extended(kDatasetId, "poster", kTargetPose, 4);
    KeyFrame poor = frameWithPoints(24);
    poor.setExternalPose(TooN::SE3<float>());  // does not help
    // 24 points keep it waiting in state 1. The frame still becomes the result's first frame, and
    // the result carries the target pose and a model named after the target.
    EXPECT_EQ(extended.process(poor), 1);
    EXPECT_EQ(extended.getResult().firstKeyFrame.getSharedData(), poor.getSharedData());
    expectSamePose(poor.getCamFromWorld(), kTargetPose);
    expectSamePose(extended.getResult().pose, kTargetPose);
    EXPECT_EQ(extended.getResult().targetModel->name, "poster");

    KeyFrame good = frameWithPoints(25);
    // 25 points are enough to succeed; the frame is posed with the target pose as before.
    EXPECT_EQ(extended.process(good), 2);
    expectSamePose(good.getCamFromWorld(), kTargetPose);
    EXPECT_EQ(extended.getResult().firstKeyFrame.getSharedData(), good.getSharedData());

    // After success: the frame is taken, but not posed.
    KeyFrame after = frameWithPoints(100);
    const TooN::SE3<float> own(TooN::makeVector(0.0f, 0.0f, 0.4f), TooN::makeVector(0.0f, 1.0f, 0.0f));
    after.setCamFromWorld(own);
    EXPECT_EQ(extended.process(after), 2);
    EXPECT_EQ(extended.getResult().firstKeyFrame.getSharedData(), after.getSharedData());
    expectSamePose(after.getCamFromWorld(), own);

    // initialize and updateOrientation leave state 2 unchanged; only reset returns it to 1.
    extended.initialize();
    EXPECT_EQ(extended.getState(), 2);
    float ignored[16] = {};
    extended.updateOrientation(ignored);
    EXPECT_EQ(extended.getState(), 2);
    extended.reset();
    EXPECT_EQ(extended.getState(), 1);

    // After reset the target state is cleared: quality -1, not tracked, empty name.
    const TargetState& state = extended.getTargetState();
    EXPECT_EQ(state.extendedTrackingQuality, -1);
    EXPECT_FALSE(state.isTracked);
    EXPECT_TRUE(state.targetProperties.name.empty());
}

// ---------------------------------------------------------------------------------------------
// Statistics

TEST(InitializerStatistics, OneRecordOfTheResultFramesQualityInTheNewestEntry) {
    struct Case {
        std::size_t points;
        int quality;
        int valid;
    };
    // Each case gives points, expected quality and expected validity. At 24 points both kinds
    // record quality 0 and invalid, even though their states differ (3 for instant, 1 for
    // extended).
    for (const Case& c : {Case{24, 0, 0}, Case{25, 1, 1}, Case{500, 2, 1}}) {
        SCOPED_TRACE(c.points);
        InstantInitializer instant(1, "");
        ExtendedInitializer extended(1, "", kTargetPose, 0);
        const std::vector<Initializer*> both{&instant, &extended};
        for (Initializer* initializer : both) {
            KeyFrame frame = frameWithPoints(c.points);
            initializer->process(frame);
            InternalStats stats;
            // Two frame entries, the newest already holding one record, show that one record is
            // appended to the last entry only and the earlier entry is left untouched.
            stats.frameData.resize(2);
            stats.frameData.back().targets3d.resize(1);
            initializer->updateInternalStats(stats);
            EXPECT_TRUE(stats.frameData.front().targets3d.empty());
            ASSERT_EQ(stats.frameData.back().targets3d.size(), 2u);
            const InternalStats::TargetStats_3d& record = stats.frameData.back().targets3d.back();
            EXPECT_EQ(record.trackingQuality.current, c.quality);
            EXPECT_EQ(record.valid.current, c.valid);
        }
    }
    // Without a frame entry there is nowhere to write.
    InstantInitializer instant(1, "");
    InternalStats empty;
    // With no frame entries the call writes nothing and adds no entry.
    instant.updateInternalStats(empty);
    EXPECT_TRUE(empty.frameData.empty());
}

}  // namespace
}  // namespace keldra
