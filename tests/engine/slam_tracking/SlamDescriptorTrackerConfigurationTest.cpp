/*
 * Checks the tracker's configuration record against one table that names every key of its section,
 * with its compiled-in value and an optional HD-tracking value. sectionKey turns each entry into
 * accessors that read the record's member, the parameter's isSet flag and a written Variant, all
 * as doubles, so one loop can compare any key type. The tests build records with HD tracking off
 * and on, load section text, write the section, and reset the defaults. The fixture resets the
 * store around every test, so loaded text never carries over from one test to the next.
 */
#include "engine/slam_tracking/SlamDescriptorTrackerConfiguration.h"

#include "engine/serialization/SerializerCache.h"
#include "engine/serialization/Variant.h"
#include "tests/engine/support/ConfigurationSections.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace keldra {
namespace {

using Config = SlamDescriptorTrackerConfiguration;
using Defaults = ConfigurationStore::Defaults<Config>;

// The section name is used three ways: as the JSON key in the loaded texts, as the section asked
// of the writer, and as the name the defaults' hook reports.
const char* const kSection = "SlamDescriptorTrackerConfiguration";

// One key of the section's table: how to read it from a record, whether a file set it, what the
// writer stored, and its compiled-in and HD-tracking values (as the key's type, held in a double).
struct SectionKey {
    // Matches both the JSON key and the key of the written section.
    std::string name;
    // The Variant type the writer must store for this key.
    Variant::Type tag;
    double compiledIn;
    // Empty when HD tracking leaves the key at its compiled-in value.
    std::optional<double> hdTracking;
    // Reads the member through a member pointer.
    std::function<double(const Config&)> field;
    // Evaluated at call time, so it reflects the parameter's flag after any later load or reset.
    std::function<bool()> isSet;
    // Converts with as<T> for the key's own T before widening to double.
    std::function<double(const Variant&)> written;

