/*
 * Exercises the calibration manager in two ways. First it runs against a fake eye calculation that
 * records each call and answers fixed matrices: this covers step recording, which steps feed which
 * eye, the projections made from the answers, the width halving for side-by-side displays, and the
 * JSON calibration file. The file tests cover its compact form, how numbers are written, loading
 * and refusal. A second fixture gives a default-built manager synthetic eyes and checks the
 * computed poses and projections, and their exact round trip through the file. The manager is
 * driven in the order calibrate, setCalibrationTargetMatrix, stopCalibration for each step, then
 * finishCalibration, then exitCalibration to write the file.
 */
#include "sdk/runtime/sdk_object/CalibrationManagerInternal.h"

#include "engine/geometry/CalibrationData.h"
#include "tests/engine/support/EyeCalibrationScene.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace ovrix::universal_sdk {
namespace {

using ovrix::sdk::CalibrationStep;
using ovrix::sdk::Matrix4;
using ovrix::sdk::StereoscopicDisplayType;

// Answers fixed results, or refuses the call numbered `refusedCall` (from 1), and records what
// it was asked.
class FakeEyeCalculation : public EyeCalculation {
public:
    // Holds copies of the calibration data, not pointers, so later steps cannot change what a call
    // recorded.
    struct Call {
        float fieldOfView;
        int width;
        int height;
        int targetSize;
        keldra::CalibrationData first;
        keldra::CalibrationData second;
    };

    bool calculateEye(float fieldOfView, int width, int height, int targetSize,
                      const std::unique_ptr<keldra::CalibrationData>& first,
                      const std::unique_ptr<keldra::CalibrationData>& second, std::array<float, 16>& eyePose,
                      std::array<float, 16>& projection) override {
        // The call is recorded before any refusal, so refused calls are counted too.
        calls.push_back({fieldOfView, width, height, targetSize, *first, *second});
        // refusedCall counts from 1, so its default of 0 never refuses.
        if (calls.size() == refusedCall) {
            return false;
        }
        // Odd calls answer the left matrices and even calls the right ones, because finishing
        // computes the left eye and then the right eye.
        const bool left = calls.size() % 2 == 1;
        eyePose = left ? leftPose : rightPose;
        projection = left ? leftProjection : rightProjection;
        return true;
    }

    std::vector<Call> calls;
    std::size_t refusedCall = 0;
    std::array<float, 16> leftPose{};
    std::array<float, 16> rightPose{};
    std::array<float, 16> leftProjection{};
    std::array<float, 16> rightProjection{};
};

// Gives start, start + 1, ..., start + 15; for example counting(1.0f) is 1 through 16.
std::array<float, 16> counting(float start) {
    std::array<float, 16> values{};
    for (int i = 0; i < 16; ++i) {
        values[i] = start + static_cast<float>(i);
    }
    return values;
}

std::array<float, 16> identity() {
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

using test::readFile;
using test::writeFile;

// The turn by 180 degrees leaves float rounding where exact zeros would be.
void expectMatrix(const Matrix4& actual, const Matrix4& expected, const char* what, float tolerance = 1e-5f) {
    // Compares through Matrix4's flat index, so both matrices must use the same element order.
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(actual[i], expected[i], tolerance) << what << " element " << i;
    }
}

class CalibrationManagerTest : public testing::Test {
protected:
    // Shared with the manager, so tests can read the recorded calls and set the answers after
    // construction.
    std::shared_ptr<FakeEyeCalculation> engine = std::make_shared<FakeEyeCalculation>();
    CalibrationManagerInternal manager{engine};
    test::TempDir dir;
    std::string path = dir.path() + "/calibration.json";

