// The relocaliser's keyframe voting, cropping and matching against keyframe observations.

#include "engine/config/ConfigurationStore.h"
#include "engine/foundation/RandomStream.h"
#include "engine/slam_init/Localizer.h"
#include "tests/engine/slam_init/support/LocalizerScene.h"
#include "tests/engine/support/ConfigurationSections.h"
#include "tests/engine/support/MapScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace keldra {
namespace {

using test::Descriptor;
using test::Features;

// Each test gets a normal-mode localizer over a freshly reset configuration store and a seeded
// random stream.
class LocalizerMatchingTest : public ::testing::Test {
protected:
    // Declared first: what the test makes takes its seeds from this stream, and what it draws
    // itself comes from it, whatever drew before.
    RandomStream _random{11};
    // Declared after _random, so it is built from a live stream and destroyed before the stream.
    const RandomStream::Binding _binding{_random};

    void SetUp() override { ConfigurationStore::reset(); }
    void TearDown() override { ConfigurationStore::reset(); }

    // Built as part of the fixture, before SetUp resets the store, so tests that load a file call
    // setLowPowerMode(false) before relying on the loaded values.
    Localizer localizer{false};
};

// ---------------------------------------------------------------------------------------------
// Keyframe voting

// Keyframes at distinct poses and six points; each keyframe sees the points listed for it.
struct VotingMap {
    // Points sit at x = 0 to 5 on the z = 5 plane. Keyframe k gets its pose from (0, 0.1(k+1), 0)
    // and (k, 0, 0), so no two keyframes share a pose, and the pose a vote writes out identifies
    // the winning keyframe.
    explicit VotingMap(const std::vector<std::vector<int>>& seen) {
        for (int i = 0; i < 6; ++i) {
            points.push_back(test::pointAt(static_cast<float>(i), 0.0f, 5.0f));
        }
        map.addPoints(points);
        for (std::size_t k = 0; k < seen.size(); ++k) {
            KeyFrame keyFrame;
            keyFrame.setCamFromWorld(TooN::SE3<float>(TooN::makeVector(0.0f, 0.1f * static_cast<float>(k + 1), 0.0f),
                                                      TooN::makeVector(static_cast<float>(k), 0.0f, 0.0f)));
            map.addKeyFrame(keyFrame);
            std::vector<Map::Observation> links;
            for (const int p : seen[k]) {
                // Each observation carries a default Measurement; the voting tests depend only on
                // which keyframe sees which point.
                links.emplace_back(keyFrame, points[static_cast<std::size_t>(p)], Measurement());
            }
            map.addMeasurements(links);
            keyFrames.push_back(keyFrame);
        }
    }

    // Forest matches on the listed points (queryIdx their position in the map's list).
    static std::vector<Match> matchesOn(const std::vector<int>& indices) {
        std::vector<Match> matches;
        for (std::size_t i = 0; i < indices.size(); ++i) {
            // queryIdx names the point and trainIdx is the match's own position; the two float
            // fields are the same for every match, so only queryIdx varies.
            matches.push_back(Match{indices[i], static_cast<int>(i), 1.0f, 0.1f});
        }
        return matches;
    }