    // Takes the HD value only when both hd is true and one is given. CALC_TARGET_OFFSET gives 1.0
    // with hd and 0.0 without; KLT_RADIUS gives 20 either way.
    double expected(bool hd) const { return hd && hdTracking ? *hdTracking : compiledIn; }
};

// T is deduced from the member pointer, the parameter and the literal together, so each literal
// must have the member's exact type (0.82f for a float, 4.4478 for a double). Any mismatch fails
// to compile. The HD value must be passed as an explicit std::optional<T>, because a bare literal
// cannot deduce T through the optional.
template <typename T>
SectionKey sectionKey(const char* name, T Config::*field, ConfigurationParameter<T>& parameter, T compiledIn,
                      std::optional<T> hdTracking = std::nullopt) {
    // Any T other than bool, int or float, such as double, keeps the Double tag.
    Variant::Type tag = Variant::Double;
    if constexpr (std::is_same_v<T, bool>) {
        tag = Variant::Bool;
    } else if constexpr (std::is_same_v<T, int>) {
        tag = Variant::Int;
    } else if constexpr (std::is_same_v<T, float>) {
        tag = Variant::Float;
    }
    // The member pointer is captured by value and the parameter by reference. The parameter must
    // outlive the function-static table that holds the lambda.
    return SectionKey{name,
                      tag,
                      static_cast<double>(compiledIn),
                      hdTracking ? std::optional<double>(static_cast<double>(*hdTracking)) : std::nullopt,
                      [field](const Config& c) { return static_cast<double>(c.*field); },
                      [&parameter] { return parameter.isSet; },
                      [](const Variant& v) { return static_cast<double>(v.as<T>()); }};
}

// The table of the section, in order.
const std::vector<SectionKey>& sectionKeys() {
    using C = Config;
    using D = Defaults;
    // Built once, on the first call. Only FIXED_MAP_POSE_LOSS_FUNC, OBJECT_POSE_FILTER and
    // CALC_TARGET_OFFSET carry HD values, and only CALC_TARGET_OFFSET differs from its compiled-in
    // value.
    static const std::vector<SectionKey> table{
        sectionKey("FIXED_MAP_POSE_LOSS_FUNC", &C::FIXED_MAP_POSE_LOSS_FUNC, D::FIXED_MAP_POSE_LOSS_FUNC, 3,
                   std::optional<int>(3)),
        sectionKey("FIXED_MAP_POSE_LOSS_SIGMA", &C::FIXED_MAP_POSE_LOSS_SIGMA, D::FIXED_MAP_POSE_LOSS_SIGMA, 4.4478),
        sectionKey("FIXED_MAP_POSE_OUTLIER_THRESHOLD", &C::FIXED_MAP_POSE_OUTLIER_THRESHOLD,
                   D::FIXED_MAP_POSE_OUTLIER_THRESHOLD, 5.991),
        sectionKey("FIXED_MAP_VERIFY_KLT_POINTS", &C::FIXED_MAP_VERIFY_KLT_POINTS, D::FIXED_MAP_VERIFY_KLT_POINTS, true),
        sectionKey("FIXED_MAP_MATCHING_THRESHOLD", &C::FIXED_MAP_MATCHING_THRESHOLD, D::FIXED_MAP_MATCHING_THRESHOLD, 80),
        sectionKey("FIXED_MAP_MATCHING_RATIO", &C::FIXED_MAP_MATCHING_RATIO, D::FIXED_MAP_MATCHING_RATIO, 0.82f),
        sectionKey("FIXED_MAP_MATCHING_RADIUS", &C::FIXED_MAP_MATCHING_RADIUS, D::FIXED_MAP_MATCHING_RADIUS, 8),
        sectionKey("FIXED_MAP_MATCHING_FIXED_RANGE", &C::FIXED_MAP_MATCHING_FIXED_RANGE,
                   D::FIXED_MAP_MATCHING_FIXED_RANGE, true),
        sectionKey("FIXED_MAP_MATCHING_SNAP_BACK_THRESHOLD", &C::FIXED_MAP_MATCHING_SNAP_BACK_THRESHOLD,
                   D::FIXED_MAP_MATCHING_SNAP_BACK_THRESHOLD, 75),
        sectionKey("FIXED_MAP_MATCHING_SNAP_BACK_RATIO", &C::FIXED_MAP_MATCHING_SNAP_BACK_RATIO,
                   D::FIXED_MAP_MATCHING_SNAP_BACK_RATIO, 0.8f),
        sectionKey("FIXED_MAP_MATCHING_SNAP_BACK_RADIUS", &C::FIXED_MAP_MATCHING_SNAP_BACK_RADIUS,
                   D::FIXED_MAP_MATCHING_SNAP_BACK_RADIUS, 15),
        sectionKey("FIXED_MAP_ORIENTATION_OUTLIER_REMOVAL", &C::FIXED_MAP_ORIENTATION_OUTLIER_REMOVAL,
                   D::FIXED_MAP_ORIENTATION_OUTLIER_REMOVAL, true),
        sectionKey("EXTEND_MAP_POSE_LOSS_FUNC", &C::EXTEND_MAP_POSE_LOSS_FUNC, D::EXTEND_MAP_POSE_LOSS_FUNC, 3),
        sectionKey("EXTEND_MAP_POSE_LOSS_SIGMA", &C::EXTEND_MAP_POSE_LOSS_SIGMA, D::EXTEND_MAP_POSE_LOSS_SIGMA, 9.0),
        sectionKey("EXTEND_MAP_POSE_OUTLIER_THRESHOLD", &C::EXTEND_MAP_POSE_OUTLIER_THRESHOLD,
                   D::EXTEND_MAP_POSE_OUTLIER_THRESHOLD, 5.991),
        sectionKey("EXTEND_MAP_POSE_LOSS_SCALE_DESC", &C::EXTEND_MAP_POSE_LOSS_SCALE_DESC,
                   D::EXTEND_MAP_POSE_LOSS_SCALE_DESC, false),
        sectionKey("EXTEND_MAP_POSE_ADAPTIVE_SIGMA", &C::EXTEND_MAP_POSE_ADAPTIVE_SIGMA,
                   D::EXTEND_MAP_POSE_ADAPTIVE_SIGMA, false),
        sectionKey("EXTEND_MAP_VERIFY_KLT_POINTS", &C::EXTEND_MAP_VERIFY_KLT_POINTS, D::EXTEND_MAP_VERIFY_KLT_POINTS,
                   false),
        sectionKey("EXTEND_MAP_MATCHING_THRESHOLD", &C::EXTEND_MAP_MATCHING_THRESHOLD, D::EXTEND_MAP_MATCHING_THRESHOLD,
                   60),
        sectionKey("EXTEND_MAP_MATCHING_RATIO", &C::EXTEND_MAP_MATCHING_RATIO, D::EXTEND_MAP_MATCHING_RATIO, 0.82f),
        sectionKey("EXTEND_MAP_MATCHING_RADIUS", &C::EXTEND_MAP_MATCHING_RADIUS, D::EXTEND_MAP_MATCHING_RADIUS, 20),
        sectionKey("EXTEND_MAP_MATCHING_FIXED_RANGE", &C::EXTEND_MAP_MATCHING_FIXED_RANGE,
                   D::EXTEND_MAP_MATCHING_FIXED_RANGE, true),
        sectionKey("INSTANT_MATCHING_THRESHOLD", &C::INSTANT_MATCHING_THRESHOLD, D::INSTANT_MATCHING_THRESHOLD, 60),
        sectionKey("INSTANT_MATCHING_RATIO", &C::INSTANT_MATCHING_RATIO, D::INSTANT_MATCHING_RATIO, 0.82f),
        sectionKey("INSTANT_MATCHING_RADIUS", &C::INSTANT_MATCHING_RADIUS, D::INSTANT_MATCHING_RADIUS, 16),
        sectionKey("INSTANT_MATCHING_FIXED_RANGE", &C::INSTANT_MATCHING_FIXED_RANGE, D::INSTANT_MATCHING_FIXED_RANGE,
                   false),
        sectionKey("INSTANT_SELECT_VIEW_ANGLE_FILTER", &C::INSTANT_SELECT_VIEW_ANGLE_FILTER,
                   D::INSTANT_SELECT_VIEW_ANGLE_FILTER, false),
        sectionKey("OBJECT_POSE_FILTER", &C::OBJECT_POSE_FILTER, D::OBJECT_POSE_FILTER, true, std::optional<bool>(true)),
        sectionKey("CALC_TARGET_OFFSET", &C::CALC_TARGET_OFFSET, D::CALC_TARGET_OFFSET, false, std::optional<bool>(true)),
        sectionKey("KLT_MAX_ITERATIONS", &C::KLT_MAX_ITERATIONS, D::KLT_MAX_ITERATIONS, 17),
        sectionKey("KLT_EPSILON", &C::KLT_EPSILON, D::KLT_EPSILON, 0.0463576f),
        sectionKey("KLT_STEP_SIZE", &C::KLT_STEP_SIZE, D::KLT_STEP_SIZE, 1.32305f),
        sectionKey("KLT_MIN_EIG_EXP", &C::KLT_MIN_EIG_EXP, D::KLT_MIN_EIG_EXP, -8.29387f),
        sectionKey("KLT_RADIUS", &C::KLT_RADIUS, D::KLT_RADIUS, 20),
        sectionKey("KLT_MIN_DET_EXP", &C::KLT_MIN_DET_EXP, D::KLT_MIN_DET_EXP, -7.71895f),
    };
    return table;
}

// Resetting in both SetUp and TearDown keeps set parameters and loaded files from leaking between
// tests.
class SlamDescriptorTrackerConfigurationTest : public ::testing::Test {
protected:
    void SetUp() override { ConfigurationStore::reset(); }
    void TearDown() override { ConfigurationStore::reset(); }
};

TEST_F(SlamDescriptorTrackerConfigurationTest, ARecordIsTheCompiledInColumnWithTheHdSetLast) {
    // Pins the table's size, so a key added to the record must also be added here.
    ASSERT_EQ(sectionKeys().size(), 35u);
    for (const bool hd : {false, true}) {
        SCOPED_TRACE(hd ? "HD tracking" : "standard");
        const Config config(hd);
        for (const SectionKey& key : sectionKeys()) {
            // Exact equality holds for floats because both sides widen the same float value to
            // double.
            EXPECT_EQ(key.field(config), key.expected(hd)) << key.name;
        }
    }
    // The decimals of the table are the stored single-precision values.
    const Config standard(false);
    // Compared against the same float literal, so no tolerance is needed.
    EXPECT_EQ(standard.FIXED_MAP_MATCHING_RATIO, 0.82f);
    EXPECT_EQ(standard.KLT_EPSILON, 0.0463576f);
    EXPECT_EQ(standard.KLT_MIN_EIG_EXP, -8.29387f);
    EXPECT_FALSE(standard.CALC_TARGET_OFFSET);
    const Config hd(true);
    EXPECT_EQ(hd.FIXED_MAP_POSE_LOSS_FUNC, 3);
    EXPECT_TRUE(hd.OBJECT_POSE_FILTER);
    EXPECT_TRUE(hd.CALC_TARGET_OFFSET);
}

TEST_F(SlamDescriptorTrackerConfigurationTest, AFileChangesTheKeysItNamesButNotTheHdSet) {
    const Config older(false);
    ASSERT_TRUE(test::loadConfigurationText(
        R"({"Version": "1.0", "SlamDescriptorTrackerConfiguration": {"KLT_RADIUS": 30, "CALC_TARGET_OFFSET": false,
            "FIXED_MAP_POSE_LOSS_FUNC": 1}})"));
    for (const bool hd : {false, true}) {
        SCOPED_TRACE(hd ? "HD tracking" : "standard");
        const Config config(hd);
        EXPECT_EQ(config.KLT_RADIUS, 30);
        // The file's false holds only for standard tracking; HD tracking still forces true.
        EXPECT_EQ(config.CALC_TARGET_OFFSET, hd);
        // The file's 1 applies only to standard tracking, while HD tracking keeps 3.
        EXPECT_EQ(config.FIXED_MAP_POSE_LOSS_FUNC, hd ? 3 : 1);
    }
    EXPECT_EQ(older.KLT_RADIUS, 20);