    // Records all four steps; the target's pose of step s has s + 1 in row 0, column 3.
    void recordSteps() {
        // Step s gets target height 100 + s. Because a default Matrix4 records 1.0 at elements 0
        // and 15, setting row 0, column 3 to s + 1 marks element 3 of the recorded data, which
        // shows which step reached which engine call.
        for (int step = 0; step < 4; ++step) {
            manager.calibrate(static_cast<CalibrationStep>(step), 100 + step);
            Matrix4 pose;
            pose(0, 3) = static_cast<float>(step + 1);
            manager.setCalibrationTargetMatrix(pose);
            manager.stopCalibration();
        }
    }
};

TEST_F(CalibrationManagerTest, StepsRecordTheTargetPoseRowByRowWithTheirSize) {
    manager.calibrate(CalibrationStep::RightEyeSecond, 150);
    EXPECT_TRUE(manager.isCalibrating());
    Matrix4 pose;
    pose(1, 2) = 7.0f;  // row 1, column 2: element 6 of the row-major record
    manager.setCalibrationTargetMatrix(pose);
    manager.stopCalibration();

    EXPECT_FALSE(manager.isCalibrating());
    // Only a stopped step has data; LeftEyeFirst was never run, so it stays null.
    const keldra::CalibrationData* data = manager.getStepData(CalibrationStep::RightEyeSecond);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->targetHeight, 150);
    EXPECT_EQ(data->targetMatrix[6], 7.0);
    // Elements 0 and 15 of a default pose record as 1.0.
    EXPECT_EQ(data->targetMatrix[0], 1.0);
    EXPECT_EQ(data->targetMatrix[4 * 3 + 3], 1.0);
    EXPECT_EQ(manager.getStepData(CalibrationStep::LeftEyeFirst), nullptr);
}

TEST_F(CalibrationManagerTest, FinishComputesEachEyeFromItsTwoStepsAndSideBySideProjections) {
    manager.setDeviceFov(40.0f);
    manager.setDeviceWidth(1280);
    manager.setDeviceHeight(720);
    recordSteps();
    engine->leftPose = counting(1.0f);
    engine->rightPose = counting(100.0f);
    engine->leftProjection = identity();
    engine->rightProjection = identity();

    manager.finishCalibration(StereoscopicDisplayType::FullWidth);

    // One engine call per eye.
    ASSERT_EQ(engine->calls.size(), 2u);
    // Steps 0 and 2 make the left eye, 1 and 3 the right eye.
    EXPECT_EQ(engine->calls[0].first.targetMatrix[3], 1.0);
    EXPECT_EQ(engine->calls[0].second.targetMatrix[3], 3.0);
    EXPECT_EQ(engine->calls[1].first.targetMatrix[3], 2.0);
    EXPECT_EQ(engine->calls[1].second.targetMatrix[3], 4.0);
    EXPECT_EQ(engine->calls[0].fieldOfView, 40.0f);
    EXPECT_EQ(engine->calls[0].width, 1280);
    EXPECT_EQ(engine->calls[0].height, 720);
    // A new step resets the target size: the engine gets -1 and uses its own.
    EXPECT_EQ(engine->calls[0].targetSize, -1);

    // After finishing, the stereoscopic calibration is the left pose and the monoscopic
    // calibration is the right pose.
    EXPECT_TRUE(manager.isCalibrated());
    expectMatrix(manager.getStereoscopicCalibration(), Matrix4(counting(1.0f).data()), "left pose");
    expectMatrix(manager.getMonoscopicCalibration(), Matrix4(counting(100.0f).data()), "right pose");
    // Half the width, moved to the eye's half, y and z turned over.
    expectMatrix(manager.getLeftProjection(),
                 Matrix4(0.5f, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, -0.5f, 0, 0, 1), "left projection");
    expectMatrix(manager.getRightProjection(),
                 Matrix4(0.5f, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0.5f, 0, 0, 1), "right projection");
}

// SideBySide halves the stored width itself: 1280 gives 640 for calls 0 and 1, and finishing again
// gives 320 for calls 2 and 3. Setting 1000 resets it, and FullWidth passes it through unchanged.
TEST_F(CalibrationManagerTest, SideBySideHalvesTheStoredWidthEachTime) {
    manager.setDeviceWidth(1280);
    recordSteps();
    manager.finishCalibration(StereoscopicDisplayType::SideBySide);
    manager.finishCalibration(StereoscopicDisplayType::SideBySide);
    ASSERT_EQ(engine->calls.size(), 4u);
    EXPECT_EQ(engine->calls[0].width, 640);
    EXPECT_EQ(engine->calls[2].width, 320);
    manager.setDeviceWidth(1000);
    manager.finishCalibration(StereoscopicDisplayType::FullWidth);
    EXPECT_EQ(engine->calls[4].width, 1000);
}

