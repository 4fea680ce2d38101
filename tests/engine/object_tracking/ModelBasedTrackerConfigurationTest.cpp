/*
 * Checks the ModelBasedTrackerConfiguration section against a table of its twenty keys: what the
 * store writes for each key, how a loaded file or a composite map changes the defaults, and which
 * keys end up marked as set. Each SectionKey carries lambdas that read one field of a built
 * Config, compare it or a written Variant bit for bit with the compiled-in default, and read the
 * parameter's isSet flag. The fixture resets the ConfigurationStore before and after each test.
 * Sections copy the defaults that are current when they are built, so the tests build a Config
 * both before and after each load.
 */
#include "engine/object_tracking/ModelBasedTrackerConfiguration.h"

#include "engine/serialization/SerializerCache.h"
#include "engine/serialization/Variant.h"
#include "tests/engine/support/ConfigurationSections.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

namespace keldra {
namespace {

using Config = ModelBasedTrackerConfiguration;
using Defaults = ConfigurationStore::Defaults<Config>;

// Name under which the store writes and reads this section, checked against the hook's
// getSectionName.
const char* const kSection = "ModelBasedTrackerConfiguration";

// One key of the section's table: its name, written tag, default, how a record holds it, and
// whether the default and the written value are bit for bit the table's.
struct SectionKey {
    std::string name;
    Variant::Type tag;
    // Default widened to double, so keys of every type can be compared with one EXPECT_EQ.
    double compiledIn;
    // Reads this key's member from a built Config, also as a double.
    std::function<double(const Config&)> field;
    // Compares the Config member with the default by its bytes, without any conversion.
    std::function<bool(const Config&)> fieldIsBitEqual;
    // Converts the written Variant back to the key's own type before the byte comparison.
    std::function<bool(const Variant&)> writtenIsBitEqual;
    // Reads the parameter's isSet when called, not when the table is built.
    std::function<bool()> isSet;
};

// memcmp compares representations, so 0.0f and -0.0f differ, and a float that prints the same but
// differs in its last bit fails.
template <typename T>
bool bitEqual(T a, T b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// T is deduced from the member pointer, the parameter and the literal together, so a literal whose
// type differs from the field (18.0f for an int key) does not compile.
template <typename T>
SectionKey sectionKey(const char* name, T Config::*field, ConfigurationParameter<T>& parameter, T compiledIn) {
    // The parameter is captured by reference, so isSet follows later set and reset calls on the
    // stored default.
    return SectionKey{name,
                      test::variantTagOf<T>(),
                      static_cast<double>(compiledIn),
                      [field](const Config& c) { return static_cast<double>(c.*field); },
                      [field, compiledIn](const Config& c) { return bitEqual(c.*field, compiledIn); },
                      [compiledIn](const Variant& v) { return bitEqual(v.as<T>(), compiledIn); },
                      [&parameter] { return parameter.isSet; }};
}

// The section's table, in order, with the decimals of the table as single-precision literals.
const std::vector<SectionKey>& sectionKeys() {
    using C = Config;
    using D = Defaults;
    // A function-local static is built once, on first use, and then shared by every test.
    static const std::vector<SectionKey> table{
        sectionKey("EDGE_TERM_WEIGHT", &C::EDGE_TERM_WEIGHT, D::EDGE_TERM_WEIGHT, 40.0f),
        sectionKey("EDGE_LAMBDA", &C::EDGE_LAMBDA, D::EDGE_LAMBDA, 480.0f),
        sectionKey("CHI_ADAPTIVE", &C::CHI_ADAPTIVE, D::CHI_ADAPTIVE, 5.991f),
        sectionKey("FEATURE_SIGMA_FIXED", &C::FEATURE_SIGMA_FIXED, D::FEATURE_SIGMA_FIXED, 5.991f),
        sectionKey("EDGE_SIGMA_FIXED", &C::EDGE_SIGMA_FIXED, D::EDGE_SIGMA_FIXED, 6.1f),
        sectionKey("REFINE_SIGMA", &C::REFINE_SIGMA, D::REFINE_SIGMA, 2.0f),
        sectionKey("SLIDING_EDGE_DIST", &C::SLIDING_EDGE_DIST, D::SLIDING_EDGE_DIST, 4.4477997f),
        sectionKey("KLT_MAX_ITERATIONS", &C::KLT_MAX_ITERATIONS, D::KLT_MAX_ITERATIONS, 18),
        sectionKey("KLT_EPSILON", &C::KLT_EPSILON, D::KLT_EPSILON, 0.03445189f),
        sectionKey("KLT_STEP_SIZE", &C::KLT_STEP_SIZE, D::KLT_STEP_SIZE, 0.73061f),
        sectionKey("KLT_MIN_EIG_EXP", &C::KLT_MIN_EIG_EXP, D::KLT_MIN_EIG_EXP, -8.519534f),
        sectionKey("KLT_MIN_DET_EXP", &C::KLT_MIN_DET_EXP, D::KLT_MIN_DET_EXP, -9.98927f),
        sectionKey("KLT_VERI_THRES", &C::KLT_VERI_THRES, D::KLT_VERI_THRES, 0.8f),
        sectionKey("MATCHING_THRESHOLD", &C::MATCHING_THRESHOLD, D::MATCHING_THRESHOLD, 80),
        sectionKey("MATCHING_RATIO", &C::MATCHING_RATIO, D::MATCHING_RATIO, 0.82f),
        sectionKey("MATCHING_RADIUS", &C::MATCHING_RADIUS, D::MATCHING_RADIUS, 8),
        sectionKey("MATCHING_FIXED_RANGE", &C::MATCHING_FIXED_RANGE, D::MATCHING_FIXED_RANGE, true),
        sectionKey("FEATURE_ONLY_POSE", &C::FEATURE_ONLY_POSE, D::FEATURE_ONLY_POSE, 0),
        sectionKey("MODEL_BASED_ABORT_STRICTNESS", &C::MODEL_BASED_ABORT_STRICTNESS, D::MODEL_BASED_ABORT_STRICTNESS,
                   1.0f),
        sectionKey("MODEL_BASED_MAX_TRACKING_DISTANCE", &C::MODEL_BASED_MAX_TRACKING_DISTANCE,
                   D::MODEL_BASED_MAX_TRACKING_DISTANCE, -1.0f),
    };
    return table;
}

// Resetting in both SetUp and TearDown keeps values loaded or set in one test out of the next one.
class ModelBasedTrackerConfigurationTest : public ::testing::Test {
protected:
    void SetUp() override { ConfigurationStore::reset(); }
    void TearDown() override { ConfigurationStore::reset(); }
};

TEST_F(ModelBasedTrackerConfigurationTest, WritingGivesTheTwentyDefaultsWithTheirTypes) {
    const auto section = test::writtenSection(kSection);
    // The sizes are asserted first, so a missing or extra key stops the test before the lookups
    // below.
    ASSERT_EQ(section.size(), sectionKeys().size());
    const Config config;
    for (const SectionKey& key : sectionKeys()) {
        ASSERT_EQ(section.count(key.name), 1u) << key.name;
        const Variant& value = section.at(key.name);
        EXPECT_EQ(value.getType(), key.tag) << key.name;
        EXPECT_TRUE(key.writtenIsBitEqual(value)) << key.name;
        // A Config built with nothing loaded must hold each table value exactly.
        EXPECT_TRUE(key.fieldIsBitEqual(config)) << key.name;
    }
    // The four integers and the flag are written as such, not as floats.
    EXPECT_EQ(section.at("KLT_MAX_ITERATIONS").getType(), Variant::Int);
    EXPECT_EQ(section.at("MATCHING_THRESHOLD").getType(), Variant::Int);
    EXPECT_EQ(section.at("MATCHING_RADIUS").getType(), Variant::Int);
    EXPECT_EQ(section.at("FEATURE_ONLY_POSE").getType(), Variant::Int);
    EXPECT_EQ(section.at("MATCHING_FIXED_RANGE").getType(), Variant::Bool);
    // The hook must report the same section name that the written map was looked up under.
    EXPECT_EQ(Defaults::_hook.getSectionName(), kSection);
}

TEST_F(ModelBasedTrackerConfigurationTest, AFileChangesTheKeysItNamesForSectionsBuiltAfterIt) {
    // Built before the load, so this section keeps the compiled-in values.
    const Config before;
    ASSERT_TRUE(test::loadConfigurationText(R"({"Version": 1, "ModelBasedTrackerConfiguration": {"EDGE_LAMBDA": 300}})"));
    const Config after;
    for (const SectionKey& key : sectionKeys()) {
        const bool named = key.name == "EDGE_LAMBDA";
        // Only EDGE_LAMBDA moves, to 300; every other key still equals its table default.
        EXPECT_EQ(key.field(after), named ? 300.0 : key.compiledIn) << key.name;
    }
    EXPECT_EQ(before.EDGE_LAMBDA, 480.0f) << "a section built before the file keeps its values";
    // The file's value is also what gets written back out for the section.
    EXPECT_EQ(test::writtenSection(kSection).at("EDGE_LAMBDA").as<float>(), 300.0f);

    // Resetting the defaults clears each mark and restores each value for sections built
    // afterwards.
    Defaults::reset();
    const Config reset;
    for (const SectionKey& key : sectionKeys()) {
        EXPECT_FALSE(key.isSet()) << key.name;
        EXPECT_TRUE(key.fieldIsBitEqual(reset)) << key.name;
    }
    // A section built earlier is not changed by the reset and still holds the loaded 300.
    EXPECT_EQ(after.EDGE_LAMBDA, 300.0f);
}

// The reader marks the keys its composite holds and leaves the others'
// values and marks alone; other sections' members and unknown keys are ignored.
TEST_F(ModelBasedTrackerConfigurationTest, TheReaderTakesAndMarksOnlyTheKeysPresent) {
    // Marked before the reader runs, to show that the reader leaves a key alone when its composite
    // does not name it.
    Defaults::KLT_EPSILON.set(0.5f);
    SerializerCache cache;
    std::map<std::string, Variant> composite;
    composite[kSection] = Variant::makeComposite(
        {{"EDGE_LAMBDA", Variant(300.0f)}, {"MATCHING_FIXED_RANGE", Variant(false)}, {"NOT_A_KEY", Variant(4.0f)}});
    // A key of this section's name held under another section must not reach this one.
    composite["SlamDescriptorTrackerConfiguration"] = Variant::makeComposite({{"KLT_MAX_ITERATIONS", Variant(40)}});
    Defaults::_hook.fromCompositeData(composite, cache);
    const Config config;
    for (const SectionKey& key : sectionKeys()) {
        // Exactly three keys are marked: the two the composite names and the one set by hand.
        const bool named = key.name == "EDGE_LAMBDA" || key.name == "MATCHING_FIXED_RANGE" || key.name == "KLT_EPSILON";
        EXPECT_EQ(key.isSet(), named) << key.name;
        if (!named) {
            EXPECT_TRUE(key.fieldIsBitEqual(config)) << key.name;
        }
    }
    EXPECT_EQ(config.EDGE_LAMBDA, 300.0f);
    EXPECT_FALSE(config.MATCHING_FIXED_RANGE);
    EXPECT_EQ(config.KLT_EPSILON, 0.5f);
    // Still the default 18, although the other section's composite holds 40.
    EXPECT_EQ(config.KLT_MAX_ITERATIONS, 18);
}

// The section limits nothing (the tracker clamps what it derives); a value of another type is
// converted and still marks its key; other sections' members and unknown keys are ignored.
TEST_F(ModelBasedTrackerConfigurationTest, ValuesAreTakenAsGivenAndConverted) {
    ASSERT_TRUE(test::loadConfigurationText(R"({"Version": 1,
        "ModelBasedTrackerConfiguration": {"MODEL_BASED_ABORT_STRICTNESS": 7.5, "MATCHING_RADIUS": 12.0,
            "MATCHING_FIXED_RANGE": false, "KLT_MAX_ITERATIONS": -3, "NOT_A_KEY": 4},
        "SlamDescriptorTrackerConfiguration": {"KLT_MAX_ITERATIONS": 40}})"));
    const Config config;
    EXPECT_EQ(config.MODEL_BASED_ABORT_STRICTNESS, 7.5f);
    // 12.0 in the file is converted to the integer 12 and still marks the key.
    EXPECT_EQ(config.MATCHING_RADIUS, 12);
    EXPECT_TRUE(Defaults::MATCHING_RADIUS.isSet);
    EXPECT_FALSE(config.MATCHING_FIXED_RANGE);
    // -3 is taken as given, because the section sets no lower bound.
    EXPECT_EQ(config.KLT_MAX_ITERATIONS, -3);
    EXPECT_EQ(config.EDGE_TERM_WEIGHT, 40.0f);

    // A file without the section: the defaults, after the load's reset.
    ASSERT_TRUE(test::loadConfigurationText(R"({"Version": 1})"));
    const Config plain;
    EXPECT_EQ(plain.MODEL_BASED_ABORT_STRICTNESS, 1.0f);
    EXPECT_EQ(plain.KLT_MAX_ITERATIONS, 18);
}

}  // namespace
}  // namespace keldra