    Map map;
    std::vector<MapPoint> points;
    std::vector<KeyFrame> keyFrames;
};

// Compares shared data, so two handles count as the same keyframe only when they refer to one
// underlying object.
bool sameKeyFrame(const KeyFrame& a, const KeyFrame& b) { return a.getSharedData() == b.getSharedData(); }

TEST_F(LocalizerMatchingTest, EqualVotesGoToMoreObservationsThenToTheLaterKeyFrame) {
    {
        SCOPED_TRACE("more observations");
        // Both see points 0 and 1; keyframe 1 also sees point 2, which no match names.
        VotingMap scene({{0, 1}, {0, 1, 2}});
        TooN::SE3<float> pose;
        // createHistogram returns the candidate keyframes with the winner last and writes the
        // winner's pose into pose.
        const std::vector<KeyFrame> list = localizer.createHistogram(VotingMap::matchesOn({0, 1}), pose, scene.map);
        ASSERT_FALSE(list.empty());
        EXPECT_TRUE(sameKeyFrame(list.back(), scene.keyFrames[1]));
        // Comparing ln() checks the whole pose, and every keyframe here has a distinct pose.
        EXPECT_EQ(pose.ln(), scene.keyFrames[1].getCamFromWorld().ln());
    }
    {
        SCOPED_TRACE("a complete tie");
        VotingMap scene({{0, 1}, {0, 1}});
        // In a full tie the winner is the keyframe that orders later under operator<, not simply
        // the one added later, so the expected keyframe is chosen the same way.
        const KeyFrame& later =
            scene.keyFrames[0] < scene.keyFrames[1] ? scene.keyFrames[1] : scene.keyFrames[0];
        TooN::SE3<float> pose;
        const std::vector<KeyFrame> list = localizer.createHistogram(VotingMap::matchesOn({0, 1}), pose, scene.map);
        ASSERT_FALSE(list.empty());
        EXPECT_TRUE(sameKeyFrame(list.back(), later));
        EXPECT_EQ(pose.ln(), later.getCamFromWorld().ln());
    }
    {
        SCOPED_TRACE("more votes beat more observations");
        // Keyframe 0 gets three votes (points 0, 1, 2) against keyframe 1's one (point 0),
        // although keyframe 1 sees four points.
        VotingMap scene({{0, 1, 2}, {0, 3, 4, 5}});
        TooN::SE3<float> pose;
        const std::vector<KeyFrame> list = localizer.createHistogram(VotingMap::matchesOn({0, 1, 2}), pose, scene.map);
        ASSERT_FALSE(list.empty());
        EXPECT_TRUE(sameKeyFrame(list.back(), scene.keyFrames[0]));
    }
}

TEST_F(LocalizerMatchingTest, TheWinnerComesLastAfterItsCovisibleKeyFramesMostSharedFirst) {
    // Keyframe 0 shares three points with keyframe 2 and one with keyframe 1.
    VotingMap scene({{0, 1, 2, 3}, {0, 5}, {1, 2, 3}});
    TooN::SE3<float> pose;
    // Keyframe 0 wins with four votes and comes last. Keyframe 2 shares points 1, 2 and 3 and
    // comes first; keyframe 1 shares only point 0 and comes second.
    const std::vector<KeyFrame> list = localizer.createHistogram(VotingMap::matchesOn({0, 1, 2, 3}), pose, scene.map);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_TRUE(sameKeyFrame(list[0], scene.keyFrames[2]));
    EXPECT_TRUE(sameKeyFrame(list[1], scene.keyFrames[1]));
    EXPECT_TRUE(sameKeyFrame(list[2], scene.keyFrames[0]));

    // NUMBER_OF_COVISIBLE_KFS bounds the neighbours.
    ASSERT_TRUE(test::loadConfigurationText(R"({"Version": 1, "LocalizerConfiguration": {"NUMBER_OF_COVISIBLE_KFS": 1}})"));
    // Makes the localizer take the just-loaded value. With one neighbour allowed, only keyframe 2,
    // the most shared, stays ahead of the winner.
    localizer.setLowPowerMode(false);
    const std::vector<KeyFrame> one = localizer.createHistogram(VotingMap::matchesOn({0, 1, 2, 3}), pose, scene.map);
    ASSERT_EQ(one.size(), 2u);
    EXPECT_TRUE(sameKeyFrame(one[0], scene.keyFrames[2]));
    EXPECT_TRUE(sameKeyFrame(one[1], scene.keyFrames[0]));
}

TEST_F(LocalizerMatchingTest, MatchesOutsideThePointListVoteForNothing) {
    VotingMap scene({{0, 1}, {2, 3, 4}});
    // A distinctive starting pose, so any write to pose would show.
    const TooN::SE3<float> start(TooN::makeVector(0.3f, 0.2f, 0.1f), TooN::makeVector(1.0f, 2.0f, 3.0f));
    {
        SCOPED_TRACE("no vote at all");
        TooN::SE3<float> pose = start;
        // Indices -1, 6 and 600 fall before or past the six points.
        const std::vector<Match> outside{Match{-1, 0, 1.0f, 0.1f}, Match{6, 1, 1.0f, 0.1f}, Match{600, 2, 1.0f, 0.1f}};
        EXPECT_TRUE(localizer.createHistogram(outside, pose, scene.map).empty());
        EXPECT_EQ(pose.ln(), start.ln()) << "no vote leaves the pose";
        EXPECT_EQ(pose.get_translation(), start.get_translation());
        // An empty match list likewise gives an empty list.
        EXPECT_TRUE(localizer.createHistogram({}, pose, scene.map).empty());
    }
    {
        SCOPED_TRACE("among valid votes");
        // Three votes for keyframe 1 would win over keyframe 0's two if they counted.
        std::vector<Match> mixed = VotingMap::matchesOn({0, 1});
        mixed.push_back(Match{6, 2, 1.0f, 0.1f});
        mixed.push_back(Match{7, 3, 1.0f, 0.1f});
        mixed.push_back(Match{-3, 4, 1.0f, 0.1f});
        TooN::SE3<float> pose = start;
        const std::vector<KeyFrame> list = localizer.createHistogram(mixed, pose, scene.map);
        ASSERT_FALSE(list.empty());
        // Keyframe 0 wins on its two valid votes, for points 0 and 1.
        EXPECT_TRUE(sameKeyFrame(list.back(), scene.keyFrames[0]));
    }
}

// ---------------------------------------------------------------------------------------------
// Cropping around forest-matched features (h = 20, frame 640 x 480)

struct CropCase {
    const char* name;
    float matchedX, matchedY;
    float probeX, probeY;
    // Whether the probe feature must be in the list after cropping around the matched feature.
    bool probeKept;
};

TEST_F(LocalizerMatchingTest, CropWindowsRunFromXMinusHToBeforeXPlusHAndStopBeforeTheLastColumnAndRow) {
    // Worked with h = 20. At x = 5 the window spans 5 - 20 = -15 to 5 + 20 - 1 = 24, so it takes
    // in column 0 and leaves out 25. At x = 637 it spans 617 to 638, one short of the last column,
    // 639. At y = 200 it spans rows 180 to 219.
    const CropCase cases[] = {
        {"x = 5: column 0", 5, 100, 0, 100, true},
        {"x = 5: column 24", 5, 100, 24, 100, true},
        {"x = 5: not column 25", 5, 100, 25, 100, false},
        {"x = 5.9 is truncated to 5", 5.9f, 100, 25, 100, false},
        {"x = W - 3: not column W - 24", 637, 100, 616, 100, false},
        {"x = W - 3: column W - 23", 637, 100, 617, 100, true},
        {"x = W - 3: column W - 2", 637, 100, 638, 100, true},
        {"x = W - 3: never column W - 1", 637, 100, 639, 100, false},
        {"y = 200: row 180", 300, 200, 300, 180, true},
        {"y = 200: not row 179", 300, 200, 300, 179, false},
        {"y = 200: row 219", 300, 200, 300, 219, true},
        {"y = 200: not row 220", 300, 200, 300, 220, false},
        {"y = H - 3: row H - 2", 300, 477, 300, 478, true},
        {"y = H - 3: never row H - 1", 300, 477, 300, 479, false},
    };
    // A fixed seed gives the same descriptors, and so the same features, in every run.
    std::mt19937 random(3);
    for (const CropCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto matched = test::featureAt(c.matchedX, c.matchedY, test::randomDescriptor(random));
        const auto probe = test::featureAt(c.probeX, c.probeY, test::randomDescriptor(random));
        // A third feature on the far side of the frame checks that nothing outside the window is
        // taken.
        const auto far = test::featureAt(c.matchedX < 320 ? 600.0f : 20.0f, 20.0f, test::randomDescriptor(random));
        const KeyFrame frame = test::frameWith({matched, probe, far});
        // The search's list holds the matched feature only: the crop takes from all of the frame's.
        Features points{matched};
        // trainIdx 0 picks the frame's first feature, the matched one, as the window's centre.
        localizer.cropPointsInCurrentFrame(frame, {Match{0, 0, 1.0f, 0.1f}}, points);
        const bool probeKept = std::find(points.begin(), points.end(), probe) != points.end();
        EXPECT_EQ(probeKept, c.probeKept);
        EXPECT_EQ(std::find(points.begin(), points.end(), far), points.end());
    }
}

TEST_F(LocalizerMatchingTest, AFeatureOnTheLastColumnDoesNotSurviveItsOwnWindow) {
    std::mt19937 random(4);
    // At x = 639 the feature's own window runs from 619 to 638, so the feature falls outside it,
    // while 630 lies inside.
    const auto edge = test::featureAt(639.0f, 100.0f, test::randomDescriptor(random));
    const auto inside = test::featureAt(630.0f, 100.0f, test::randomDescriptor(random));
    const KeyFrame frame = test::frameWith({edge, inside});
    Features points{edge, inside};
    localizer.cropPointsInCurrentFrame(frame, {Match{0, 0, 1.0f, 0.1f}}, points);
    // The crop replaces the list rather than adding to it: edge, though already in the list, is
    // dropped.
    EXPECT_EQ(points, Features{inside});

    // Matches naming no feature set no window; a frame without an image keeps nothing.
    Features again{edge, inside};
    // trainIdx 2 is past the frame's two features and -1 is before them, so no window is set and
    // the list ends empty.
    localizer.cropPointsInCurrentFrame(frame, {Match{0, 2, 1.0f, 0.1f}, Match{0, -1, 1.0f, 0.1f}}, again);
    EXPECT_TRUE(again.empty());
    KeyFrame blind;
    blind->featurePoints = {inside};
    Features none{inside};
    localizer.cropPointsInCurrentFrame(blind, {Match{0, 0, 1.0f, 0.1f}}, none);
    EXPECT_TRUE(none.empty());
}

TEST_F(LocalizerMatchingTest, TheWindowSizeIsTheConfiguredHalfSide) {
    ASSERT_TRUE(test::loadConfigurationText(R"({"Version": 1, "LocalizerConfiguration": {"HALF_WINDOW_SIZE_CROP": 5}})"));
    localizer.setLowPowerMode(false);
    std::mt19937 random(5);
    const auto matched = test::featureAt(100.0f, 100.0f, test::randomDescriptor(random));
    // With h = 5 around (100, 100), the window spans 95 to 104, so x 104 and y 96 are inside,
    // while x 105 is one past the end.
    const auto near = test::featureAt(104.0f, 96.0f, test::randomDescriptor(random));
    const auto outside = test::featureAt(105.0f, 100.0f, test::randomDescriptor(random));
    const KeyFrame frame = test::frameWith({matched, near, outside});
    Features points{matched};
    localizer.cropPointsInCurrentFrame(frame, {Match{0, 0, 1.0f, 0.1f}}, points);
    // Two features are kept: matched and near.
    EXPECT_EQ(points.size(), 2u);
    EXPECT_EQ(std::find(points.begin(), points.end(), outside), points.end());
}

// ---------------------------------------------------------------------------------------------
// Matching against keyframe observations

// One keyframe per list of observations; an observation names its point, level, descriptor and
// orientation. Points hold random 32-byte descriptors and `pointOrientation`.
struct ObservationMap {
    struct Seen {
        int point;
        int level;
        Descriptor descriptor;
        float orientation;
    };

