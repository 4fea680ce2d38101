/*
 * Checks the localizer's twelve configuration keys. With no file loaded, both power modes must
 * hold the compiled-in values. A loaded file must reach a normal-mode record, while a low-power
 * record replaces NUMBER_OF_COVISIBLE_KFS but keeps POSE_LOSS_SIGMA. A defaults reset must restore
 * the compiled-in values, and the section writer must emit every key with its type. The table
 * built once by localizerKeys pairs each key's name, tag and compiled-in value with closures that
 * read the record field, the store's current value, the parameter's isSet flag and a written
 * variant, all widened to double so one loop covers int and double keys alike.
 */
#include "engine/slam_init/LocalizerConfiguration.h"
#include "engine/serialization/Variant.h"
#include "tests/engine/support/ConfigurationSections.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace keldra {
namespace {

using Config = LocalizerConfiguration;
using Defaults = ConfigurationStore::Defaults<Config>;
using Current = ConfigurationStore::Current<Config>;

// Name of the section the writer files these keys under; the writer test also checks it against
// the defaults' hook.
const char* const kLocalizerSection = "LocalizerConfiguration";

// One key as the section's table gives it: its written tag, compiled-in value, and how to read
// it from a record, from the current values and from a written variant.
struct LocalizerKey {
    std::string name;
    // The Variant tag the writer must give this key: Int for int fields, Double for double fields.
    Variant::Type tag;
    // Expected value with no file loaded, held as double so int keys compare exactly (60 becomes
    // 60.0).
    double compiledIn;
    std::function<double(const Config&)> field;
    // Reads the store's current value through a reference, so it sees loads and resets made after
    // the table was built.
    std::function<double()> current;
    std::function<bool()> isSet;
    // Reads a written variant as the key's own type T before widening it, so an int key is read
    // with as<int>.
    std::function<double(const Variant&)> written;
};

// Widening to double is exact for every value used here, so EXPECT_EQ against compiledIn works for
// both int and double keys.
template <typename T>
LocalizerKey localizerKey(const char* name, T Config::*field, T& current, ConfigurationParameter<T>& parameter,
                          double compiledIn) {
    // Only int and double are accepted, because the tag is chosen between Variant::Int and
    // Variant::Double alone.
    static_assert(std::is_same_v<T, int> || std::is_same_v<T, double>);
    // The current and isSet closures capture references to static store members, which outlive
    // this function-static table; field captures only the member pointer.
    return LocalizerKey{name,
                        std::is_same_v<T, int> ? Variant::Int : Variant::Double,
                        compiledIn,
                        [field](const Config& c) { return static_cast<double>(c.*field); },
                        [&current] { return static_cast<double>(current); },
                        [&parameter] { return parameter.isSet; },
                        [](const Variant& v) { return static_cast<double>(v.as<T>()); }};
}

// The twelve keys in the order they are registered, written and held.
const std::vector<LocalizerKey>& localizerKeys() {
    using C = Config;
    using D = Defaults;
    using K = Current;
    // Function-local static built once on first use and shared by every test; it holds only
    // readers, so the resets between tests do not make it stale.
    static const std::vector<LocalizerKey> table{
        localizerKey("RATIO_MATCHING_FOREST", &C::RATIO_MATCHING_FOREST, K::RATIO_MATCHING_FOREST,
                     D::RATIO_MATCHING_FOREST, 0.7),
        localizerKey("THRESHOLD_MATCHING_FOREST", &C::THRESHOLD_MATCHING_FOREST, K::THRESHOLD_MATCHING_FOREST,
                     D::THRESHOLD_MATCHING_FOREST, 60),
        localizerKey("NUMBER_OF_COVISIBLE_KFS", &C::NUMBER_OF_COVISIBLE_KFS, K::NUMBER_OF_COVISIBLE_KFS,
                     D::NUMBER_OF_COVISIBLE_KFS, 5),
        localizerKey("RATIO_MATCHING_HISTOGRAM", &C::RATIO_MATCHING_HISTOGRAM, K::RATIO_MATCHING_HISTOGRAM,
                     D::RATIO_MATCHING_HISTOGRAM, 0.9),
        localizerKey("THRESHOLD_MATCHING_HISTOGRAM", &C::THRESHOLD_MATCHING_HISTOGRAM,
                     K::THRESHOLD_MATCHING_HISTOGRAM, D::THRESHOLD_MATCHING_HISTOGRAM, 80),
        localizerKey("MIN_MATCHES_POSE", &C::MIN_MATCHES_POSE, K::MIN_MATCHES_POSE, D::MIN_MATCHES_POSE, 15),
        localizerKey("MIN_INLIERS_POSE_FIRST_PASS", &C::MIN_INLIERS_POSE_FIRST_PASS, K::MIN_INLIERS_POSE_FIRST_PASS,
                     D::MIN_INLIERS_POSE_FIRST_PASS, 15),
        localizerKey("MIN_INLIERS_POSE_SECOND_PASS", &C::MIN_INLIERS_POSE_SECOND_PASS,
                     K::MIN_INLIERS_POSE_SECOND_PASS, D::MIN_INLIERS_POSE_SECOND_PASS, 10),
        localizerKey("POSE_LOSS_FUNC", &C::POSE_LOSS_FUNC, K::POSE_LOSS_FUNC, D::POSE_LOSS_FUNC, 2),
        localizerKey("POSE_LOSS_SIGMA", &C::POSE_LOSS_SIGMA, K::POSE_LOSS_SIGMA, D::POSE_LOSS_SIGMA, 1.0),
        localizerKey("POSE_OUTLIER_THRESHOLD", &C::POSE_OUTLIER_THRESHOLD, K::POSE_OUTLIER_THRESHOLD,
                     D::POSE_OUTLIER_THRESHOLD, 4.0),
        localizerKey("HALF_WINDOW_SIZE_CROP", &C::HALF_WINDOW_SIZE_CROP, K::HALF_WINDOW_SIZE_CROP,
                     D::HALF_WINDOW_SIZE_CROP, 20),
    };
    return table;
}

class LocalizerConfigurationTest : public ::testing::Test {
protected:
    // Resetting on both ends keeps a file loaded by one test from reaching the next test's records
    // or the table's readers.
    void SetUp() override { ConfigurationStore::reset(); }
    void TearDown() override { ConfigurationStore::reset(); }
};

TEST_F(LocalizerConfigurationTest, WithoutAFileBothModesHoldTheCompiledInValues) {
    // Config takes the low-power flag; with nothing loaded, both records must equal the table.
    for (const bool lowPower : {false, true}) {
        SCOPED_TRACE(lowPower ? "low power" : "normal");
        const Config config(lowPower);
        for (const LocalizerKey& key : localizerKeys()) {
            EXPECT_EQ(key.field(config), key.compiledIn) << key.name;
            EXPECT_EQ(key.current(), key.compiledIn) << key.name;
            // Nothing has called set or loaded a file, so no parameter is marked as set.
            EXPECT_FALSE(key.isSet()) << key.name;
        }
    }
}

TEST_F(LocalizerConfigurationTest, AFileValueHoldsInNormalModeAndTheLowPowerSetWinsOverIt) {
    // The file names only two keys; every other key keeps its compiled-in value.
    ASSERT_TRUE(test::loadConfigurationText(
        R"({"Version": "1.0", "LocalizerConfiguration": {"NUMBER_OF_COVISIBLE_KFS": 8, "POSE_LOSS_SIGMA": 2.5}})"));
    const Config normal(false);
    EXPECT_EQ(normal.NUMBER_OF_COVISIBLE_KFS, 8);
    EXPECT_EQ(normal.POSE_LOSS_SIGMA, 2.5);

    // In low-power mode NUMBER_OF_COVISIBLE_KFS drops back to 5 despite the file's 8, while
    // POSE_LOSS_SIGMA keeps the file's 2.5.
    const Config lowPower(true);
    EXPECT_EQ(lowPower.NUMBER_OF_COVISIBLE_KFS, 5);
    EXPECT_EQ(lowPower.POSE_LOSS_SIGMA, 2.5);
    // The override reaches the record only: the store keeps the file's value.
    EXPECT_EQ(Current::NUMBER_OF_COVISIBLE_KFS, 8);
}

TEST_F(LocalizerConfigurationTest, AfterAResetTheNextBuildTakesTheDefaultsAgain) {
    // Version is written as a number here, where the previous test wrote a string; both forms must
    // load.
    ASSERT_TRUE(test::loadConfigurationText(
        R"({"Version": 1, "LocalizerConfiguration": {"MIN_MATCHES_POSE": 30, "RATIO_MATCHING_FOREST": 0.6,
            "HALF_WINDOW_SIZE_CROP": 12}})"));
    const Config before(false);
    EXPECT_EQ(before.MIN_MATCHES_POSE, 30);
    EXPECT_EQ(before.RATIO_MATCHING_FOREST, 0.6);
    EXPECT_EQ(before.HALF_WINDOW_SIZE_CROP, 12);

