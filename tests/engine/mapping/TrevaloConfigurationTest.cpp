/*
 * Compares TrevaloConfiguration records and the written configuration section against a table of
 * the 25 keys, with a default column and an ExternalPose preset column. A record built with false
 * takes stored values or defaults. A record built with true takes the preset value where the table
 * has one. Each MapperKey wraps its key's type behind double-valued callables, so one loop checks
 * every key whatever its type. The fixture resets the ConfigurationStore before and after each
 * test so that values loaded by one test do not reach the next.
 */
#include "engine/mapping/TrevaloConfiguration.h"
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

using MapperConfig = TrevaloConfiguration;
using MapperDefaults = ConfigurationStore::Defaults<MapperConfig>;

// The section name, used both in the loaded JSON text and in the composite map handed to
// fromCompositeData.
const char* const kMapperSection = "TrevaloConfiguration";

// One key of the section: its type tag, its default and preset values (as the literals of the
// table, rounded to the key's type by `ofType`), and how to read it from a record, a parameter
// and a written variant.
struct MapperKey {
    std::string name;
    Variant::Type tag;
    // Kept as the table's double literal; it is compared only after ofType so that float and
    // integer keys match their fields exactly.
    double byDefault;
    // Empty where the preset leaves the key alone, so the stored value or default applies with the
    // preset too.
    std::optional<double> externalPose;
    std::function<double(const MapperConfig&)> field;
    // Reads the parameter's flag when called, not when the table is built, so it follows later
    // loads and resets.
    std::function<bool()> isSet;
    std::function<double(const Variant&)> written;
    // Rounds a literal through T and back, for example 0.82 becomes 0.82f, which as a double is
    // 0.8199999928…, the value a float field reads back as.
    std::function<double(double)> ofType;
};

// The callables keep the member pointer by value and the parameter by reference; the parameters
// are static members reached through Defaults.
template <typename T>
MapperKey mapperKey(const char* name, T MapperConfig::*field, ConfigurationParameter<T>& parameter, double byDefault,
                    std::optional<double> externalPose = std::nullopt) {
    return MapperKey{name,
                     test::variantTagOf<T>(),
                     byDefault,
                     externalPose,
                     [field](const MapperConfig& c) { return static_cast<double>(c.*field); },
                     [&parameter] { return parameter.isSet; },
                     [](const Variant& v) { return static_cast<double>(v.as<T>()); },
                     [](double v) { return static_cast<double>(static_cast<T>(v)); }};
}