    // Point descriptors come from the seeded generator, so one seed always gives the same map.
    // Each view becomes one keyframe, linked to its points by measurements carrying the given
    // level, descriptor and orientation.
    ObservationMap(int pointCount, const std::vector<std::vector<Seen>>& keyFrameViews, unsigned seed) : random(seed) {
        for (int i = 0; i < pointCount; ++i) {
            MapPoint point;
            point->descriptor = test::randomDescriptor(random);
            points.push_back(point);
        }
        map.addPoints(points);
        for (const std::vector<Seen>& view : keyFrameViews) {
            KeyFrame keyFrame;
            map.addKeyFrame(keyFrame);
            std::vector<Map::Observation> links;
            for (const Seen& seen : view) {
                Measurement observation;
                observation.level = seen.level;
                observation.desc = seen.descriptor;
                observation.orientation = seen.orientation;
                links.emplace_back(keyFrame, points[static_cast<std::size_t>(seen.point)], observation);
            }
            map.addMeasurements(links);
            keyFrames.push_back(keyFrame);
        }
    }

    // The position in `points` of the map point a match's row belongs to.
    int pointOf(const std::vector<MapPoint>& rows, const Match& match) const {
        // at throws for a queryIdx outside rows, so a bad index fails the test instead of reading
        // past the end.
        const auto& row = rows.at(static_cast<std::size_t>(match.queryIdx));
        // Rows are matched to the scene's points by shared data; a row belonging to none of them
        // gives -1.
        for (std::size_t i = 0; i < points.size(); ++i) {
            if (points[i].getSharedData() == row.getSharedData()) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    std::mt19937 random;
    Map map;
    std::vector<MapPoint> points;
    std::vector<KeyFrame> keyFrames;
};

TEST_F(LocalizerMatchingTest, OnlyObservationsOfLevelsZeroToTwoWithTheMapsDescriptorLengthBecomeRows) {
    std::mt19937 random(21);
    std::vector<Descriptor> seen;
    for (int i = 0; i < 6; ++i) {
        seen.push_back(test::randomDescriptor(random));
    }
    // Point 4 is seen at level 3, point 5 at level -1; point 2's observation holds 16 bytes.
    ObservationMap scene(6,
                         {{{0, 0, seen[0], 0}, {1, 1, seen[1], 0}, {2, 2, Descriptor(16, 7), 0}, {3, 2, seen[3], 0},
                           {4, 3, seen[4], 0}, {5, -1, seen[5], 0}}},
                         22);
    // Feature i carries exactly the descriptor point i is seen with, so each kept row meets its
    // own feature at distance 0.
    Features features;
    for (int i = 0; i < 6; ++i) {
        features.push_back(test::featureAt(10.0f * static_cast<float>(i), 5.0f, seen[static_cast<std::size_t>(i)]));
    }
    std::vector<MapPoint> rows{scene.points[5]};  // an entry before the call stays first
    const std::vector<Match> matches = localizer.calculateMatchesWithHistogram(scene.keyFrames, features, rows, scene.map);
    // The rows are the pre-existing point 5 plus points 0, 1 and 3. Point 2's 16-byte descriptor,
    // point 4's level 3 and point 5's level -1 add no row.
    ASSERT_EQ(rows.size(), 4u);
    ASSERT_EQ(matches.size(), 3u);
    for (const Match& match : matches) {
        const int point = scene.pointOf(rows, match);
        EXPECT_TRUE(point == 0 || point == 1 || point == 3) << point;
        // Row 0 is the entry placed before the call, so every match points at row 1 or later.
        EXPECT_GE(match.queryIdx, 1);
        EXPECT_EQ(match.trainIdx, point) << "each row meets its own point's feature";
        EXPECT_EQ(match.distance, 0.0f);
    }
}

TEST_F(LocalizerMatchingTest, OrientationsComeFromObservationsFromVersion80AndFromThePointsBefore) {
    // Feature i turned by 10 i degrees. Observations 0 to 5 differ from their features by 30
    // degrees, 6 to 9 by 200; every point's own orientation differs by 100.
    std::mt19937 random(31);
    std::vector<Descriptor> seen;
    std::vector<ObservationMap::Seen> view;
    Features features;
    for (int i = 0; i < 10; ++i) {
        seen.push_back(test::randomDescriptor(random));
        const float angle = 10.0f * static_cast<float>(i);
        view.push_back({i, 0, seen.back(), angle + (i < 6 ? 30.0f : 200.0f)});
        features.push_back(test::featureAt(30.0f * static_cast<float>(i), 5.0f, seen.back(), 0, angle));
    }
    struct Case {
        std::int32_t version;
        std::size_t kept;
    };
    // From version 80 on, the observations' orientations count: six differ by 30 degrees and four
    // by 200, so the six stay. At version 79 every point's own orientation differs by the same
    // 100, so all ten agree and stay.
    for (const Case& c : {Case{80, 6}, Case{81, 6}, Case{79, 10}}) {
        SCOPED_TRACE(c.version);
        // Rebuilt per case, so each version starts from an unchanged map.
        ObservationMap scene(10, {view}, 32);
        for (int i = 0; i < 10; ++i) {
            // Every point gets angle + 100, one shared offset from its feature.
            scene.points[static_cast<std::size_t>(i)]->orientation = 10.0f * static_cast<float>(i) + 100.0f;
        }
        scene.map.setMapVersion(c.version);
        std::vector<MapPoint> rows;
        const std::vector<Match> matches =
            localizer.calculateMatchesWithHistogram(scene.keyFrames, features, rows, scene.map);
        EXPECT_EQ(matches.size(), c.kept);
        for (const Match& match : matches) {
            EXPECT_TRUE(c.kept == 10 || scene.pointOf(rows, match) < 6);
        }
    }
}

TEST_F(LocalizerMatchingTest, OrientationsThatAreAllZeroSkipTheFilter) {
    std::mt19937 random(41);
    std::vector<ObservationMap::Seen> view;
    Features features;
    for (int i = 0; i < 10; ++i) {
        const Descriptor descriptor = test::randomDescriptor(random);
        view.push_back({i, 0, descriptor, 0.0f});
        // Features turned every way: a filter would keep about one window's worth.
        features.push_back(test::featureAt(30.0f * static_cast<float>(i), 5.0f, descriptor, 0, 37.0 * i));
    }
    // Every observation's orientation is 0, which is what lets all ten matches through despite the
    // features' spread of 37 degrees each.
    ObservationMap scene(10, {view}, 42);
    std::vector<MapPoint> rows;
    EXPECT_EQ(localizer.calculateMatchesWithHistogram(scene.keyFrames, features, rows, scene.map).size(), 10u);
}

TEST_F(LocalizerMatchingTest, OfMatchesOfOneFeatureTheNearestStaysAndOfEqualOnesTheLater) {
    struct Case {
        std::vector<int> distances;  // of rows 0, 1, ... (one keyframe each, in candidate order)
        int kept;
    };
    // In {4, 1, 1}, rows 1 and 2 tie at one bit and row 2, the later, stays. In {1, 4, 2}, row 0
    // is nearest outright. In {6, 6, 6}, row 2, the last of three equal rows, stays.
    const Case cases[] = {{{2, 5}, 0}, {{5, 2}, 1}, {{3, 3}, 1}, {{4, 1, 1}, 2}, {{1, 4, 2}, 0}, {{6, 6, 6}, 2}};
    std::mt19937 random(51);
    const Descriptor base = test::randomDescriptor(random);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.distances));
        std::vector<std::vector<ObservationMap::Seen>> views;
        for (std::size_t r = 0; r < c.distances.size(); ++r) {
            // One keyframe per row, each seeing its point with base changed by c.distances[r]
            // flipped bits, so feature 0 lies that many bits from row r, as the distance check
            // below expects.
            views.push_back({{static_cast<int>(r), 0, test::withBitsFlipped(base, 0, c.distances[r]), 0.0f}});
        }
        ObservationMap scene(static_cast<int>(c.distances.size()), views, 52);
        // The second feature has an unrelated descriptor; the one surviving match is the first
        // feature's.
        const Features features{test::featureAt(50.0f, 50.0f, base), test::featureAt(90.0f, 50.0f, test::randomDescriptor(random))};
        std::vector<MapPoint> rows;
        const std::vector<Match> matches = localizer.calculateMatchesWithHistogram(scene.keyFrames, features, rows, scene.map);
        ASSERT_EQ(matches.size(), 1u);
        // No entry precedes the call and rows follow candidate order, so queryIdx equals the row's
        // case index.
        EXPECT_EQ(matches[0].queryIdx, c.kept);
        EXPECT_EQ(scene.pointOf(rows, matches[0]), c.kept);
        EXPECT_EQ(matches[0].distance, static_cast<float>(c.distances[static_cast<std::size_t>(c.kept)]));
    }
}

