#include "engine/map/ForestClassification.h"

#include "engine/map/MapCollection.h"
#include "engine/map/MapWriter.h"
#include "engine/serialization/SerializerCache.h"
#include "engine/serialization/Variant.h"
#include "tests/engine/map/support/CollectionScene.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace keldra {
namespace {

// A collection of maps holding these numbers of points with random 32-byte descriptors; the
// points of each map are kept for queries.
struct DescribedMaps {
    explicit DescribedMaps(const std::vector<std::size_t>& counts, std::size_t descriptorBytes = 32) {
        for (std::size_t i = 0; i < counts.size(); ++i) {
            points.push_back(test::fillMap(collection[collection.expand()], "map" + std::to_string(i), counts[i],
                                           random, descriptorBytes));
        }
    }

    std::mt19937 random{11};
    MapCollection collection;
    std::vector<std::vector<MapPoint>> points;
};

std::vector<MapPoint> firstOf(const std::vector<MapPoint>& points, std::size_t count) {
    return std::vector<MapPoint>(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(count));
}

TEST(ForestClassification, ANewClassifierHasNoForestAndChoosesMapZero) {
    const ForestClassification classifier;
    EXPECT_FALSE(classifier.hasForest());
    EXPECT_FALSE(classifier.getUseRandomForest());
    EXPECT_TRUE(classifier.getStrengthMap().empty());
    EXPECT_EQ(classifier.getMajorForest().descriptorType(), 8);
    EXPECT_EQ(classifier.getMajorForest().treeCount(), 16u);
    EXPECT_EQ(classifier.classify(std::vector<unsigned>(64, 7u)), 0);
}

// Scores are votes over strengths; only maps with both are scored.
TEST(ForestClassification, ChoosesTheHighestScoreAndTheLowerIndexOnTies) {
    struct Case {
        const char* name;
        std::vector<std::int32_t> strengths;
        std::vector<unsigned> votes;
        int chosen;
    };
    const std::vector<Case> cases = {
        {"0.1 beats 0.05", {100, 400}, {10, 20}, 0},
        {"0.05 loses to 0.1", {400, 100}, {20, 10}, 1},
        {"equal scores", {100, 200}, {10, 20}, 0},
        {"equal scores behind a lower one", {100, 100, 100}, {1, 7, 7}, 1},
        {"an empty first map loses", {0, 50}, {0, 5}, 1},
        {"an empty later map never wins", {50, 0}, {5, 0}, 0},
        {"strength 0 with votes scores 0", {0, 10}, {7, 1}, 1},
        {"no votes", {10, 20}, {}, 0},
        {"all votes 0", {10, 20}, {0, 0}, 0},
        {"a vote without strength is not scored", {10}, {1, 9}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ForestClassification classifier;
        classifier.build(std::vector<std::vector<unsigned>>(c.strengths.size()), c.strengths);
        EXPECT_EQ(classifier.chooseMap(c.votes), c.chosen);
    }
}

TEST(ForestClassification, AFrameIsClassifiedToTheMapItShows) {
    DescribedMaps scene({60, 40, 80});
    scene.collection.prepareForClassification(false);
    for (int shown = 0; shown < 3; ++shown) {
        SCOPED_TRACE(shown);
        const auto features = test::featuresOf(firstOf(scene.points[static_cast<std::size_t>(shown)], 25));
        EXPECT_EQ(scene.collection.classifyAgainstCollection(features), shown);
    }

    // The bytes of all features are one running sequence: a descriptor split over two feature
    // points is found as a whole.
    std::vector<std::shared_ptr<FeaturePoint>> split;
    for (const MapPoint& point : firstOf(scene.points[1], 25)) {
        const std::vector<unsigned char>& bytes = point->descriptor;
        split.push_back(std::make_shared<FeaturePoint>(30));
        split.back()->descriptor.assign(bytes.begin(), bytes.begin() + 30);
        split.push_back(std::make_shared<FeaturePoint>(2));
        split.back()->descriptor.assign(bytes.begin() + 30, bytes.end());
    }
    split.push_back(nullptr);
    EXPECT_EQ(scene.collection.classifyAgainstCollection(split), 1);
}

TEST(ForestClassification, NothingToVoteWithChoosesMapZero) {
    DescribedMaps scene({30, 30});
    scene.collection.prepareForClassification(false);
    EXPECT_EQ(scene.collection.classifyAgainstCollection({}), 0) << "no features";
    std::vector<std::shared_ptr<FeaturePoint>> tooShort{std::make_shared<FeaturePoint>(31)};
    EXPECT_EQ(scene.collection.classifyAgainstCollection(tooShort), 0) << "no whole descriptor";

    DescribedMaps withoutForest({30, 30});
    const auto features = test::featuresOf(firstOf(withoutForest.points[1], 10));
    EXPECT_EQ(withoutForest.collection.classifyAgainstCollection(features), 0) << "no forest";

    DescribedMaps undescribed({30, 30}, 0);
    undescribed.collection.prepareForClassification(false);
    EXPECT_FALSE(undescribed.collection.getClassification().hasForest());
    EXPECT_EQ(undescribed.collection.classifyAgainstCollection(features), 0) << "a forest without descriptors";
}

TEST(ForestClassification, OneMapNeverBuildsAForest) {
    DescribedMaps scene({30});
    scene.collection.prepareForClassification(true);
    MapCollection copy;
    copy.copyFrom(scene.collection);
    for (const MapCollection* collection : {&scene.collection, &copy}) {
        EXPECT_FALSE(collection->getClassification().hasForest());
        EXPECT_FALSE(collection->getClassification().getUseRandomForest());
        EXPECT_EQ(collection->classifyAgainstCollection(test::featuresOf(scene.points[0])), 0);
    }
}

TEST(ForestClassification, ABuildHoldsOneImageAndStrengthPerMap) {
    DescribedMaps scene({20, 0, 35});
    scene.collection.buildMajorForest();
    scene.collection.buildMajorForest();
    const ForestClassification& classifier = scene.collection.getClassification();
    EXPECT_EQ(classifier.getStrengthMap(), (std::vector<std::int32_t>{20, 0, 35}));
    EXPECT_EQ(classifier.getMajorForest().descriptorsSplit(), (std::vector<unsigned>{20, 20, 55}));
    EXPECT_FALSE(classifier.getUseRandomForest()) << "callers put it in use";

    // The forest is what the maps were at the build: later points are not in it.
    test::fillMap(scene.collection[1], "map1", 10, scene.random);
    EXPECT_EQ(classifier.getMajorForest().descriptorCount(), 55u);
    scene.collection.prepareForClassification(false);
    EXPECT_EQ(classifier.getMajorForest().descriptorCount(), 55u) << "a forest exists: no rebuild";
    scene.collection.prepareForClassification(true);
    EXPECT_EQ(classifier.getStrengthMap(), (std::vector<std::int32_t>{20, 10, 35}));
    EXPECT_TRUE(classifier.getUseRandomForest());
}

// Each map gives its whole descriptors only: two 30-byte points make one 32-byte descriptor and
// a rest that must not shift the next map's descriptor.
TEST(ForestClassification, PartialDescriptorsStayInTheirMap) {
    DescribedMaps scene({2, 1}, 30);
    {
        const MapWriter writer(scene.collection[1]);
        writer.getPoints().front()->descriptor = test::randomBytes(32, scene.random);
    }
    scene.collection.buildMajorForest();
    const RandomForest& forest = scene.collection.getClassification().getMajorForest();
    EXPECT_EQ(forest.descriptorsSplit(), (std::vector<unsigned>{1, 2}));
    EXPECT_EQ(scene.collection.getClassification().getStrengthMap(), (std::vector<std::int32_t>{2, 1}));

    const std::vector<unsigned char>& bytes = scene.collection[1].getPoints().front()->descriptor;
    ASSERT_EQ(forest.descriptorStore().size(), 16u);
    for (std::size_t w = 0; w < 8; ++w) {
        const unsigned expected = static_cast<unsigned>(bytes[4 * w]) << 24 | static_cast<unsigned>(bytes[4 * w + 1]) << 16 |
                                  static_cast<unsigned>(bytes[4 * w + 2]) << 8 | static_cast<unsigned>(bytes[4 * w + 3]);
        EXPECT_EQ(forest.descriptorStore()[8 + w], expected) << "word " << w;
    }
}

TEST(ForestClassification, RecordRoundTripKeepsForestFlagAndStrengths) {
    DescribedMaps scene({12, 20});
    scene.collection.prepareForClassification(false);
    const ForestClassification& stored = scene.collection.getClassification();
    std::map<std::string, Variant> composite;
    SerializerCache cache;
    stored.toCompositeData(composite, cache);
    EXPECT_EQ(composite.size(), 3u);

    ForestClassification read;
    read.fromCompositeData(composite, cache);
    EXPECT_TRUE(composite.empty()) << "every member read is taken";
    EXPECT_TRUE(read.getUseRandomForest());
    EXPECT_EQ(read.getStrengthMap(), (std::vector<std::int32_t>{12, 20}));
    EXPECT_EQ(read.getMajorForest().forestArray(), stored.getMajorForest().forestArray());
}

}  // namespace
}  // namespace keldra
