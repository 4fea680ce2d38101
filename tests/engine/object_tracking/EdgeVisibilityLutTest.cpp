#include "engine/object_tracking/EdgeVisibilityLut.h"

#include "engine/serialization/CompositeMembers.h"
#include "engine/serialization/GeometryConverters.h"
#include "engine/serialization/SerializerCache.h"
#include "engine/serialization/Variant.h"
#include "tests/engine/support/BinaryRoundTrip.h"
#include "tests/support/AllocationCounter.h"

#include <TooN/so3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

namespace keldra {
namespace {

using SE3f = TooN::SE3<float>;
using StoredEntries = std::vector<std::pair<SE3f, std::vector<int>>>;

SE3f lutPose(float wx, float wy, float wz, float tx, float ty, float tz) {
    return SE3f(TooN::SO3<float>::exp(TooN::makeVector(wx, wy, wz)), TooN::makeVector(tx, ty, tz));
}

// A table as a record brings it.
EdgeVisibilityLut tableOf(const StoredEntries& entries) {
    SerializerCache cache;
    std::map<std::string, Variant> composite;
    putMember(composite, "lutSerializable", entries, cache);
    EdgeVisibilityLut lut;
    lut.fromCompositeData(composite, cache);
    return lut;
}

std::vector<bool> answer(const EdgeVisibilityLut& lut, const SE3f& query) {
    std::vector<bool> visible{true, true, true, true, true};
    lut.predictVisibility(query, visible);
    return visible;
}

const std::vector<bool> kFirst{true, false, true};
const std::vector<bool> kSecond{false, true, true};

// Two cameras on the z axis, 2 and 4 from the origin: a query between them goes to the one
// whose centre is nearer relative to its distance (at 2.2: e^-0.1 against e^-0.45; at 3.5:
// e^-0.75 against e^-0.125).
TEST(EdgeVisibilityLut, AnswersWithTheMostAlikeCamera) {
    const EdgeVisibilityLut lut = tableOf({{lutPose(0, 0, 0, 0, 0, 2), {1, 0, 1}}, {lutPose(0, 0, 0, 0, 0, 4), {0, 1, 1}}});
    ASSERT_EQ(lut.table().size(), 2u);
    EXPECT_EQ(answer(lut, lutPose(0, 0, 0, 0, 0, 2)), kFirst);
    EXPECT_EQ(answer(lut, lutPose(0, 0, 0, 0, 0, 4)), kSecond);
    EXPECT_EQ(answer(lut, lutPose(0, 0, 0, 0, 0, 2.2f)), kFirst);
    EXPECT_EQ(answer(lut, lutPose(0, 0, 0, 0, 0, 3.5f)), kSecond);

    // One entry answers every query with a defined score, a camera looking the other way too.
    const EdgeVisibilityLut single = tableOf({{lutPose(0, 0, 0, 0, 0, 2), {1, 0, 1}}});
    EXPECT_EQ(answer(single, lutPose(static_cast<float>(M_PI), 0, 0, 0, 0, 5)), kFirst);
    EXPECT_TRUE(answer(EdgeVisibilityLut(), SE3f()).empty());
}

TEST(EdgeVisibilityLut, KeysOfEqualLogarithmNormAreOne) {
    const EdgeVisibilityLut lut = tableOf({{lutPose(0, 0, 0, 0, 0, 2), {1, 0, 1}}, {lutPose(0, 0, 0, 0, 2, 0), {0, 1, 1}}});
    ASSERT_EQ(lut.table().size(), 1u);
    EXPECT_EQ(lut.table().begin()->first.get_translation()[2], 2.0f);
    EXPECT_EQ(answer(lut, lutPose(0, 2, 0, 0, 2, 0)), kFirst);
}

// Keys at the model origin give no defined score and never win; only when nothing wins does
// the identity key answer. Keys whose logarithm is not a number are never kept.
TEST(EdgeVisibilityLut, UndefinedScoresNeverWin) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Without the rule, the origin key would score 1 / e^inf = 0 and beat the reversed camera.
    const EdgeVisibilityLut origin =
        tableOf({{lutPose(0, 0, 0.5f, 0, 0, 0), {1, 0, 1}}, {lutPose(static_cast<float>(M_PI), 0, 0, 0, 0, 3), {0, 1, 1}}});
    ASSERT_EQ(origin.table().size(), 2u);
    EXPECT_EQ(answer(origin, lutPose(0, 0, 0, 0, 0, 1)), kSecond);

    const EdgeVisibilityLut identity = tableOf({{SE3f(), {1, 0, 1}}, {lutPose(0, 0, 0.5f, 0, 0, 0), {0, 1, 1}}});
    EXPECT_EQ(answer(identity, lutPose(0, 0, 0, 0, 0, 1)), kFirst);
    const EdgeVisibilityLut noIdentity = tableOf({{lutPose(0, 0, 0.5f, 0, 0, 0), {0, 1, 1}}});
    EXPECT_TRUE(answer(noIdentity, lutPose(0, 0, 0, 0, 0, 1)).empty());

