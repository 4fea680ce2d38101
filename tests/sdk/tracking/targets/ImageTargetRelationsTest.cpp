/*
 * Checks how image-target relations report the distance, rotation and translation between every
 * two tracked targets, to both targets of each pair, and when a change is large enough to be
 * reported again. A Tracked fixture keeps the targets in a list and hooks a Reports recorder onto
 * each target's three handlers. Each tick runs the distance, rotation and translation passes in
 * that order, so the recorded lines come grouped by kind. The relations object keeps its stored
 * values per ordered pair across ticks, which the repeat, lost-and-found and reversed-order tests
 * rely on. Other tests call the rotation comparison and the view-space and real-world distance
 * helpers directly.
 */
#include "sdk/tracking/targets/ImageTargetRelations.h"

#include "tests/sdk/tracking/support/ImageTargetFixtures.h"
#include "tests/sdk/tracking/support/PoseExpectations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <list>
#include <sstream>
#include <string>
#include <vector>

namespace ovrix::sdk::test {
namespace {

using universal_sdk::ImageTargetInternal;
using universal_sdk::ImageTargetRelations;

// What the handlers heard, one line per call: "<kind> <self> <other> <value>".
class Reports {
public:
    // Registers all three handlers on the target, and each call appends one line, so the order of
    // the lines is exactly the order in which the relations code fires the handlers.
    void listenTo(ImageTargetInternal& target) {
        target.setDistanceToTargetChangedHandler([this](int distance, ImageTarget& self, ImageTarget& other) {
            add("distance", self, other, std::to_string(distance));
        });
        target.setRotationToTargetChangedHandler([this](std::array<float, 3> r, ImageTarget& self, ImageTarget& other) {
            add("rotation", self, other, round(r));
        });
        target.setTranslationToTargetChangedHandler(
            [this](std::array<float, 3> t, ImageTarget& self, ImageTarget& other) {
                add("translation", self, other, round(t));
            });
    }

    // Hands back the lines heard since the last take and leaves the recorder empty, so each tick's
    // result holds only that tick's reports.
    std::vector<std::string> take() {
        std::vector<std::string> taken;
        taken.swap(_lines);
        return taken;
    }

private:
    // Each component to two decimals.
    static std::string round(const std::array<float, 3>& v) {
        std::ostringstream text;
        for (std::size_t i = 0; i < 3; ++i) {
            text << (i > 0 ? "," : "");
            // Non-finite components print as nan, so a NaN pose still yields a comparable line.
            // Finite ones go through lround, so a tiny value such as -0.001 becomes lround(-0.1) =
            // 0 and prints as 0 rather than -0 or a long decimal.
            if (std::isfinite(v[i])) {
                text << std::lround(v[i] * 100.0f) / 100.0;
            } else {
                text << "nan";
            }
        }
        return text.str();
    }

    void add(const char* kind, ImageTarget& self, ImageTarget& other, const std::string& value) {
        // Lines read kind, self's name, other's name, then value, so expectations can tell which
        // side of a pair a handler ran for.
        _lines.push_back(std::string(kind) + " " + self.getName() + " " + other.getName() + " " + value);
    }

    std::vector<std::string> _lines;
};

// An image tracker's tracked targets with the tracker's default thresholds, ticked by hand.
struct Tracked {
    // The handlers are set on the list element itself, which std::list keeps in place as more
    // targets are pushed.
    void add(ImageTargetSetup setup) {
        targets.push_back(imageTarget(setup));
        reports.listenTo(targets.back());
    }
    // std::list has no indexing, so this walks index steps from the front; index must be below the
    // number of targets.
    ImageTargetInternal& operator[](std::size_t index) { return *std::next(targets.begin(), static_cast<long>(index)); }
    void moveTo(std::size_t index, const Matrix4& model) { (*this)[index].modelMatrix = model; }
    // Uses the thresholds as they stand at call time, so a test may change a threshold between
    // ticks and the next tick obeys it.
    std::vector<std::string> tick() {
        relations.calculateDistancesBetweenTargets(targets, distanceThreshold);
        relations.calculateRotationBetweenTargets(targets, rotationThreshold);
        relations.calculateTranslationBetweenTargets(targets, translationThreshold);
        return reports.take();
    }

