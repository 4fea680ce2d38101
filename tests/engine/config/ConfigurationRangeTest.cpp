/*
 * Checks that a configuration value outside its key's allowed range is replaced when a section
 * record is built: sizes, radii, counts and iteration budgets take the nearer bound, while
 * factors, thresholds, exponents and kinds fall back to the compiled-in default. All cases live in
 * one table. fileOfCases turns that table into a single configuration text, which is loaded
 * through the test helper, and each case's lambda builds a fresh record and reads the field. The
 * tests expect exactly one warning per replaced value per load, none for values at a bound, and
 * none from presets applied after the check.
 */
#include "engine/config/ConfigurationRange.h"
#include "engine/config/ConfigurationStore.h"
#include "engine/image_tracking/ImageTrackerConfiguration.h"
#include "engine/mapping/TrevaloConfiguration.h"
#include "engine/planes/ReconstructionConfiguration.h"
#include "engine/recognition/ImageRecognitionConfiguration.h"
#include "engine/slam_init/LocalizerConfiguration.h"
#include "engine/slam_tracking/SlamDescriptorTrackerConfiguration.h"
#include "tests/engine/support/ConfigurationSections.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace keldra {
namespace {

// Resetting on both sides keeps values set by one test, whether through a file or Defaults::set,
// from reaching the next test.
class ConfigurationRangeTest : public ::testing::Test {
protected:
    void SetUp() override { ConfigurationStore::reset(); }
    void TearDown() override { ConfigurationStore::reset(); }
};

// One key given a value outside its range: the section and key, the value as the file writes
// it, the record's field, and what the record holds (the bound, or the compiled-in default).
struct OutOfRange {
    std::string section;
    std::string key;
    std::string given;
    // Builds a fresh record from the store's current values and widens the field to double, so
    // int, float and double fields share one comparison.
    std::function<double()> built;
    // Compared exactly, so a float field's expected value is written as static_cast<double> of the
    // float literal; for example 0.4f widened is not equal to the double 0.4.
    double expected;
};

// Each class of key once per policy, over every section: radii and sizes, counts and iteration
// budgets are clamped; factors, thresholds, exponents and kinds are refused.
const std::vector<OutOfRange>& outOfRange() {
    // Cases of one section are kept next to each other because fileOfCases opens a new section
    // object whenever the section name changes. Splitting a section's cases apart would write that
    // section name twice into the same JSON object.
    static const std::vector<OutOfRange> cases = {
        {"SlamDescriptorTrackerConfiguration", "KLT_RADIUS", "2147483647",
         [] { return SlamDescriptorTrackerConfiguration(false).KLT_RADIUS; }, 640},
        {"SlamDescriptorTrackerConfiguration", "FIXED_MAP_MATCHING_SNAP_BACK_RADIUS", "-2147483648",
         [] { return SlamDescriptorTrackerConfiguration(false).FIXED_MAP_MATCHING_SNAP_BACK_RADIUS; }, 0},
        {"SlamDescriptorTrackerConfiguration", "KLT_MAX_ITERATIONS", "1000000",
         [] { return SlamDescriptorTrackerConfiguration(false).KLT_MAX_ITERATIONS; }, 100},
        {"SlamDescriptorTrackerConfiguration", "FIXED_MAP_POSE_LOSS_SIGMA", "-1",
         [] { return SlamDescriptorTrackerConfiguration(false).FIXED_MAP_POSE_LOSS_SIGMA; }, 4.4478},
        {"SlamDescriptorTrackerConfiguration", "EXTEND_MAP_POSE_LOSS_FUNC", "99",
         [] { return SlamDescriptorTrackerConfiguration(false).EXTEND_MAP_POSE_LOSS_FUNC; }, 3},
        {"SlamDescriptorTrackerConfiguration", "KLT_MIN_EIG_EXP", "1e30",
         [] { return SlamDescriptorTrackerConfiguration(false).KLT_MIN_EIG_EXP; }, static_cast<double>(-8.29387f)},
        {"ReconstructionConfiguration", "ransacHypothesisFindingIterationsTotalMaxRelativeToPoints", "1e300",
         [] { return ReconstructionConfiguration(false).ransacHypothesisFindingIterationsTotalMaxRelativeToPoints; },
         100},
        {"ReconstructionConfiguration", "nPointsValidMin", "-5",
         [] { return ReconstructionConfiguration(false).nPointsValidMin; }, 0},
        {"ReconstructionConfiguration", "planeMergingExtensionGrowthMin", "-1e300",
         [] { return ReconstructionConfiguration(false).planeMergingExtensionGrowthMin; }, 1.05},
        {"TrevaloConfiguration", "MAPPING_ROTPT_DECISION_PARALLAX", "400",
         [] { return TrevaloConfiguration(false).MAPPING_ROTPT_DECISION_PARALLAX; }, 5.0},
        {"TrevaloConfiguration", "MEAS_MATCHING_THRESHOLD", "1000",
         [] { return TrevaloConfiguration(false).MEAS_MATCHING_THRESHOLD; }, 256},
        {"LocalizerConfiguration", "HALF_WINDOW_SIZE_CROP", "100000",
         [] { return LocalizerConfiguration(false).HALF_WINDOW_SIZE_CROP; }, 640},
        {"LocalizerConfiguration", "POSE_OUTLIER_THRESHOLD", "1e9",
         [] { return LocalizerConfiguration(false).POSE_OUTLIER_THRESHOLD; }, 4.0},
        {"ImageTrackerConfiguration", "FINEPOINTS", "100000",
         [] { return ImageTrackerConfiguration(false, false).FINEPOINTS; }, 4096},
        {"ImageTrackerConfiguration", "FINE_INLIER_RATIO", "1.5",
         [] { return ImageTrackerConfiguration(false, false).FINE_INLIER_RATIO; }, static_cast<double>(0.4f)},
        {"ImageRecognitionConfiguration", "FIX_SIZE", "100000",
         [] { return ImageRecognitionConfiguration().FIX_SIZE; }, 8192},
        {"ImageRecognitionConfiguration", "KPTS_FACTOR", "-2",
         [] { return ImageRecognitionConfiguration().KPTS_FACTOR; }, 1.0},
    };
    return cases;
}

// The file that gives every case's key its value.
std::string fileOfCases() {
    // Traced for cases A.k1, A.k2, B.k3 this builds {"Version": 1, "A": {"k1": v1, "k2": v2}, "B":
    // {"k3": v3}}. The first section gets no closing brace because section is still empty, and the
    // final "}}" closes the last section and the whole object.
    std::string file = R"({"Version": 1)";
    std::string section;
    for (const OutOfRange& c : outOfRange()) {
        if (c.section != section) {
            file += (section.empty() ? "" : "}") + std::string(R"(, ")") + c.section + R"(": {)";
            section = c.section;
        } else {
            file += ", ";
        }
        // given is pasted in unquoted, so the file holds a JSON number written exactly as given,
        // including values such as 1e300 or 2147483647 that the field's own type cannot hold.
        file += "\"" + c.key + "\": " + c.given;
    }
    return file + "}}";
}

// Counts lines that contain name anywhere as a substring. It counts lines, not occurrences, so a
// line naming the key twice still counts once.
std::size_t linesNaming(const ovrix::test::LogCapture& log, const std::string& name) {
    std::size_t count = 0;
    for (const std::string& line : log.lines()) {
        count += line.find(name) != std::string::npos ? 1 : 0;
    }
    return count;
}

TEST_F(ConfigurationRangeTest, OutOfRangeValuesBecomeTheBoundOrTheDefaultWithOneWarningPerValue) {
    // The capture is opened only after the load. The per-key counts below therefore expect each
    // warning to be logged by the time its record has been built.
    ASSERT_TRUE(test::loadConfigurationText(fileOfCases()));
    const ovrix::test::LogCapture log;
    for (const OutOfRange& c : outOfRange()) {
        SCOPED_TRACE(c.section + "." + c.key);
        EXPECT_EQ(c.built(), c.expected);
        // The full prefix "Configuration <section>.<key>: " checks the message format. The check
        // after the rebuild drops the prefix and the colon, so any further line that mentions the
        // key at all would raise the count.
        EXPECT_EQ(linesNaming(log, "Configuration " + c.section + "." + c.key + ": "), 1u);
        // Built again from the same value: no second warning.
        EXPECT_EQ(c.built(), c.expected);
        EXPECT_EQ(linesNaming(log, c.section + "." + c.key), 1u);
    }
    // Each of the 17 cases is the only bad key of its section's kind, so the total of 17 lines
    // also shows that in-range keys of the same sections logged nothing.
    EXPECT_EQ(log.lines().size(), outOfRange().size());

    // After a reset the defaults are in range: nothing to warn about. The same file again warns
    // again, once per value.
    ConfigurationStore::reset();
    for (const OutOfRange& c : outOfRange()) {
        // Built only for the warnings it might log; the value is discarded.
        c.built();
    }
    EXPECT_EQ(log.lines().size(), outOfRange().size());
    ASSERT_TRUE(test::loadConfigurationText(fileOfCases()));
    for (const OutOfRange& c : outOfRange()) {
        EXPECT_EQ(c.built(), c.expected) << c.key;
    }
    // Loading the same file again makes each value warn once more, so the total doubles to 2 × 17
    // = 34.
    EXPECT_EQ(log.lines().size(), 2 * outOfRange().size());
}

// Every value here sits exactly on a bound; 640 for KLT_RADIUS is the same bound an oversized
// value is clamped to in the table above. Each value must be kept unchanged and log nothing.
TEST_F(ConfigurationRangeTest, ValuesAtTheBoundsAreTakenAsTheyAre) {
    const ovrix::test::LogCapture log;
    ASSERT_TRUE(test::loadConfigurationText(
        R"({"Version": 1, "SlamDescriptorTrackerConfiguration": {"KLT_RADIUS": 640, "KLT_MAX_ITERATIONS": 1,)"
        R"( "FIXED_MAP_POSE_LOSS_SIGMA": 0.001, "EXTEND_MAP_POSE_LOSS_FUNC": 0},)"
        R"( "ReconstructionConfiguration": {"ransacHypothesisFindingIterationsMaxRelativeToPoints": 100}})"));
    const SlamDescriptorTrackerConfiguration tracker(false);
    EXPECT_EQ(tracker.KLT_RADIUS, 640);
    EXPECT_EQ(tracker.KLT_MAX_ITERATIONS, 1);
    EXPECT_EQ(tracker.FIXED_MAP_POSE_LOSS_SIGMA, 0.001);
    EXPECT_EQ(tracker.EXTEND_MAP_POSE_LOSS_FUNC, 0);
    EXPECT_EQ(ReconstructionConfiguration(false).ransacHypothesisFindingIterationsMaxRelativeToPoints, 100.0);
    EXPECT_TRUE(log.lines().empty());
}

// Values a file cannot hold but code can set: not-a-number has no nearer bound and is refused
// whatever the policy; an infinite size is clamped.
TEST_F(ConfigurationRangeTest, NotANumberIsRefusedAndInfinityClamped) {
    using Reconstruction = ConfigurationStore::Defaults<ReconstructionConfiguration>;
    using Mapper = ConfigurationStore::Defaults<TrevaloConfiguration>;
    // Not-a-number is set both as a float (binSize) and as a double (planeConfidenceThreshFinal),
    // so both widths go through the check.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // set writes the default parameter directly with no file involved, which is how values a JSON
    // file cannot express get in.
    Reconstruction::binSize.set(nan);
    Reconstruction::horizontalPointDist.set(infinity);
    Reconstruction::planeConfidenceThreshFinal.set(std::nan(""));
    Mapper::MAPPING_AVOID_POINTS_RADIUS.set(-infinity);
    const ovrix::test::LogCapture log;
    const ReconstructionConfiguration planes(false);
    // NaN has no nearer bound, so binSize takes its default of 0, as the message checked below
    // states.
    EXPECT_EQ(planes.binSize, 0.0f);
    EXPECT_EQ(planes.horizontalPointDist, 1e3);
    EXPECT_EQ(planes.planeConfidenceThreshFinal, 1.08);
    // Minus infinity is clamped to the lower bound, which is 0 for this radius.
    EXPECT_EQ(TrevaloConfiguration(false).MAPPING_AVOID_POINTS_RADIUS, 0.0);
    // Four replaced values give four lines, one for each record field.
    EXPECT_EQ(log.lines().size(), 4u);
    // The message gives the value as printed, the range in brackets, and which replacement was
    // used: "the default" when refused, "the nearer bound" when clamped.
    EXPECT_EQ(linesNaming(log, "ReconstructionConfiguration.binSize: nan is outside [0, 1000]; the default 0 is used"),
              1u);
    EXPECT_EQ(linesNaming(log, "horizontalPointDist: inf is outside [0, 1000]; the nearer bound 1000 is used"), 1u);
}

// The presets are constants within the ranges (checked when compiled) and are applied after the
// check: a preset never warns.
TEST_F(ConfigurationRangeTest, PresetsAreAppliedAfterTheCheck) {
    // The capture starts before the load. The single expected line is the 100000 FINEPOINTS
    // clamped to 4096 in the plain record; the low-power and cylinder records take their preset
    // constants and add no line.
    const ovrix::test::LogCapture log;
    ASSERT_TRUE(test::loadConfigurationText(
        R"({"Version": 1, "ImageTrackerConfiguration": {"FINEPOINTS": 100000}})"));
    EXPECT_EQ(ImageTrackerConfiguration(true, false).FINEPOINTS, ImageTrackerConfiguration::LowPower::FINEPOINTS);
    EXPECT_EQ(ImageTrackerConfiguration(false, true).FINEPOINTS, ImageTrackerConfiguration::Cylinder::FINEPOINTS);
    EXPECT_EQ(ImageTrackerConfiguration(false, false).FINEPOINTS, 4096);
    // Three records are built from one loaded value, yet only one warning is logged.
    EXPECT_EQ(log.lines().size(), 1u);
}

}  // namespace
}  // namespace keldra