    // Clears the loaded values from the defaults; the record already built from them is not
    // touched.
    Defaults::reset();
    const Config after(false);
    for (const LocalizerKey& key : localizerKeys()) {
        EXPECT_FALSE(key.isSet()) << key.name;
        EXPECT_EQ(key.field(after), key.compiledIn) << key.name;
        EXPECT_EQ(key.current(), key.compiledIn) << key.name;
    }
    EXPECT_EQ(before.MIN_MATCHES_POSE, 30) << "a record keeps the values of its build";
}

TEST_F(LocalizerConfigurationTest, TheWriterEmitsEveryKeyWithItsTypeWhetherSetOrNot) {
    const auto defaults = test::writtenSection(kLocalizerSection);
    // Every key is written even when unset, so the section has exactly as many entries as the
    // table.
    ASSERT_EQ(defaults.size(), localizerKeys().size());
    for (const LocalizerKey& key : localizerKeys()) {
        ASSERT_EQ(defaults.count(key.name), 1u) << key.name;
        EXPECT_EQ(defaults.at(key.name).getType(), key.tag) << key.name;
        EXPECT_EQ(key.written(defaults.at(key.name)), key.compiledIn) << key.name;
    }

    // Setting one key through its parameter: the writer must now give 70 for it, while the other
    // keys keep their compiled-in values, for example MIN_MATCHES_POSE at 15.
    Defaults::THRESHOLD_MATCHING_HISTOGRAM.set(70);
    const auto changed = test::writtenSection(kLocalizerSection);
    ASSERT_EQ(changed.size(), localizerKeys().size());
    EXPECT_EQ(changed.at("THRESHOLD_MATCHING_HISTOGRAM").as<int>(), 70);
    EXPECT_EQ(changed.at("MIN_MATCHES_POSE").as<int>(), 15);
    // The hook's section name must match the name the section is read back under.
    EXPECT_EQ(Defaults::_hook.getSectionName(), kLocalizerSection);
}

}  // namespace
}  // namespace keldra