TEST_F(CalibrationManagerTest, FinishWithoutAllFourStepsComputesNothing) {
    // Only one of the four steps is recorded, so finishing must not call the engine.
    manager.calibrate(CalibrationStep::LeftEyeFirst, 100);
    manager.stopCalibration();
    manager.finishCalibration(StereoscopicDisplayType::FullWidth);
    EXPECT_TRUE(engine->calls.empty());
    EXPECT_FALSE(manager.isCalibrated());
}

TEST_F(CalibrationManagerTest, StepOutsideTheFourIsIgnored) {
    // Steps 4 and -1 lie outside 0..3, so neither begins a step, and stopCalibration afterwards
    // has nothing to record.
    manager.calibrate(static_cast<CalibrationStep>(4), 100);
    manager.calibrate(static_cast<CalibrationStep>(-1), 100);
    EXPECT_FALSE(manager.isCalibrating());
    manager.stopCalibration();
    for (int step = 0; step < 4; ++step) {
        EXPECT_EQ(manager.getStepData(static_cast<CalibrationStep>(step)), nullptr);
    }
}

TEST_F(CalibrationManagerTest, FileIsOneCompactLineThatReadsBack) {
    // The file does not exist yet; the manager still remembers the path, and exitCalibration later
    // writes there.
    manager.checkForCalibration(path);
    EXPECT_FALSE(manager.isCalibrated());
    recordSteps();
    engine->leftPose = counting(0.5f);
    engine->rightPose = counting(-3.0f);
    engine->leftProjection = counting(0.25f);
    engine->rightProjection = identity();
    manager.finishCalibration(StereoscopicDisplayType::FullWidth);
    // The size is set after finishing and still reaches the file, so it is read when
    // exitCalibration saves.
    manager.setCalibrationTargetSize(189);
    manager.exitCalibration();

    const std::string text = readFile(path);
    ASSERT_FALSE(text.empty());
    // Exactly one newline, at the very end.
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
    EXPECT_EQ(text.find(' '), std::string::npos) << text;
    // Row by row: the right eye's pose read column by column from -3, -2, ... starts its
    // first row with -3, 1, 5, 9; integral numbers carry ".0".
    EXPECT_EQ(text.rfind("{\"left\":[0.5,4.5,8.5,12.5,1.5,", 0), 0u) << text;
    EXPECT_NE(text.find(",\"right\":[-3.0,1.0,5.0,9.0,-2.0,"), std::string::npos) << text;
    EXPECT_NE(text.find("],\"leftProj\":["), std::string::npos) << text;
    EXPECT_NE(text.find("],\"rightProj\":["), std::string::npos) << text;
    // The size comes last, followed only by the closing brace and the newline.
    EXPECT_NE(text.find("],\"size\":189.0}\n"), std::string::npos) << text;

    // Built without a fake, so loading alone must restore every matrix, with the monoscopic
    // calibration equal to the right pose.
    CalibrationManagerInternal loaded;
    loaded.checkForCalibration(path);
    ASSERT_TRUE(loaded.isCalibrated());
    expectMatrix(loaded.getLeftEyePose(), manager.getLeftEyePose(), "left");
    expectMatrix(loaded.getRightEyePose(), manager.getRightEyePose(), "right");
    expectMatrix(loaded.getLeftProjection(), manager.getLeftProjection(), "leftProj");
    expectMatrix(loaded.getRightProjection(), manager.getRightProjection(), "rightProj");
    expectMatrix(loaded.getMonoscopicCalibration(), manager.getRightEyePose(), "monoscopic");
    EXPECT_EQ(loaded.getCalibrationTargetSize(), 189.0f);
}