    std::list<ImageTargetInternal> targets;
    ImageTargetRelations relations;
    Reports reports;
    // As the tests exercise them, distance must change by more than 10, rotation by more than 1
    // degree on an axis, and translation by 0.01 or more on an axis.
    unsigned int distanceThreshold = 10;
    float rotationThreshold = 1.0f;
    float translationThreshold = 0.01f;
};

// With the default height of 64, one model unit reads as 64 in distance reports, e.g. B one unit
// from A reports 64.
ImageTargetSetup named(const std::string& name, const Matrix4& model, int height = 64) {
    ImageTargetSetup setup;
    setup.name = name;
    setup.model = model;
    setup.physicalHeight = height;
    return setup;
}

using Lines = std::vector<std::string>;

TEST(ImageTargetRelations, EveryPairIsReportedToBothTargetsInListOrder) {
    Tracked tracked;
    tracked.add(named("A", Matrix4()));
    tracked.add(named("B", translation(1.0f, 0.0f, 0.0f)));
    tracked.add(named("C", translation(0.0f, 0.5f, 0.0f)));
    // Pairs come in list order (A,B), (A,C), (B,C), each reported first to the earlier target and
    // then to the later with the same value; B to C is sqrt(1 + 0.25) * 64 = 71.55, truncated to
    // 71.
    const Lines expected = {
        "distance A B 64", "distance B A 64", "distance A C 32", "distance C A 32", "distance B C 71",
        "distance C B 71",
        "rotation A B 0,0,0", "rotation B A 0,0,0", "rotation A C 0,0,0", "rotation C A 0,0,0",
        "rotation B C 0,0,0", "rotation C B 0,0,0",
        "translation A B 1,0,0", "translation B A 1,0,0", "translation A C 0,0.5,0", "translation C A 0,0.5,0",
        "translation B C -1,0.5,0", "translation C B -1,0.5,0",
    };
    EXPECT_EQ(tracked.tick(), expected);
    EXPECT_TRUE(tracked.tick().empty()) << "nothing moved";
    // Three stored distance entries for three targets, though each pair raised two reports.
    EXPECT_EQ(tracked.relations.distanceEntries.size(), 3u);
}

TEST(ImageTargetRelations, FewerThanTwoTargetsMakeNoPair) {
    Tracked tracked;
    EXPECT_TRUE(tracked.tick().empty());
    tracked.add(named("A", Matrix4()));
    EXPECT_TRUE(tracked.tick().empty());
}

TEST(ImageTargetRelations, ChangesAreReportedPastTheirThresholds) {
    Tracked tracked;
    tracked.add(named("A", Matrix4()));
    tracked.add(named("B", translation(64.5f / 64.0f, 0.0f, 0.0f)));
    tracked.tick();

    // Distance: the truncated change must exceed 10 mm; slow drift adds up.
    tracked.moveTo(1, translation(75.4f / 64.0f, 0.0f, 0.0f));
    // Against the 64.5 stored at the first tick, 75.4 differs by 10.9, which truncates to 10 and
    // does not exceed 10, so no distance line is heard.
    for (const std::string& line : tracked.tick()) {
        EXPECT_EQ(line.rfind("distance", 0), std::string::npos) << line;
    }
    tracked.moveTo(1, translation(76.25f / 64.0f, 0.0f, 0.0f));
    Lines lines = tracked.tick();
    ASSERT_FALSE(lines.empty());
    // 76.25 differs from the stored 64.5 by 11.75, which truncates to 11 and exceeds 10; the
    // reported distance is itself truncated to 76.
    EXPECT_EQ(lines[0], "distance A B 76");

    // Rotation: more than 1 degree on one axis.
    const Matrix4 at = translation(76.25f / 64.0f, 0.0f, 0.0f);
    tracked.moveTo(1, at * Matrix4().rotateZ(40.0f));
    tracked.tick();
    tracked.moveTo(1, at * Matrix4().rotateZ(40.9f));
    // 40.9 is only 0.9 degrees past the 40 reported before, not more than 1.
    EXPECT_TRUE(tracked.tick().empty());
    tracked.moveTo(1, at * Matrix4().rotateZ(41.5f));
    // The reported rotation about z is B's turn negated, and both directions carry the same value.
    EXPECT_EQ(tracked.tick(), (Lines{"rotation A B 0,0,-41.5", "rotation B A 0,0,-41.5"}));

    // Translation: 0.01 or more on one axis.
    const Matrix4 turned = Matrix4().rotateZ(41.5f);
    tracked.moveTo(1, translation(76.25f / 64.0f + 0.009f, 0.0f, 0.0f) * turned);
    // 0.009 along x stays under 0.01, and B's turn is unchanged, so nothing is heard.
    EXPECT_TRUE(tracked.tick().empty());
    tracked.moveTo(1, translation(76.25f / 64.0f + 0.011f, 0.0f, 0.0f) * turned);
    lines = tracked.tick();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("translation A B", 0), 0u) << lines[0];