TEST_F(LocalizerMatchingTest, From25MatchesOnlyThoseBelowTheSmallerOfMedianAndMeanRatioStay) {
    // Row i's nearest feature lies d_i bits away and its second 40 bits away: ratio d_i / 40.
    struct Case {
        const char* name;
        std::vector<int> distances;
        std::vector<int> kept;
    };
    std::vector<int> skewed;  // median 20, mean 13.64: 15 lies between them
    for (int d = 1; d <= 11; ++d) {
        skewed.push_back(d);
    }
    skewed.push_back(15);
    std::vector<int> twentyFive = skewed;
    // Twenty-five distances: the 13th in sorted order is 20, the median, and the sum 66 + 15 + 260
    // = 341 gives a mean of 13.64, so distances 1 to 11 stay and 15 and the twenties go.
    twentyFive.insert(twentyFive.end(), 13, 20);
    std::vector<int> twentyFour = skewed;
    twentyFour.insert(twentyFour.end(), 12, 20);
    // Here the median ratio is 0: the thirteen zero-distance matches stay and the twelve at 10 go.
    std::vector<int> exact(13, 0);  // median 0: nothing lies below it
    exact.insert(exact.end(), 12, 10);
    // With 24 matches every match stays, so 25 is the smallest count shown to filter.
    const Case cases[] = {
        {"25 matches", twentyFive, std::vector<int>(skewed.begin(), skewed.begin() + 11)},
        {"24 matches", twentyFour, twentyFour},
        {"exact matches stay", exact, std::vector<int>(13, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reseeded per case, so each case draws its descriptors from the same sequence.
        std::mt19937 random(61);
        std::vector<ObservationMap::Seen> view;
        Features features;
        for (std::size_t i = 0; i < c.distances.size(); ++i) {
            const Descriptor base = test::randomDescriptor(random);
            view.push_back({static_cast<int>(i), 0, base, 0.0f});
            const float x = 20.0f * static_cast<float>(i);
            features.push_back(test::featureAt(x, 10.0f, test::withBitsFlipped(base, 0, c.distances[i])));
            // Flips start at bit 128, away from the first feature's flips at bit 0, so this
            // feature stays 40 bits from the row and becomes its second-nearest.
            features.push_back(test::featureAt(x, 30.0f, test::withBitsFlipped(base, 128, 40)));
        }
        ObservationMap scene(static_cast<int>(c.distances.size()), {view}, 62);
        std::vector<MapPoint> rows;
        const std::vector<Match> matches = localizer.calculateMatchesWithHistogram(scene.keyFrames, features, rows, scene.map);
        std::vector<int> kept;
        for (const Match& match : matches) {
            // Distances are whole bit counts, so the cast back to int is exact and the kept sets
            // can be compared by distance.
            kept.push_back(static_cast<int>(match.distance));
            EXPECT_FLOAT_EQ(match.ratio, match.distance / 40.0f);
        }
        std::sort(kept.begin(), kept.end());
        std::vector<int> expected = c.kept;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(kept, expected);
    }
}

TEST_F(LocalizerMatchingTest, AMapWithoutPointsOrDescriptorsGivesNoMatches) {
    std::mt19937 random(71);
    const Descriptor descriptor = test::randomDescriptor(random);
    const Features features{test::featureAt(1.0f, 1.0f, descriptor)};
    {
        SCOPED_TRACE("no points");
        // A map holding a keyframe but no points at all.
        Map map;
        KeyFrame keyFrame;
        map.addKeyFrame(keyFrame);
        std::vector<MapPoint> rows;
        EXPECT_TRUE(localizer.calculateMatchesWithHistogram({keyFrame}, features, rows, map).empty());
    }
    {
        SCOPED_TRACE("an empty first descriptor");
        ObservationMap scene(2, {{{1, 0, descriptor, 0.0f}}}, 72);
        // With point 0's descriptor cleared, no row is made, even though point 1's observation
        // matches the feature exactly.
        scene.points[0]->descriptor.clear();
        std::vector<MapPoint> rows;
        EXPECT_TRUE(localizer.calculateMatchesWithHistogram(scene.keyFrames, features, rows, scene.map).empty());
        EXPECT_TRUE(rows.empty());
    }
    {
        SCOPED_TRACE("a candidate the map does not hold");
        ObservationMap scene(2, {{{1, 0, descriptor, 0.0f}}}, 73);
        std::vector<MapPoint> rows;
        // The only candidate is a fresh KeyFrame never added to scene.map, so nothing matches,
        // though the map's own keyframe sees a matching point.
        EXPECT_TRUE(localizer.calculateMatchesWithHistogram({KeyFrame()}, features, rows, scene.map).empty());
    }
}

}  // namespace
}  // namespace keldra