TEST_F(CalibrationManagerTest, SavingALoadedFileWritesTheFloatRoundTripOfItsNumbers) {
    // Keys come in a scrambled order, arrays are short or empty, leftProj is missing, and integers
    // and exponent form are mixed.
    writeFile(path, "{\"size\": 3, \"left\": [0.1, 2], \"rightProj\": [], \"right\": [1e2]}");
    manager.checkForCalibration(path);
    ASSERT_TRUE(manager.isCalibrated());
    manager.exitCalibration();
    const std::string zeros15 = "0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0";
    const std::string zeros16 = zeros15 + ",0.0";
    // Each number goes through a float: 0.1 comes back as 0.10000000149011612 and 1e2 as 100.0.
    // Missing elements and members become 0.0, and keys are written in alphabetical order.
    EXPECT_EQ(readFile(path), "{\"left\":[0.10000000149011612,2.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,"
                              "0.0,0.0],\"leftProj\":[" + zeros16 + "],\"right\":[100.0," + zeros15 +
                                  "],\"rightProj\":[" + zeros16 + "],\"size\":3.0}\n");
}

TEST_F(CalibrationManagerTest, AFileWithOnlyTheSizeLoadsWithZeroMatrices) {
    writeFile(path, "{\"size\":12.5}");
    manager.checkForCalibration(path);
    ASSERT_TRUE(manager.isCalibrated());
    // A file with no matrices still counts as a calibration: all four matrices load as zeros.
    const Matrix4 zero(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    expectMatrix(manager.getLeftEyePose(), zero, "left");
    expectMatrix(manager.getRightProjection(), zero, "rightProj");
    expectMatrix(manager.getMonoscopicCalibration(), zero, "monoscopic");
    EXPECT_EQ(manager.getCalibrationTargetSize(), 12.5f);
}

struct BadFileCase {
    const char* name;
    const char* text;
};

// Lets gtest name the case in failure messages instead of dumping its bytes.
void PrintTo(const BadFileCase& c, std::ostream* out) {
    *out << c.name;
}

class CalibrationFileRefusedTest : public CalibrationManagerTest, public testing::WithParamInterface<BadFileCase> {};

// A good file loads first (left element 0 is 2, size 5), so the test can show that a refused file
// clears only the calibrated flag, and keeps the values and the remembered path.
TEST_P(CalibrationFileRefusedTest, LeavesTheManagerNotCalibratedAndItsValuesAlone) {
    writeFile(path, "{\"size\":5,\"left\":[2]}");
    manager.checkForCalibration(path);
    ASSERT_TRUE(manager.isCalibrated());

    writeFile(path, GetParam().text);
    manager.checkForCalibration(path);
    EXPECT_FALSE(manager.isCalibrated());
    EXPECT_EQ(manager.getLeftEyePose()[0], 2.0f);
    EXPECT_EQ(manager.getCalibrationTargetSize(), 5.0f);
    EXPECT_EQ(manager.getCalibrationFilePath(), path);
}

// The name lambda turns each case's name into the suffix of its test name.
INSTANTIATE_TEST_SUITE_P(
    Files, CalibrationFileRefusedTest,
    testing::Values(BadFileCase{"StringElement", "{\"left\":[1,\"2\"]}"},
                    BadFileCase{"ArrayElement", "{\"leftProj\":[[1]]}"},
                    BadFileCase{"ObjectElement", "{\"right\":[{}]}"},
                    BadFileCase{"MemberNotAnArray", "{\"left\":3}"},
                    BadFileCase{"SizeAString", "{\"size\":\"big\"}"},
                    // Past the largest float: such a number could not be written back.
                    BadFileCase{"ElementBeyondAFloat", "{\"rightProj\":[1,3.5e38]}"},
                    BadFileCase{"SizeBeyondAFloat", "{\"size\":-1e39}"},
                    BadFileCase{"NotAnObject", "[1,2,3]"},
                    BadFileCase{"Truncated", "{\"left\":[1,2,"},
                    BadFileCase{"Empty", ""},
                    BadFileCase{"DeepNesting", "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["}),
    [](const testing::TestParamInfo<BadFileCase>& info) { return std::string(info.param.name); });

// Exiting without a calibration must not create the file, yet the remembered path is used once a
// calibration exists.
TEST_F(CalibrationManagerTest, AMissingFileIsRememberedSoTheCalibrationIsSavedThere) {
    manager.checkForCalibration(path);
    EXPECT_FALSE(manager.isCalibrated());
    manager.exitCalibration();
    EXPECT_FALSE(std::ifstream(path).good()) << "nothing is written before a calibration";

    recordSteps();
    manager.finishCalibration(StereoscopicDisplayType::FullWidth);
    manager.exitCalibration();
    EXPECT_FALSE(readFile(path).empty());
}

TEST_F(CalibrationManagerTest, ADirectoryIsNoCalibrationFile) {
    // A directory at the path is treated as no calibration.
    manager.checkForCalibration(dir.path());
    EXPECT_FALSE(manager.isCalibrated());
}

TEST_F(CalibrationManagerTest, BeginningAStepClearsTheCalibration) {
    writeFile(path, "{\"size\":1}");
    manager.checkForCalibration(path);
    ASSERT_TRUE(manager.isCalibrated());
    manager.calibrate(CalibrationStep::LeftEyeFirst, 80);
    EXPECT_FALSE(manager.isCalibrated());
    // -1 is the target size the engine then receives, as the finish test shows.
    EXPECT_EQ(manager.getCalibrationTargetSize(), -1.0f);
}

// The file sets left element 0 to 2 and right element 0 to 3. The right eye is refused, so the
// left result already computed is dropped and the loaded values stay.
TEST_F(CalibrationManagerTest, AnEyeThatCannotBeCalibratedChangesNothing) {
    writeFile(path, "{\"size\":5,\"left\":[2],\"right\":[3]}");
    manager.checkForCalibration(path);
    ASSERT_TRUE(manager.isCalibrated());
    manager.setDeviceWidth(1280);
    recordSteps();
    engine->leftPose = counting(1.0f);
    engine->refusedCall = 2;  // the right eye

    manager.finishCalibration(StereoscopicDisplayType::SideBySide);
    EXPECT_EQ(engine->calls.size(), 2u);
    EXPECT_FALSE(manager.isCalibrated());
    EXPECT_EQ(manager.getLeftEyePose()[0], 2.0f);
    EXPECT_EQ(manager.getMonoscopicCalibration()[0], 3.0f);
    // The width was halved before the engine calls and is not restored after the refusal.
    EXPECT_EQ(manager.getDeviceWidth(), 640) << "the halved width is kept";

    // Nothing of the refused calibration reaches the file.
    writeFile(path, "kept");
    manager.exitCalibration();
    EXPECT_EQ(readFile(path), "kept");
}

// ---- the engine's eye calibration behind the manager ----

using keldra::test::degreesAbout;
using keldra::test::SyntheticEye;

// Places element 4r + c at row r, column c, narrowing each double to float.
Matrix4 fromRowMajor(const std::array<double, 16>& values) {
    Matrix4 m;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            m(r, c) = static_cast<float>(values[static_cast<std::size_t>(4 * r + c)]);
        }
    }
    return m;
}