    // With every threshold 0 an unchanged pair is reported by translation alone.
    tracked.distanceThreshold = 0;
    tracked.rotationThreshold = 0.0f;
    tracked.translationThreshold = 0.0f;
    // Distance and rotation need a change strictly above 0, so unchanged values stay silent, while
    // translation reports at 0 or more and so fires even with nothing moved.
    lines = tracked.tick();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("translation A B", 0), 0u) << lines[0];
}

TEST(ImageTargetRelations, RotationOffsetsCompareInZeroTo360WithoutWrapping) {
    struct Case {
        float stored;
        float current;
        float threshold;
        bool changed;
    };
    const ImageTargetRelations relations;
    // Values are compared plainly inside 0 to 360. 359.5 to 0.5 counts as a 359-degree change,
    // more than 358 but not more than 359. -10 is taken as 350, so it equals the current 350 and
    // is no change even at threshold 0.
    for (const Case& c : {Case{10.0f, 11.0f, 1.0f, false}, Case{10.0f, 11.25f, 1.0f, true},
                          Case{359.5f, 0.5f, 358.0f, true}, Case{359.5f, 0.5f, 359.0f, false},
                          Case{-10.0f, 350.0f, 0.0f, false}}) {
        // Each case is tried on one axis at a time, with the other two components at 0.
        for (std::size_t axis = 0; axis < 3; ++axis) {
            std::array<float, 3> stored{};
            std::array<float, 3> current{};
            stored[axis] = c.stored;
            current[axis] = c.current;
            EXPECT_EQ(relations.compareRotationOffsets(stored, current, c.threshold), c.changed)
                << c.stored << " to " << c.current << " at " << c.threshold << " about axis " << axis;
        }
    }
}

TEST(ImageTargetRelations, AFirstTargetWithoutHeightReportsNoDistanceOnce) {
    // A first target whose height is 0 or negative gives -1 for the distance; as -1 equals the
    // stored -1, moving B later raises no further distance line.
    for (int height : {0, -1}) {
        Tracked tracked;
        tracked.add(named("A", Matrix4(), height));
        tracked.add(named("B", translation(1.0f, 0.0f, 0.0f)));
        const Lines lines = tracked.tick();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0], "distance A B -1") << "height " << height;
        tracked.moveTo(1, translation(3.0f, 0.0f, 0.0f));
        for (const std::string& line : tracked.tick()) {
            EXPECT_EQ(line.rfind("distance", 0), std::string::npos) << line;
        }
    }
}

