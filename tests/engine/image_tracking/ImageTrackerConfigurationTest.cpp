/*
 * Checks the image tracker configuration record against one table of its 36 keys. Each key pairs
 * its compiled-in value with optional Cylinder and LowPower values, plus readers for the built
 * record, the current value, the parameter's set flag and a written variant. Every test compares
 * the record built for a mode, a written section or a read composite with that table. The fixture
 * resets the store before and after each test, so values set or loaded in one test never reach the
 * next.
 */
#include "engine/image_tracking/ImageTrackerConfiguration.h"
#include "engine/serialization/SerializerCache.h"
#include "engine/serialization/Variant.h"
#include "tests/engine/support/ConfigurationSections.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace keldra {
namespace {

using Config = ImageTrackerConfiguration;
using Defaults = ConfigurationStore::Defaults<Config>;
using Current = ConfigurationStore::Current<Config>;

// Names the section both when looking up the written section and as the key of the composite that
// gets read.
const char* const kSection = "ImageTrackerConfiguration";

// One key as the section's table gives it, and how to read it from a record, from the current
// values, from its parameter and from a written variant. Values travel as doubles; `ofType`
// rounds one to the key's type (0.4 as a float is not 0.4 as a double).
struct Key {
    std::string name;
    Variant::Type tag;
    // The base value: the record takes it unless a mode set or a loaded value replaces it.
    double compiledIn;
    // Empty when Cylinder mode leaves this key at its base.
    std::optional<double> cylinder;
    // Empty when LowPower mode leaves this key at its base.
    std::optional<double> lowPower;
    // Reads the key from a record through a member pointer, so every record checked is read the
    // same way.
    std::function<double(const Config&)> field;
    std::function<double()> current;
    // True once the key's parameter has been given a value, whether by a loaded file or by set().
    std::function<bool()> isSet;
    std::function<double(const Variant&)> written;
    std::function<double(double)> ofType;