// Hands the array over in its own order through Matrix4's pointer constructor, narrowing each
// double to float.
Matrix4 fromColumnMajor(const std::array<double, 16>& values) {
    std::array<float, 16> narrowed{};
    for (std::size_t i = 0; i < 16; ++i) {
        narrowed[i] = static_cast<float>(values[i]);
    }
    return Matrix4(narrowed.data());
}

class CalibrationManagerEngineTest : public testing::Test {
protected:
    // Each eye's half of a 1280 x 480 side-by-side display, 90 degrees diagonally: focal length
    // 400 on 640 x 480.
    const SyntheticEye left{90.0f, 640, 480, degreesAbout(3.0, 0.2, 1.0, 0.1), {-0.032, 0.004, 0.01}};
    const SyntheticEye right{90.0f, 640, 480, degreesAbout(-4.0, 1.0, 0.3, -0.2), {0.032, -0.003, 0.012}};
    // No fake is injected here, so the manager computes the eyes itself.
    CalibrationManagerInternal manager;
    test::TempDir dir;
    std::string path = dir.path() + "/calibration.json";

    // The four steps as the app runs them: begin, feed the target's pose, stop.
    void recordSteps() {
        struct Step {
            CalibrationStep step;
            const SyntheticEye* eye;
            int height;
        };
        // Each eye is seen at two target heights, the second about half the first, in the order
        // left first, right first, left second, right second.
        for (const Step s : {Step{CalibrationStep::LeftEyeFirst, &left, 300},
                             Step{CalibrationStep::RightEyeFirst, &right, 280},
                             Step{CalibrationStep::LeftEyeSecond, &left, 150},
                             Step{CalibrationStep::RightEyeSecond, &right, 140}}) {
            manager.calibrate(s.step, s.height);
            // The synthetic target matrix is row-major, so it is turned into a Matrix4 element by
            // element.
            manager.setCalibrationTargetMatrix(fromRowMajor(s.eye->targetMatrix(s.height)));
            manager.stopCalibration();
        }
    }
};