TEST(ImageTargetRelations, ViewSpaceDistanceInTheFirstTargetsSize) {
    struct Case {
        Size<int> sizeB;
        int heightB;
        float viewSpace;
    };
    // A 300 x 200 at 100 mm stands at (0, 0, 1), B one unit beside it. B's translation is
    // scaled by how many times its width holds its height (whole) against A's: 500 x 200
    // counts twice, 300 x 200 once; a B without height is not scaled.
    for (const Case& c : {Case{{500, 200}, 100, std::sqrt(5.0f)}, Case{{300, 200}, 100, 1.0f},
                          Case{{500, 200}, -1, 1.0f}, Case{{500, 200}, 0, 1.0f}, Case{{500, 0}, 100, 1.0f}}) {
        // A's whole ratio is 300 / 200 = 1 and B's at 500 x 200 is 2, so B's (1, 0, 1) becomes (2,
        // 0, 2), sqrt(4 + 1) from A's (0, 0, 1). With a zero image height or a physical height of
        // 0 or -1, B stays one unit away.
        ImageTargetSetup a = named("A", translation(0.0f, 0.0f, 1.0f), 100);
        a.size = {300, 200};
        ImageTargetSetup b = named("B", translation(1.0f, 0.0f, 1.0f), c.heightB);
        b.size = c.sizeB;
        const ImageTargetRelations relations;
        const float distance = relations.getViewSpaceDistanceBetweenTargets(imageTarget(a), imageTarget(b));
        SCOPED_TRACE(::testing::Message() << c.sizeB.width << " x " << c.sizeB.height << " at " << c.heightB);
        EXPECT_NEAR(distance, c.viewSpace, 1e-5f);
        // The real-world value is the view-space distance times A's physical height of 100,
        // compared after truncation to int.
        EXPECT_EQ(static_cast<int>(relations.getRealWorldDistanceBetweenTargets(imageTarget(a), imageTarget(b))),
                  static_cast<int>(c.viewSpace * 100.0f));
    }
    const ImageTargetRelations relations;
    // Targets taken as identical give 0 even though they stand five units apart.
    EXPECT_EQ(relations.getViewSpaceDistanceBetweenTargets(imageTarget(named("A", Matrix4())),
                                                           imageTarget(named("A", translation(5.0f, 0.0f, 0.0f)))),
              0.0f)
        << "the same name and unique id";
}

TEST(ImageTargetRelations, PairsAreKeptByOrderAndIdentity) {
    Tracked tracked;
    tracked.add(named("A", Matrix4()));
    tracked.add(named("B", translation(1.0f, 0.0f, 0.0f)));
    EXPECT_EQ(tracked.tick().size(), 6u);

    // Lost and tracked again, unchanged: compared with what was reported before.
    ImageTargetInternal b = tracked.targets.back();
    tracked.targets.pop_back();
    // With only A left, no pair exists and no handler fires.
    EXPECT_TRUE(tracked.tick().empty());
    tracked.targets.push_back(b);
    EXPECT_TRUE(tracked.tick().empty());

    // The same targets the other way round are a new ordered pair.
    tracked.targets.reverse();
    const Lines lines = tracked.tick();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "distance B A 64");
    EXPECT_EQ(tracked.relations.distanceEntries.size(), 2u);
}

TEST(ImageTargetRelations, APoseThatIsNotANumberGivesNoDistance) {
    Tracked tracked;
    tracked.add(named("A", Matrix4()));
    // A NaN x makes the distance not a number, which is both reported and stored as -1.
    tracked.add(named("B", translation(std::nanf(""), 0.0f, 0.0f)));
    const Lines lines = tracked.tick();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "distance A B -1");
    EXPECT_EQ(tracked.relations.distanceEntries[0].value, -1.0f);
    EXPECT_TRUE(tracked.tick().empty()) << "-1 again is no change";
}

}  // namespace
}  // namespace ovrix::sdk::test
