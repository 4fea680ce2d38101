/*
 * Checks the plane reconstruction configuration record against a hand-written table of its 41
 * keys. Each row has the key's camera-tracked default (read through `Config(false)`) and its
 * external-pose default (read through `Config(true)`). The tests cover records built with no file,
 * after a loaded file, after reading a composite variant, after `Defaults::reset()`, and what the
 * section writes and reads back. The fixture clears the `ConfigurationStore` around each test, so
 * a value set or loaded in one test never reaches the next.
 */
#include "engine/planes/Reconstruction.h"
#include "engine/planes/ReconstructionConfiguration.h"
#include "engine/serialization/SerializerCache.h"
#include "engine/serialization/Variant.h"
#include "tests/engine/support/ConfigurationSections.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

namespace keldra {
namespace reconstruction_configuration_test {

using Config = ReconstructionConfiguration;
using Defaults = ConfigurationStore::Defaults<Config>;

// The composite key used to feed the store, the key looked up in the written output, and the name
// the hook must report.
const char* const kSection = "ReconstructionConfiguration";

// One row of the section's table: the key's name and type, its two columns as the key's own
// type (widened to double, so 0.05f stays 0.05000000074505806), and how to read it from a
// record and from a written variant.
struct KeyRow {
    // Matched against the keys of the written section and used as the failure label.
    std::string name;
    // Compared with `getType()` of the written variant, so a float key written as a double would
    // fail.
    Variant::Type tag;
    // Expected for a camera-tracked record while nothing is set or loaded.
    double compiledIn;
    // Expected for an external-pose record.
    double externalPose;
    // Reads the member through its pointer-to-member, widening it the same way as the columns so
    // exact equality holds.
    std::function<double(const Config&)> field;
    // Converts a written variant with the key's own type `T`.
    std::function<double(const Variant&)> written;
    // Reads the flag at call time, so after `Defaults::reset()` it shows the current state, not
    // the state when the table was built.
    std::function<bool()> isSet;
};

// `T` must be deduced the same from all four arguments. A literal in the wrong type, such as `0.0`
// for a float member, stops the row from compiling, which keeps each column in the member's exact
// type.
template <typename T>
KeyRow row(const char* name, T Config::*field, ConfigurationParameter<T>& parameter, T compiledIn, T externalPose) {
    // The `isSet` lambda holds a reference to the `Defaults` parameter, so that parameter must
    // outlive the table.
    return KeyRow{name,
                  test::variantTagOf<T>(),
                  static_cast<double>(compiledIn),
                  static_cast<double>(externalPose),
                  [field](const Config& c) { return static_cast<double>(c.*field); },
                  [](const Variant& v) { return static_cast<double>(v.as<T>()); },
                  [&parameter] { return parameter.isSet; }};
}

// The table, typed out here rather than taken from the section's own list.
const std::vector<KeyRow>& table() {
    using C = Config;
    using D = Defaults;
    // Built once on first use. Later tests reuse the same rows, which is fine because none of them
    // hold a value, only accessors.
    static const std::vector<KeyRow> rows{
        row("nPointsValidMin", &C::nPointsValidMin, D::nPointsValidMin, 90, 40),
        row("horizontalPointDistInit", &C::horizontalPointDistInit, D::horizontalPointDistInit, 0.0, 0.35),
        row("horizontalPointDist", &C::horizontalPointDist, D::horizontalPointDist, 0.0, 0.35),
        row("verticalPointDist", &C::verticalPointDist, D::verticalPointDist, 0.0, 0.1),
        row("binSize", &C::binSize, D::binSize, 0.0f, 1.0f),
        row("filterPointsByGrid", &C::filterPointsByGrid, D::filterPointsByGrid, true, false),
        row("pointsKeyframesMin", &C::pointsKeyframesMin, D::pointsKeyframesMin, 2, 2),
        row("pointsParallaxMin", &C::pointsParallaxMin, D::pointsParallaxMin, 3.0f, 1.0f),
        row("planeParallelOverlapMin", &C::planeParallelOverlapMin, D::planeParallelOverlapMin, 0.5f, 0.05f),
        row("pointClusteringDistThresh", &C::pointClusteringDistThresh, D::pointClusteringDistThresh, 0.005, 0.005),
        row("pointDensityEstimationkNNScaleKNNBegin", &C::pointDensityEstimationkNNScaleKNNBegin,
            D::pointDensityEstimationkNNScaleKNNBegin, 0.01, 0.01),
        row("pointDensityEstimationkNNScaleKNNEnd", &C::pointDensityEstimationkNNScaleKNNEnd,
            D::pointDensityEstimationkNNScaleKNNEnd, 0.1, 0.1),
        row("pointDensityEstimationkNNScaleBegin", &C::pointDensityEstimationkNNScaleBegin,
            D::pointDensityEstimationkNNScaleBegin, 1.0, 1.0),
        row("pointDensityEstimationkNNScaleEnd", &C::pointDensityEstimationkNNScaleEnd,
            D::pointDensityEstimationkNNScaleEnd, 4.0, 4.0),
        row("existingPlanesRegionGrowingDistVertScaleQualityBegin",
            &C::existingPlanesRegionGrowingDistVertScaleQualityBegin,
            D::existingPlanesRegionGrowingDistVertScaleQualityBegin, 0.5, 0.5),
        row("existingPlanesRegionGrowingDistVertScaleQualityEnd", &C::existingPlanesRegionGrowingDistVertScaleQualityEnd,
            D::existingPlanesRegionGrowingDistVertScaleQualityEnd, 0.8, 0.8),
        row("existingPlanesRegionGrowingDistVertScaleScaleBegin", &C::existingPlanesRegionGrowingDistVertScaleScaleBegin,
            D::existingPlanesRegionGrowingDistVertScaleScaleBegin, 1.05, 1.05),
        row("existingPlanesRegionGrowingDistVertScaleScaleEnd", &C::existingPlanesRegionGrowingDistVertScaleScaleEnd,
            D::existingPlanesRegionGrowingDistVertScaleScaleEnd, 3.0, 3.0),
        row("regionGrowingPointsDistMaxRelativeToPlanePointsDistMeanInit",
            &C::regionGrowingPointsDistMaxRelativeToPlanePointsDistMeanInit,
            D::regionGrowingPointsDistMaxRelativeToPlanePointsDistMeanInit, 3.0, 3.0),
        row("regionGrowingPointsDistMaxRelativeToPlanePointsDistMean",
            &C::regionGrowingPointsDistMaxRelativeToPlanePointsDistMean,
            D::regionGrowingPointsDistMaxRelativeToPlanePointsDistMean, 8.0, 4.0),
        row("regionGrowingPointsDistMaxRelativeToPlanePointsDistMax",
            &C::regionGrowingPointsDistMaxRelativeToPlanePointsDistMax,
            D::regionGrowingPointsDistMaxRelativeToPlanePointsDistMax, 2.0, 2.0),
        row("ransacHypothesisFindingIterationsMaxRelativeToPoints",
            &C::ransacHypothesisFindingIterationsMaxRelativeToPoints,
            D::ransacHypothesisFindingIterationsMaxRelativeToPoints, 5.0, 5.0),
        row("ransacHypothesisFindingIterationsTotalMaxRelativeToPoints",
            &C::ransacHypothesisFindingIterationsTotalMaxRelativeToPoints,
            D::ransacHypothesisFindingIterationsTotalMaxRelativeToPoints, 1.5, 1.5),
        row("planePointsInlierDistMaxVertRelativeToKNN", &C::planePointsInlierDistMaxVertRelativeToKNN,
            D::planePointsInlierDistMaxVertRelativeToKNN, 0.1, 0.1),
        row("ransacHypothesisDistMaxRelativeToKNN", &C::ransacHypothesisDistMaxRelativeToKNN,
            D::ransacHypothesisDistMaxRelativeToKNN, 2.0, 2.0),
        row("ransacPointsDistMaxHorizRelativeToDistMaxVert", &C::ransacPointsDistMaxHorizRelativeToDistMaxVert,
            D::ransacPointsDistMaxHorizRelativeToDistMaxVert, 10.0, 10.0),
        row("planeMergingConfidenceMinOfMaxThresh", &C::planeMergingConfidenceMinOfMaxThresh,
            D::planeMergingConfidenceMinOfMaxThresh, 0.95, 0.95),
        row("planeMergingConfidenceMinOfAvgThresh", &C::planeMergingConfidenceMinOfAvgThresh,
            D::planeMergingConfidenceMinOfAvgThresh, 1.01, 1.01),
        row("planeMergingExtensionGrowthMin", &C::planeMergingExtensionGrowthMin, D::planeMergingExtensionGrowthMin,
            1.05, 1.05),
        row("planePointsOutlierDistMaxVertRelativeToDistMaxVert",
            &C::planePointsOutlierDistMaxVertRelativeToDistMaxVert,
            D::planePointsOutlierDistMaxVertRelativeToDistMaxVert, 3.0, 5.0),
        row("planePointsOutlierExtendedDistMaxVertRelativeToDistMaxVert",
            &C::planePointsOutlierExtendedDistMaxVertRelativeToDistMaxVert,
            D::planePointsOutlierExtendedDistMaxVertRelativeToDistMaxVert, 4.0, 5.5),
        row("planePointsInliersMin", &C::planePointsInliersMin, D::planePointsInliersMin, 8, 10),
        row("planeConfidenceQualityBegin", &C::planeConfidenceQualityBegin, D::planeConfidenceQualityBegin, 0.5, 0.5),
        row("planeConfidenceQualityEnd", &C::planeConfidenceQualityEnd, D::planeConfidenceQualityEnd, 0.8, 0.8),
        row("planeConfidenceFlatnessNeutral", &C::planeConfidenceFlatnessNeutral, D::planeConfidenceFlatnessNeutral,
            5.0, 5.0),
        row("planeConfidenceFlatnessMax", &C::planeConfidenceFlatnessMax, D::planeConfidenceFlatnessMax, 10.0, 10.0),
        row("planeConfidenceFlatnessScale", &C::planeConfidenceFlatnessScale, D::planeConfidenceFlatnessScale,
            0.026000000000000002, 0.026),
        row("planeConfidencePointsSizeScale", &C::planeConfidencePointsSizeScale, D::planeConfidencePointsSizeScale,
            1.0, 1.0),
        row("planeConfidenceThreshIntermediate", &C::planeConfidenceThreshIntermediate,
            D::planeConfidenceThreshIntermediate, 0.98, 0.98),
        row("planeConfidenceThreshFinal", &C::planeConfidenceThreshFinal, D::planeConfidenceThreshFinal, 1.08, 1.08),
        row("planeConfidenceThreshFinalHysteresis", &C::planeConfidenceThreshFinalHysteresis,
            D::planeConfidenceThreshFinalHysteresis, 1.08, 0.95),
    };
    return rows;
}

class ReconstructionConfigurationTest : public ::testing::Test {
protected:
    // Clears values set by an earlier test (by `set()` or a loaded file), so every test starts
    // from both columns.
    void SetUp() override { ConfigurationStore::reset(); }
    // Also clears after the test, so later suites in the process do not see this one's values.
    void TearDown() override { ConfigurationStore::reset(); }
};

TEST_F(ReconstructionConfigurationTest, WithoutAFileRecordsHoldTheDefaultOrTheExternalPoseColumn) {
    // Fails loudly if the table and the section drift apart. The written-section size check in the
    // last test catches keys missing from the table.
    ASSERT_EQ(table().size(), 41u);
    const Config cameraTracked(false);
    const Config externalPose(true);
    // Uses exact comparison on purpose: field and column are the same `T` value widened by the
    // same cast.
    for (const KeyRow& key : table()) {
        EXPECT_EQ(key.field(cameraTracked), key.compiledIn) << key.name;
        EXPECT_EQ(key.field(externalPose), key.externalPose) << key.name;
    }
    // The oddities of the table, spelled out.
    EXPECT_EQ(cameraTracked.planeConfidenceFlatnessScale, 0.026000000000000002);
    // The camera-tracked default is not the double literal 0.026, and the external-pose column is.
    // Exact comparison tells them apart.
    EXPECT_NE(cameraTracked.planeConfidenceFlatnessScale, 0.026);
    // Compared as floats: the member is a float, so `0.05f` matches without the widening the table
    // uses.
    EXPECT_EQ(externalPose.planeParallelOverlapMin, 0.05f);
    EXPECT_EQ(externalPose.pointsParallaxMin, 1.0f);
    // A float equal to 1 compares equal to the integer 1 after the usual conversion.
    EXPECT_EQ(Config::ExternalPose::pointsParallaxMin, 1);
    // The pipeline's shared record is the camera-tracked one of the process start.
    EXPECT_EQ(recon::Reconstruction::_config.nPointsValidMin, 90);
    // The pipeline's static record matches the camera-tracked column here: 90 and `true`, not the
    // external-pose 40 and `false`.
    EXPECT_TRUE(recon::Reconstruction::_config.filterPointsByGrid);
}

// A loaded file sets every key of the section (the store reads its whole current record back),
// each at its effective value.
TEST_F(ReconstructionConfigurationTest, AFileSettingOneKeyChangesCameraTrackedRecordsOnly) {
    // Sets a single key. `ASSERT` stops the test if loading fails, because every check below
    // depends on it.
    ASSERT_TRUE(test::loadConfigurationText(R"({"Version": "1.0", "ReconstructionConfiguration": {"nPointsValidMin": 120}})"));
    const Config cameraTracked(false);
    const Config externalPose(true);
    EXPECT_EQ(cameraTracked.nPointsValidMin, 120);
    // The file value does not reach the external-pose record: it keeps its 40.
    EXPECT_EQ(externalPose.nPointsValidMin, 40);
    for (const KeyRow& key : table()) {
        // Skips the one key the file changed. Every other camera-tracked key must still equal its
        // compiled-in column.
        if (key.name != "nPointsValidMin") {
            EXPECT_EQ(key.field(cameraTracked), key.compiledIn) << key.name;
        }
    }
}

TEST_F(ReconstructionConfigurationTest, ReadingTakesPresentKeysAsTheirTypeAndAResetRestoresTheDefaults) {
    SerializerCache cache;
    // Mixes one matching double, a string for an integer key, a double for a float key and a
    // matching bool.
    std::map<std::string, Variant> composite{
        {kSection, Variant::makeComposite({{"verticalPointDist", Variant(0.2)},
                                           {"nPointsValidMin", Variant(std::string("many"))},
                                           {"binSize", Variant(2.5)},
                                           {"filterPointsByGrid", Variant(false)}})}};
    // Feeds the section straight into the store, without a file or JSON parsing.
    ConfigurationStore::currentConfig().fromCompositeData(composite, cache);
    {
        const Config config(false);
        EXPECT_EQ(config.verticalPointDist, 0.2);
        // Members of another type read as the variant's conversion: zero.
        EXPECT_EQ(config.nPointsValidMin, 0);
        // `2.5` given as a double becomes `0.0f`, not `2.5f`: a double variant is not narrowed to
        // a float key.
        EXPECT_EQ(config.binSize, 0.0f);
        // Its compiled-in value is `true`, so `false` here shows the bool was applied.
        EXPECT_FALSE(config.filterPointsByGrid);
    }

    // A composite without the section changes nothing.
    std::map<std::string, Variant> other{{"CVConfig", Variant::makeComposite()}};
    ConfigurationStore::currentConfig().fromCompositeData(other, cache);
    // With the section absent, the earlier `0.2` survives, so reading does not reset keys it does
    // not find.
    EXPECT_EQ(Config(false).verticalPointDist, 0.2);

    // Clears every `isSet` flag and restores the values. The loop checks both for all 41 keys.
    Defaults::reset();
    const Config reset(false);
    for (const KeyRow& key : table()) {
        EXPECT_FALSE(key.isSet()) << key.name;
        EXPECT_EQ(key.field(reset), key.compiledIn) << key.name;
    }
}

TEST_F(ReconstructionConfigurationTest, WritesEveryKeyWithItsTypeAndEffectiveValue) {
    // These two set values are the only rows whose expected written value differs from the
    // compiled-in column.
    Defaults::planePointsInliersMin.set(12);
    // Set as a float, so the written variant must still carry the float tag.
    Defaults::planeParallelOverlapMin.set(0.25f);
    const auto section = test::writtenSection(kSection);
    // Equal sizes together with one match per row mean the section has no key outside the table.
    ASSERT_EQ(section.size(), table().size());
    for (const KeyRow& key : table()) {
        ASSERT_EQ(section.count(key.name), 1u) << key.name;
        const Variant& value = section.at(key.name);
        EXPECT_EQ(value.getType(), key.tag) << key.name;
        // `0.25` is exact in float, so the widened written value equals the double `0.25`.
        const double expected = key.name == "planePointsInliersMin"     ? 12.0
                                : key.name == "planeParallelOverlapMin" ? 0.25
                                                                        : key.compiledIn;
        EXPECT_EQ(key.written(value), expected) << key.name;
    }
    // The hook must register under the same section name the reader and writer use.
    EXPECT_EQ(Defaults::_hook.getSectionName(), kSection);

    // What one section writes, another store reads back unchanged.
    std::map<std::string, Variant> composite{{kSection, Variant::makeComposite(section)}};
    // Clearing the store first means `12` and `0.25f` can only come from the composite just
    // written.
    ConfigurationStore::reset();
    SerializerCache cache;
    ConfigurationStore::currentConfig().fromCompositeData(composite, cache);
    const Config config(false);
    // Round trip: the written variants carry types the reader accepts, unlike the mismatched ones
    // in the previous test.
    EXPECT_EQ(config.planePointsInliersMin, 12);
    EXPECT_EQ(config.planeParallelOverlapMin, 0.25f);
}

}  // namespace reconstruction_configuration_test
}  // namespace keldra