    // Applies the Cylinder value first and the LowPower value second, so LowPower wins when both
    // modes are on. For FINEPOINTS (90, 150, 53): plain gives 90, Cylinder gives 150, and LowPower
    // or both give 53.
    double expected(bool lowPowerMode, bool cylinderMode, double base) const {
        double value = base;
        if (cylinderMode && cylinder) {
            value = *cylinder;
        }
        if (lowPowerMode && lowPower) {
            value = *lowPower;
        }
        return ofType(value);
    }
};

// The lambdas hold `current` and `parameter` by reference, so they read the live values at each
// call rather than copies taken when the table was built.
template <typename T>
Key key(const char* name, T Config::*field, T& current, ConfigurationParameter<T>& parameter, double compiledIn,
        std::optional<double> cylinder = std::nullopt, std::optional<double> lowPower = std::nullopt) {
    // `ofType` casts to T and back, so the expected value carries the same rounding as the stored
    // one. For an int key, 0.4 becomes 0.
    return Key{name,
               test::variantTagOf<T>(),
               compiledIn,
               cylinder,
               lowPower,
               [field](const Config& c) { return static_cast<double>(c.*field); },
               [&current] { return static_cast<double>(current); },
               [&parameter] { return parameter.isSet; },
               [](const Variant& v) { return static_cast<double>(v.as<T>()); },
               [](double v) { return static_cast<double>(static_cast<T>(v)); }};
}

// Fills the Cylinder slot for keys that have only a LowPower value.
const auto none = std::nullopt;

// The section's keys in order: compiled-in value, Cylinder value, LowPower value.
const std::vector<Key>& keys() {
    using C = Config;
    using D = Defaults;
    using K = Current;
    // Built once; because its readers go through references, the one table serves every test after
    // each reset.
    static const std::vector<Key> table{
        key("USE_DYNAMIC_CONFIG", &C::USE_DYNAMIC_CONFIG, K::USE_DYNAMIC_CONFIG, D::USE_DYNAMIC_CONFIG, 0),
        key("COARSEPOINTS", &C::COARSEPOINTS, K::COARSEPOINTS, D::COARSEPOINTS, 40, none, 35),
        key("COARSERADIUS", &C::COARSERADIUS, K::COARSERADIUS, D::COARSERADIUS, 5, none, 5),
        key("COARSE_MIN_INLIERS", &C::COARSE_MIN_INLIERS, K::COARSE_MIN_INLIERS, D::COARSE_MIN_INLIERS, 8),
        key("COARSE_MAX_REPR_ERROR", &C::COARSE_MAX_REPR_ERROR, K::COARSE_MAX_REPR_ERROR, D::COARSE_MAX_REPR_ERROR,
            1.5),
        key("FINEPOINTS", &C::FINEPOINTS, K::FINEPOINTS, D::FINEPOINTS, 90, 150, 53),
        key("FINERADIUS", &C::FINERADIUS, K::FINERADIUS, D::FINERADIUS, 5, none, 5),
        key("FINE_MIN_INLIERS", &C::FINE_MIN_INLIERS, K::FINE_MIN_INLIERS, D::FINE_MIN_INLIERS, 6),
        key("FINE_INLIER_RATIO", &C::FINE_INLIER_RATIO, K::FINE_INLIER_RATIO, D::FINE_INLIER_RATIO, 0.4),
        key("MAX_NUM_PATCHES", &C::MAX_NUM_PATCHES, K::MAX_NUM_PATCHES, D::MAX_NUM_PATCHES, 256),
        key("PATCH_SIZE_COARSE", &C::PATCH_SIZE_COARSE, K::PATCH_SIZE_COARSE, D::PATCH_SIZE_COARSE, 8),
        key("PATCH_SIZE_FINE", &C::PATCH_SIZE_FINE, K::PATCH_SIZE_FINE, D::PATCH_SIZE_FINE, 8),
        key("MIN_INLIERS", &C::MIN_INLIERS, K::MIN_INLIERS, D::MIN_INLIERS, 6),
        key("MAX_TRACKING_COUNT", &C::MAX_TRACKING_COUNT, K::MAX_TRACKING_COUNT, D::MAX_TRACKING_COUNT, 40),
        key("POSE_LOSS_FUNC_2D", &C::POSE_LOSS_FUNC_2D, K::POSE_LOSS_FUNC_2D, D::POSE_LOSS_FUNC_2D, 3),
        key("POSE_ESTIMATOR_2D", &C::POSE_ESTIMATOR_2D, K::POSE_ESTIMATOR_2D, D::POSE_ESTIMATOR_2D, 0, 1),
        key("POSE_LOSS_SIGMA_2D", &C::POSE_LOSS_SIGMA_2D, K::POSE_LOSS_SIGMA_2D, D::POSE_LOSS_SIGMA_2D, 1.4826, 2.24),
        key("POSE_OUTLIER_THRESHOLD_2D", &C::POSE_OUTLIER_THRESHOLD_2D, K::POSE_OUTLIER_THRESHOLD_2D,
            D::POSE_OUTLIER_THRESHOLD_2D, 1.4826, 5.991),
        key("POSE_ITERATIONS_2D", &C::POSE_ITERATIONS_2D, K::POSE_ITERATIONS_2D, D::POSE_ITERATIONS_2D, 10, 30),
        key("NUM_INIT_POINTS", &C::NUM_INIT_POINTS, K::NUM_INIT_POINTS, D::NUM_INIT_POINTS, 256, none, 128),
        key("INIT_POSE_ITERATIONS", &C::INIT_POSE_ITERATIONS, K::INIT_POSE_ITERATIONS, D::INIT_POSE_ITERATIONS, 50),
        key("INIT_POSE_REPR_ERROR", &C::INIT_POSE_REPR_ERROR, K::INIT_POSE_REPR_ERROR, D::INIT_POSE_REPR_ERROR, 3.0),
        key("INIT_POSE_REPR_ERROR_FACTOR", &C::INIT_POSE_REPR_ERROR_FACTOR, K::INIT_POSE_REPR_ERROR_FACTOR,
            D::INIT_POSE_REPR_ERROR_FACTOR, 1.0),
        key("INIT_POSE_SIGMA", &C::INIT_POSE_SIGMA, K::INIT_POSE_SIGMA, D::INIT_POSE_SIGMA, 1.4826),
        key("NCC_THRESHOLD_COARSE", &C::NCC_THRESHOLD_COARSE, K::NCC_THRESHOLD_COARSE, D::NCC_THRESHOLD_COARSE, 0.75),
        key("NCC_THRESHOLD_FINE", &C::NCC_THRESHOLD_FINE, K::NCC_THRESHOLD_FINE, D::NCC_THRESHOLD_FINE, 0.85),
        key("WHITE_AS_TRANSPARENT", &C::WHITE_AS_TRANSPARENT, K::WHITE_AS_TRANSPARENT, D::WHITE_AS_TRANSPARENT, 1),
        key("CALC_SECOND_POSE", &C::CALC_SECOND_POSE, K::CALC_SECOND_POSE, D::CALC_SECOND_POSE, 1),
        key("TARGET_POS_OFFSET_CALC", &C::TARGET_POS_OFFSET_CALC, K::TARGET_POS_OFFSET_CALC, D::TARGET_POS_OFFSET_CALC,
            1),
        key("MATCHING_ALGO_COARSE", &C::MATCHING_ALGO_COARSE, K::MATCHING_ALGO_COARSE, D::MATCHING_ALGO_COARSE, 1, 1),
        key("MATCHING_ALGO_FINE", &C::MATCHING_ALGO_FINE, K::MATCHING_ALGO_FINE, D::MATCHING_ALGO_FINE, 3, 1),
        key("RESPONSE_FACTOR", &C::RESPONSE_FACTOR, K::RESPONSE_FACTOR, D::RESPONSE_FACTOR, 0.0),
        key("TRACKING_COUNT_FACTOR", &C::TRACKING_COUNT_FACTOR, K::TRACKING_COUNT_FACTOR, D::TRACKING_COUNT_FACTOR,
            0.65),
        key("CLOSE_TO_BOUNDARY_FACTOR", &C::CLOSE_TO_BOUNDARY_FACTOR, K::CLOSE_TO_BOUNDARY_FACTOR,
            D::CLOSE_TO_BOUNDARY_FACTOR, 0.05),
        key("LEVEL_FACTOR", &C::LEVEL_FACTOR, K::LEVEL_FACTOR, D::LEVEL_FACTOR, 0.0),
        key("DISTRIBUTION_FACTOR", &C::DISTRIBUTION_FACTOR, K::DISTRIBUTION_FACTOR, D::DISTRIBUTION_FACTOR, 0.3),
    };
    return table;
}

struct Mode {
    bool lowPower;
    bool cylinder;
};
// All four combinations of the two mode flags.
const Mode kModes[] = {{false, false}, {false, true}, {true, false}, {true, true}};

class ImageTrackerConfigurationTest : public ::testing::Test {
protected:
    // Resetting before and after also clears parameters that a failing test left set or loaded.
    void SetUp() override { ConfigurationStore::reset(); }
    void TearDown() override { ConfigurationStore::reset(); }
};

TEST_F(ImageTrackerConfigurationTest, EachModeIsTheCompiledInColumnWithItsSetsInOrder) {
    // Pins the key count. The write test compares the written section's size with this table, so a
    // key missing from the table shows up as a size mismatch there.
    ASSERT_EQ(keys().size(), 36u);
    for (const Mode& mode : kModes) {
        SCOPED_TRACE(::testing::Message() << "lowPower " << mode.lowPower << ", cylinder " << mode.cylinder);
        // The constructor takes the LowPower flag first and the Cylinder flag second.
        const Config config(mode.lowPower, mode.cylinder);
        for (const Key& key : keys()) {
            EXPECT_EQ(key.field(config), key.expected(mode.lowPower, mode.cylinder, key.compiledIn)) << key.name;
            // The sets reach the record only; the current values stay the compiled-in ones.
            EXPECT_EQ(key.current(), key.ofType(key.compiledIn)) << key.name;
        }
    }
}

// With both flags on, keys that have only a Cylinder value, such as POSE_ESTIMATOR_2D = 1, still
// take it. FINEPOINTS has both values and takes LowPower's 53 over Cylinder's 150.
TEST_F(ImageTrackerConfigurationTest, BothSetsTogetherLetLowPowerWinOnFinePoints) {
    const Config both(true, true);
    EXPECT_EQ(both.COARSEPOINTS, 35);
    EXPECT_EQ(both.COARSERADIUS, 5);
    EXPECT_EQ(both.FINEPOINTS, 53);
    EXPECT_EQ(both.FINERADIUS, 5);
    EXPECT_EQ(both.NUM_INIT_POINTS, 128);
    EXPECT_EQ(both.POSE_ESTIMATOR_2D, 1);
    EXPECT_EQ(both.POSE_LOSS_SIGMA_2D, 2.24);
    EXPECT_EQ(both.POSE_OUTLIER_THRESHOLD_2D, 5.991);
    EXPECT_EQ(both.POSE_ITERATIONS_2D, 30);
    EXPECT_EQ(both.MATCHING_ALGO_COARSE, 1u);
    EXPECT_EQ(both.MATCHING_ALGO_FINE, 1u);
}

TEST_F(ImageTrackerConfigurationTest, AFileChangesNewRecordsButNotTheSetsNorOlderRecords) {
    // Built before the load, so it should keep the compiled-in values.
    const Config older(false, false);
    ASSERT_TRUE(test::loadConfigurationText(
        R"({"Version": "1.0", "ImageTrackerConfiguration": {"FINEPOINTS": 120, "COARSERADIUS": 7}})"));
    struct Case {
        Mode mode;
        int finePoints;
        int coarseRadius;
    };
    // The file sets the base that mode values replace. Plain mode takes 120 and 7. Cylinder takes
    // its own 150 for FINEPOINTS but keeps the file's 7, having no COARSERADIUS value. LowPower
    // takes 53 and 5 over both loaded values.
    const Case cases[] = {{{false, false}, 120, 7}, {{false, true}, 150, 7}, {{true, false}, 53, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "lowPower " << c.mode.lowPower << ", cylinder " << c.mode.cylinder);
        const Config config(c.mode.lowPower, c.mode.cylinder);
        EXPECT_EQ(config.FINEPOINTS, c.finePoints);
        EXPECT_EQ(config.COARSERADIUS, c.coarseRadius);
        for (const Key& key : keys()) {
            // `expected` starts from the compiled-in value, so the two keys the file changed are
            // checked above instead.
            if (key.name != "FINEPOINTS" && key.name != "COARSERADIUS") {
                EXPECT_EQ(key.field(config), key.expected(c.mode.lowPower, c.mode.cylinder, key.compiledIn))
                    << key.name;
            }
        }
    }
    // A record keeps the values it took when it was built; a later load does not reach it.
    EXPECT_EQ(older.FINEPOINTS, 90);
    EXPECT_EQ(older.COARSERADIUS, 5);
}

TEST_F(ImageTrackerConfigurationTest, WritesOneCompositeOfEveryKeyWithItsTypeAndEffectiveValue) {
    // The parameters' set values, not the compiled-in ones, should appear in the written section.
    Defaults::FINEPOINTS.set(120);
    Defaults::MATCHING_ALGO_FINE.set(2u);
    const auto section = test::writtenSection(kSection);
    ASSERT_EQ(section.size(), keys().size());
    for (const Key& key : keys()) {
        ASSERT_EQ(section.count(key.name), 1u) << key.name;
        const Variant& value = section.at(key.name);
        EXPECT_EQ(value.getType(), key.tag) << key.name;
        // Only the two keys set above differ from the compiled-in column.
        const double expected = key.name == "FINEPOINTS" ? 120 : key.name == "MATCHING_ALGO_FINE" ? 2 : key.compiledIn;
        EXPECT_EQ(key.written(value), key.ofType(expected)) << key.name;
    }
    // MATCHING_ALGO_COARSE is unsigned, and its written variant carries the tag 'U' accordingly.
    EXPECT_EQ(section.at("MATCHING_ALGO_COARSE").getType(), 'U');
    EXPECT_EQ(Defaults::_hook.getSectionName(), kSection);
}

TEST_F(ImageTrackerConfigurationTest, ReadingTakesPresentKeysKeepsAbsentOnesAndIgnoresOthers) {
    // Set before reading, and absent from the composite, so it must stay set with 200.
    Defaults::NUM_INIT_POINTS.set(200);
    SerializerCache cache;
    std::map<std::string, Variant> composite{
        {kSection, Variant::makeComposite({{"POSE_LOSS_SIGMA_2D", Variant(2.0)},
                                           {"CALC_SECOND_POSE", Variant(false)},
                                           {"MATCHING_ALGO_COARSE", Variant(0u)},
                                           {"NOT_A_KEY", Variant(5)}})},
        {"FINEPOINTS", Variant(7)},  // outside the section
    };
    ConfigurationStore::currentConfig().fromCompositeData(composite, cache);

    // Exactly these four keys should be set afterwards: the three read from the section, plus
    // NUM_INIT_POINTS set beforehand. The bool false reads as 0.
    const std::map<std::string, double> read{
        {"POSE_LOSS_SIGMA_2D", 2.0}, {"CALC_SECOND_POSE", 0}, {"MATCHING_ALGO_COARSE", 0}, {"NUM_INIT_POINTS", 200}};
    const Config config(false, false);
    for (const Key& key : keys()) {
        const auto found = read.find(key.name);
        EXPECT_EQ(key.isSet(), found != read.end()) << key.name;
        EXPECT_EQ(key.field(config), key.ofType(found != read.end() ? found->second : key.compiledIn)) << key.name;
    }
    // An unknown key in the read composite is neither stored nor written back.
    EXPECT_EQ(test::writtenSection(kSection).count("NOT_A_KEY"), 0u);

    // A composite without the section leaves every key as it was.
    std::map<std::string, Variant> other{{"CVConfig", Variant::makeComposite()}};
    ConfigurationStore::currentConfig().fromCompositeData(other, cache);
    // The value read earlier still holds.
    EXPECT_EQ(Config(false, false).POSE_LOSS_SIGMA_2D, 2.0);
    EXPECT_TRUE(Defaults::NUM_INIT_POINTS.isSet);
}

TEST_F(ImageTrackerConfigurationTest, AfterAResetNewRecordsRevertWhileOldOnesKeepTheirValues) {
    // Version is a number here, while the earlier test gives it as a string; both loads are
    // asserted to succeed.
    ASSERT_TRUE(test::loadConfigurationText(
        R"({"Version": 1, "ImageTrackerConfiguration": {"FINEPOINTS": 120, "NCC_THRESHOLD_FINE": 0.9}})"));
    const Config before(false, false);
    EXPECT_EQ(before.FINEPOINTS, 120);
    EXPECT_EQ(before.NCC_THRESHOLD_FINE, 0.9);

    // Clears every parameter's set flag, so records built afterwards take the compiled-in values
    // again.
    Defaults::reset();
    const Config after(false, false);
    for (const Key& key : keys()) {
        EXPECT_FALSE(key.isSet()) << key.name;
        EXPECT_EQ(key.field(after), key.ofType(key.compiledIn)) << key.name;
    }
    // A record built before the reset keeps the loaded values.
    EXPECT_EQ(before.FINEPOINTS, 120);
    EXPECT_EQ(before.NCC_THRESHOLD_FINE, 0.9);
}

}  // namespace
}  // namespace keldra