    const EdgeVisibilityLut withNan =
        tableOf({{lutPose(0, 0, 0, nan, 0, 1), {0, 0, 0}}, {lutPose(0, 0, 0, 0, 0, 2), {1, 0, 1}}});
    ASSERT_EQ(withNan.table().size(), 1u);
    EXPECT_EQ(answer(withNan, lutPose(0, 0, 0, 0, 0, 1)), kFirst);
    EdgeVisibilityLut scaledAway = tableOf({{lutPose(0, 0, 0, 0, 0, 2), {1, 0, 1}}});
    scaledAway.applyGlobalScale(std::nan(""));
    EXPECT_TRUE(scaledAway.table().empty());
}

// After the model moves or is scaled, the same cameras expressed in it get the same answers:
// exactly for a stored camera (its own flags), and for any camera when the model turns about its
// origin or is scaled, which keep each camera's distance from the origin in proportion. (A
// translation of the model changes those distances, by which the displacement is measured.)
TEST(EdgeVisibilityLut, MovesAndScalesWithTheModel) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> angle(-0.6f, 0.6f);
    std::uniform_real_distribution<float> offset(-1.0f, 1.0f);
    StoredEntries entries;
    for (int i = 0; i < 30; ++i) {
        // Each entry's flags spell its number.
        std::vector<int> flags;
        for (int bit = 0; bit < 5; ++bit) {
            flags.push_back((i >> bit) & 1);
        }
        const float d[6] = {angle(random), angle(random), angle(random), offset(random), offset(random), offset(random)};
        entries.push_back({lutPose(d[0], d[1], d[2], d[3], d[4], 3 + d[5]), flags});
    }
    std::vector<SE3f> queries;
    for (int i = 0; i < 40; ++i) {
        const float d[6] = {angle(random), angle(random), angle(random), offset(random), offset(random), offset(random)};
        queries.push_back(lutPose(d[0], d[1], d[2], d[3], d[4], 3 + d[5]));
    }

    EdgeVisibilityLut turned = tableOf(entries);
    std::vector<std::vector<bool>> before;
    for (const SE3f& query : queries) {
        before.push_back(answer(turned, query));
    }
    const SE3f turn = lutPose(0.4f, -0.7f, 0.2f, 0, 0, 0);
    turned.applyGlobalTransformation(turn);
    turned.applyGlobalScale(2.0);
    for (std::size_t i = 0; i < queries.size(); ++i) {
        const SE3f query = queries[i] * turn.inverse();
        EXPECT_EQ(answer(turned, SE3f(query.get_rotation(), query.get_translation() * 2.0f)), before[i]) << i;
    }

    EdgeVisibilityLut moved = tableOf(entries);
    const SE3f move = lutPose(0.4f, -0.7f, 0.2f, 0.5f, 1.5f, -2.0f);
    moved.applyGlobalTransformation(move);
    ASSERT_EQ(moved.table().size(), entries.size());
    for (const auto& [key, flags] : entries) {
        std::vector<bool> expected(flags.begin(), flags.end());
        EXPECT_EQ(answer(moved, key * move.inverse()), expected);
    }
}

TEST(EdgeVisibilityLut, RecordRoundTrip) {
    const EdgeVisibilityLut written = tableOf({{lutPose(0, 0, 0, 0, 0, 2), {1, 0, 7}}, {lutPose(0.3f, 0, 0, 0, 1, 4), {0}}});
    EXPECT_EQ(written.table().begin()->second, kFirst);

    SerializerCache cache;
    std::map<std::string, Variant> composite;
    written.toCompositeData(composite, cache);
    ASSERT_EQ(composite.size(), 1u);
    const std::vector<Variant>& stored = composite.at("lutSerializable").asArray();
    ASSERT_EQ(stored.size(), 2u);
    const std::vector<Variant>& flags = stored[0].asArray().at(1).asArray();
    ASSERT_EQ(flags.size(), 3u);
    EXPECT_EQ(flags[0].as<int>(), 1);
    EXPECT_EQ(flags[1].as<int>(), 0);
    EXPECT_EQ(flags[2].as<int>(), 1);
    ASSERT_NE(composite.at("lutSerializable").baseTemplate(), nullptr);

    EdgeVisibilityLut read;
    ASSERT_TRUE(test::throughBinaryStream(written, read));
    ASSERT_EQ(read.table().size(), 2u);
    auto w = written.table().begin();
    for (auto r = read.table().begin(); r != read.table().end(); ++r, ++w) {
        EXPECT_EQ(r->second, w->second);
        EXPECT_LT(TooN::norm((r->first * w->first.inverse()).ln()), 1e-6f);
    }

    // A pose without its rotation ends the reading with the pose form's exception.
    std::map<std::string, Variant> broken;
    putMember(broken, "lutSerializable", StoredEntries{{SE3f(), {1}}}, cache);
    broken.at("lutSerializable").asArray()[0].asArray()[0].asComposite().erase("rotation");
    EdgeVisibilityLut refused;
    EXPECT_THROW(refused.fromCompositeData(broken, cache), std::out_of_range);
}

TEST(EdgeVisibilityLut, WarmPredictionsAllocateNothing) {
    std::mt19937 random(8);
    std::uniform_real_distribution<float> angle(-1.0f, 1.0f);
    StoredEntries entries;
    for (int i = 0; i < 500; ++i) {
        const float d[6] = {angle(random), angle(random), angle(random), angle(random), angle(random), angle(random)};
        entries.push_back({lutPose(d[0], d[1], d[2], d[3], d[4], 4 + d[5]), std::vector<int>(200, i % 2)});
    }
    const EdgeVisibilityLut lut = tableOf(entries);
    std::vector<bool> visible;
    const SE3f query = lutPose(0.1f, 0.2f, 0.3f, 0.1f, 0.0f, 4.0f);
    lut.predictVisibility(query, visible);
    ovrix::test::AllocationCounter allocations;
    lut.predictVisibility(query, visible);
    EXPECT_EQ(allocations.count(), 0);
    EXPECT_EQ(visible.size(), 200u);
}

}  // namespace
}  // namespace keldra