TEST_F(CalibrationManagerEngineTest, SideBySideStepsGiveBothEyesAndTheirHalvesOfTheDisplay) {
    manager.checkForCalibration(path);
    manager.setDeviceFov(90.0f);
    manager.setDeviceWidth(1280);
    manager.setDeviceHeight(480);
    recordSteps();

    manager.finishCalibration(StereoscopicDisplayType::SideBySide);

    ASSERT_TRUE(manager.isCalibrated());
    // Side-by-side halves the stored width from 1280 to 640, which is each eye's half.
    EXPECT_EQ(manager.getDeviceWidth(), 640);
    expectMatrix(manager.getLeftEyePose(), fromColumnMajor(left.eyeMatrix()), "left eye", 2e-4f);
    expectMatrix(manager.getRightEyePose(), fromColumnMajor(right.eyeMatrix()), "right eye", 2e-4f);
    // A tolerance of 0 requires the stereoscopic calibration to be exactly the left pose and the
    // monoscopic calibration exactly the right pose.
    expectMatrix(manager.getStereoscopicCalibration(), manager.getLeftEyePose(), "stereoscopic", 0.0f);
    expectMatrix(manager.getMonoscopicCalibration(), manager.getRightEyePose(), "monoscopic", 0.0f);
    // The virtual camera's projection (x scale 2 * 400 / 640, y scale -2 * 400 / 480) squeezed
    // into the eye's half, moved there, with y and z turned over.
    const float depth = 1.0000200002000021f;
    const float offset = -0.1000010000100001f;
    expectMatrix(manager.getLeftProjection(),
                 Matrix4(0.625f, 0, 0, 0, 0, 1.6666666f, 0, 0, 0.5f, 0, -depth, -1, 0, 0, offset, 0), "left projection",
                 1e-4f);
    expectMatrix(manager.getRightProjection(),
                 Matrix4(0.625f, 0, 0, 0, 0, 1.6666666f, 0, 0, -0.5f, 0, -depth, -1, 0, 0, offset, 0),
                 "right projection", 1e-4f);

    // Saving and reloading must reproduce every element exactly, so the number text written to the
    // file must round-trip floats.
    manager.exitCalibration();
    CalibrationManagerInternal loaded;
    loaded.checkForCalibration(path);
    ASSERT_TRUE(loaded.isCalibrated());
    expectMatrix(loaded.getLeftEyePose(), manager.getLeftEyePose(), "saved left eye", 0.0f);
    expectMatrix(loaded.getRightEyePose(), manager.getRightEyePose(), "saved right eye", 0.0f);
    expectMatrix(loaded.getLeftProjection(), manager.getLeftProjection(), "saved left projection", 0.0f);
    expectMatrix(loaded.getRightProjection(), manager.getRightProjection(), "saved right projection", 0.0f);
}

// Width and height are set but the field of view is not, and that alone keeps the manager
// uncalibrated and the file unwritten.
TEST_F(CalibrationManagerEngineTest, AFieldOfViewNeverSetCalibratesNothingAndSavesNothing) {
    manager.checkForCalibration(path);
    manager.setDeviceWidth(640);
    manager.setDeviceHeight(480);
    recordSteps();
    manager.finishCalibration(StereoscopicDisplayType::FullWidth);
    EXPECT_FALSE(manager.isCalibrated());
    manager.exitCalibration();
    EXPECT_FALSE(std::ifstream(path).good());
}

}  // namespace
}  // namespace ovrix::universal_sdk