// The section's 25 keys in declaration order: default, then the ExternalPose value where the
// preset has one.
const std::vector<MapperKey>& mapperKeys() {
    using C = MapperConfig;
    using D = MapperDefaults;
    // Built once on first call and shared by every test, which only reads it.
    static const std::vector<MapperKey> table{
        mapperKey("INITIALIZED_BA_LOSS_FUNC", &C::INITIALIZED_BA_LOSS_FUNC, D::INITIALIZED_BA_LOSS_FUNC, 2, 0),
        mapperKey("INITIALIZED_BA_LOSS_SIGMA", &C::INITIALIZED_BA_LOSS_SIGMA, D::INITIALIZED_BA_LOSS_SIGMA, 9.0,
                  10.2809),
        mapperKey("INITIALIZED_BA_OUTLIER_THRESHOLD", &C::INITIALIZED_BA_OUTLIER_THRESHOLD,
                  D::INITIALIZED_BA_OUTLIER_THRESHOLD, 5.991, 1.92683),
        mapperKey("UNINITIALIZED_BA_LOSS_FUNC", &C::UNINITIALIZED_BA_LOSS_FUNC, D::UNINITIALIZED_BA_LOSS_FUNC, 2, 1),
        mapperKey("UNINITIALIZED_BA_LOSS_SIGMA", &C::UNINITIALIZED_BA_LOSS_SIGMA, D::UNINITIALIZED_BA_LOSS_SIGMA, 2.44,
                  6.29164),
        mapperKey("UNINITIALIZED_BA_OUTLIER_THRESHOLD", &C::UNINITIALIZED_BA_OUTLIER_THRESHOLD,
                  D::UNINITIALIZED_BA_OUTLIER_THRESHOLD, 2.44, 8.75547),
        mapperKey("MEAS_MATCHING_RANGE", &C::MEAS_MATCHING_RANGE, D::MEAS_MATCHING_RANGE, 16, 20),
        mapperKey("MEAS_MATCHING_THRESHOLD", &C::MEAS_MATCHING_THRESHOLD, D::MEAS_MATCHING_THRESHOLD, 60),
        mapperKey("MEAS_MATCHING_RATIO", &C::MEAS_MATCHING_RATIO, D::MEAS_MATCHING_RATIO, 0.82),
        mapperKey("MEAS_MATCHING_FIXED", &C::MEAS_MATCHING_FIXED, D::MEAS_MATCHING_FIXED, 1),
        mapperKey("MAPPING_AVOID_POINTS_RADIUS", &C::MAPPING_AVOID_POINTS_RADIUS, D::MAPPING_AVOID_POINTS_RADIUS,
                  5.3333333333, 6.50032),
        mapperKey("MAPPING_MIN_BASELINE_RATIO", &C::MAPPING_MIN_BASELINE_RATIO, D::MAPPING_MIN_BASELINE_RATIO, 0.02,
                  0.0247609),
        mapperKey("MAPPING_CHECK_KF_MIN_BASELINE_RATIO", &C::MAPPING_CHECK_KF_MIN_BASELINE_RATIO,
                  D::MAPPING_CHECK_KF_MIN_BASELINE_RATIO, 0.07),
        mapperKey("MAPPING_ROTPT_DECISION_BASELINE_DIST", &C::MAPPING_ROTPT_DECISION_BASELINE_DIST,
                  D::MAPPING_ROTPT_DECISION_BASELINE_DIST, 0.05, 0.0111126),
        mapperKey("MAPPING_ROTPT_DECISION_PARALLAX", &C::MAPPING_ROTPT_DECISION_PARALLAX,
                  D::MAPPING_ROTPT_DECISION_PARALLAX, 5.0, 3.70676),
        mapperKey("MAPPING_MATCHING_THRESHOLD", &C::MAPPING_MATCHING_THRESHOLD, D::MAPPING_MATCHING_THRESHOLD, 60, 64),
        mapperKey("MAPPING_MATCHING_RATIO", &C::MAPPING_MATCHING_RATIO, D::MAPPING_MATCHING_RATIO, 0.8),
        mapperKey("MAPPING_TRIANG_REPROJ_THRESHOLD", &C::MAPPING_TRIANG_REPROJ_THRESHOLD,
                  D::MAPPING_TRIANG_REPROJ_THRESHOLD, 36.0),
        mapperKey("JACOBIAN_THRESHOLD_ROTPT", &C::JACOBIAN_THRESHOLD_ROTPT, D::JACOBIAN_THRESHOLD_ROTPT, 4.55091,
                  4.90247),
        mapperKey("JACOBIAN_THRESHOLD_INITPT", &C::JACOBIAN_THRESHOLD_INITPT, D::JACOBIAN_THRESHOLD_INITPT, 7.38456,
                  8.63456),
        mapperKey("JACOBIAN_ROBUSTNESS_FACTOR_INITIALIZED", &C::JACOBIAN_ROBUSTNESS_FACTOR_INITIALIZED,
                  D::JACOBIAN_ROBUSTNESS_FACTOR_INITIALIZED, 0.95, 0.958535),
        mapperKey("JACOBIAN_POSE_INFO_ROTPT_EXP", &C::JACOBIAN_POSE_INFO_ROTPT_EXP, D::JACOBIAN_POSE_INFO_ROTPT_EXP,
                  -2.0),
        mapperKey("JACOBIAN_POINT_INFO_ROTPT_EXP", &C::JACOBIAN_POINT_INFO_ROTPT_EXP, D::JACOBIAN_POINT_INFO_ROTPT_EXP,
                  -8.0),
        mapperKey("JACOBIAN_POSE_INFO_INITPT_EXP", &C::JACOBIAN_POSE_INFO_INITPT_EXP, D::JACOBIAN_POSE_INFO_INITPT_EXP,
                  -7.3979400087),
        mapperKey("JACOBIAN_POINT_INFO_INITPT_EXP", &C::JACOBIAN_POINT_INFO_INITPT_EXP,
                  D::JACOBIAN_POINT_INFO_INITPT_EXP, -8.0),
    };
    return table;
}

class TrevaloConfigurationTest : public ::testing::Test {
protected:
    void SetUp() override { ConfigurationStore::reset(); }
    void TearDown() override { ConfigurationStore::reset(); }
};