    // A section with KLT_RADIUS alone changes that key and no other.
    ASSERT_TRUE(test::loadConfigurationText(R"({"Version": 1, "SlamDescriptorTrackerConfiguration": {"KLT_RADIUS": 30}})"));
    const Config config(false);
    for (const SectionKey& key : sectionKeys()) {
        EXPECT_EQ(key.field(config), key.name == "KLT_RADIUS" ? 30.0 : key.compiledIn) << key.name;
    }
}

TEST_F(SlamDescriptorTrackerConfigurationTest, TheWriterStoresEveryKeyWithItsTypeAndEffectiveValue) {
    // Setting a parameter directly, without a file, also counts as the effective value the writer
    // stores.
    Defaults::KLT_MAX_ITERATIONS.set(25);
    const auto section = test::writtenSection(kSection);
    // Equal sizes mean the writer adds no key beyond the table.
    ASSERT_EQ(section.size(), sectionKeys().size());
    for (const SectionKey& key : sectionKeys()) {
        // The count check comes before at() so that a missing key fails here instead of throwing.
        ASSERT_EQ(section.count(key.name), 1u) << key.name;
        const Variant& value = section.at(key.name);
        EXPECT_EQ(value.getType(), key.tag) << key.name;
        EXPECT_EQ(key.written(value), key.name == "KLT_MAX_ITERATIONS" ? 25.0 : key.compiledIn) << key.name;
    }
    EXPECT_EQ(Defaults::_hook.getSectionName(), kSection);
}

TEST_F(SlamDescriptorTrackerConfigurationTest, AfterAResetNewRecordsSeeTheDefaultsAgain) {
    ASSERT_TRUE(test::loadConfigurationText(
        R"({"Version": 1, "SlamDescriptorTrackerConfiguration": {"KLT_EPSILON": 0.5, "INSTANT_MATCHING_RADIUS": 9}})"));
    const Config before(false);
    EXPECT_EQ(before.KLT_EPSILON, 0.5f);
    EXPECT_EQ(before.INSTANT_MATCHING_RADIUS, 9);
    // Clears only the defaults; records built before this keep what they were given.
    Defaults::reset();
    const Config after(false);
    for (const SectionKey& key : sectionKeys()) {
        // After the reset, no parameter reports being set, including the two that the file named.
        EXPECT_FALSE(key.isSet()) << key.name;
        EXPECT_EQ(key.field(after), key.compiledIn) << key.name;
    }
    // The earlier record still holds the file's value after the reset.
    EXPECT_EQ(before.INSTANT_MATCHING_RADIUS, 9);
}

}  // namespace
}  // namespace keldra