TEST_F(TrevaloConfigurationTest, WithoutPresetTheDefaultColumnWithItsExactLiterals) {
    // Fails if a key is added to or dropped from the table without the count being changed.
    ASSERT_EQ(mapperKeys().size(), 25u);
    const MapperConfig config(false);
    for (const MapperKey& key : mapperKeys()) {
        EXPECT_EQ(key.field(config), key.ofType(key.byDefault)) << key.name;
    }
    // The default is the ten-digit literal itself, not the third it approximates, so it differs
    // from 16.0 / 3.0.
    EXPECT_EQ(config.MAPPING_AVOID_POINTS_RADIUS, 5.3333333333);
    EXPECT_NE(config.MAPPING_AVOID_POINTS_RADIUS, 16.0 / 3.0);
    // The ratios are compared with float literals, so these fields hold the float rounding of 0.82
    // and 0.8.
    EXPECT_EQ(config.MEAS_MATCHING_RATIO, 0.82f);
    EXPECT_EQ(config.MAPPING_MATCHING_RATIO, 0.8f);
}

TEST_F(TrevaloConfigurationTest, ThePresetColumnWinsOverStoredValuesForItsKeysOnly) {
    ASSERT_TRUE(test::loadConfigurationText(
        R"({"Version": 1, "TrevaloConfiguration": {"INITIALIZED_BA_LOSS_FUNC": 3, "MEAS_MATCHING_THRESHOLD": 50}})"));
    const MapperConfig preset(true);
    for (const MapperKey& key : mapperKeys()) {
        // The two keys given in the loaded text take their stored values, 3 and 50; every other
        // key expects its default.
        const double stored = key.name == "INITIALIZED_BA_LOSS_FUNC"  ? 3
                              : key.name == "MEAS_MATCHING_THRESHOLD" ? 50
                                                                      : key.byDefault;
        EXPECT_EQ(key.field(preset), key.ofType(key.externalPose.value_or(stored))) << key.name;
    }
    // A stored 3 loses to the preset's 0, while MEAS_MATCHING_THRESHOLD has no preset value, so
    // its stored 50 stays.
    EXPECT_EQ(preset.INITIALIZED_BA_LOSS_FUNC, 0);
    EXPECT_EQ(preset.MEAS_MATCHING_THRESHOLD, 50);
    // Without the preset the stored value holds.
    EXPECT_EQ(MapperConfig(false).INITIALIZED_BA_LOSS_FUNC, 3);
}

TEST_F(TrevaloConfigurationTest, ASectionSettingOneKeyWritesItAndTheDefaultsWithTheirTypes) {
    SerializerCache cache;
    std::map<std::string, Variant> composite{
        {kMapperSection, Variant::makeComposite({{"MEAS_MATCHING_RANGE", Variant(24)}, {"NOT_A_KEY", Variant(1)}})}};
    ConfigurationStore::currentConfig().fromCompositeData(composite, cache);

    const auto section = test::writtenSection(kMapperSection);
    ASSERT_EQ(section.size(), mapperKeys().size());
    for (const MapperKey& key : mapperKeys()) {
        ASSERT_EQ(section.count(key.name), 1u) << key.name;
        // The written variant carries the key's own type tag, so an integer key is not written as
        // a double.
        EXPECT_EQ(section.at(key.name).getType(), key.tag) << key.name;
        const bool setByTheSection = key.name == "MEAS_MATCHING_RANGE";
        EXPECT_EQ(key.written(section.at(key.name)), key.ofType(setByTheSection ? 24 : key.byDefault)) << key.name;
        // Only the key that the section gave reports itself as set; the others are written from
        // their defaults.
        EXPECT_EQ(key.isSet(), setByTheSection) << key.name;
    }
    EXPECT_EQ(MapperConfig(false).MEAS_MATCHING_RANGE, 24);
}

TEST_F(TrevaloConfigurationTest, AfterAResetTheWriterAndNewRecordsGiveTheDefaults) {
    ASSERT_TRUE(test::loadConfigurationText(
        R"({"Version": 1, "TrevaloConfiguration": {"MAPPING_MATCHING_RATIO": 0.5, "MEAS_MATCHING_FIXED": false}})"));
    const MapperConfig before(false);
    EXPECT_EQ(before.MAPPING_MATCHING_RATIO, 0.5f);
    EXPECT_FALSE(before.MEAS_MATCHING_FIXED);

    // Clears the stored values and the set flags, so both the writer and new records fall back to
    // the default column.
    MapperDefaults::reset();
    const auto section = test::writtenSection(kMapperSection);
    const MapperConfig after(false);
    for (const MapperKey& key : mapperKeys()) {
        EXPECT_FALSE(key.isSet()) << key.name;
        EXPECT_EQ(key.written(section.at(key.name)), key.ofType(key.byDefault)) << key.name;
        EXPECT_EQ(key.field(after), key.ofType(key.byDefault)) << key.name;
    }
    // A record keeps the values it was built with.
    EXPECT_EQ(before.MAPPING_MATCHING_RATIO, 0.5f);
}

}  // namespace
}  // namespace keldra
