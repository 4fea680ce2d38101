/*
 * Tests for the selector that picks which tracked map points to follow in a frame. The tests cover
 * grid sizing, map reuse, per-point tracking statistics, quota and ranking rules, non-maximum
 * suppression, the coarse and fine split, view-angle rejection, bounding box and mask building,
 * overlap removal, behaviour with no camera and allocation-free repeat selection. SelectorScene
 * builds a map, a manager bound to it and a selector, and gives the selector a camera before any
 * selection call. Points are placed so that they project to chosen pixels under the identity pose
 * at depth 4, which lets each expectation be worked out in pixels. MaskScale changes a global
 * configuration value and restores the defaults when it goes out of scope.
 */
#include "engine/slam_tracking/SDTrackingPointSelector.h"

#include "engine/config/CVConfig.h"
#include "engine/image_tracking/SharedTrackingData.h"
#include "engine/map/Map.h"
#include "engine/slam_tracking/SDTrackingPointManager.h"
#include "tests/engine/slam_tracking/support/SlamPointScene.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace keldra {
namespace {

using Selector = SDTrackingPointSelector;
using test::pinholeCamera;
using test::pointAtPixel;
using Box = ovrix::sdk::Rectangle<int>;
using Spread = ovrix::sdk::Rectangle<float>;

// A selector over an empty map, its camera set, and points placed at pixels of the identity
// pose at depth 4, projected.
struct SelectorScene {
    // The defaults are a 640 x 480 image with focal length 500 and factor 1, which gives the
    // 40-pixel grid cells and 16-pixel suppression radius the tests rely on.
    explicit SelectorScene(int width = 640, int height = 480, float f = 500.0f, float factor = 1.0f)
        : manager(map), selector(manager, true) {
        // The grid, overlap and non-max maps are sized here from the image size, so every
        // selection call in the tests comes after this.
        selector.setCameraModel(pinholeCamera(width, height, f), factor);
    }

    std::shared_ptr<SDTrackingPoint> at(float u, float v, int level = 0) {
        // pointAtPixel returns a world point that the camera sees at (u, v) at depth 4 under pose,
        // so pixel positions in the tests can be chosen directly.
        auto point = tracked.add(pointAtPixel(selector.camera, pose, u, v, 4.0f), level);
        // Projection fills pixProjected, which the selection, suppression and mask code read; a
        // point that is not projected has no image position.
        point->projectPoint(pose, selector.camera);
        return point;
    }

    // Members are built in declaration order, so the map exists before the manager takes it and
    // the manager exists before the selector takes it.
    Map map;
    SDTrackingPointManager manager;
    Selector selector;
    test::TrackedPoints tracked;
    // A default-constructed SE3 is the identity pose.
    TooN::SE3<float> pose;
};

// Sets the mask scale exponent for the test's scope.
class MaskScale {
public:
    // The destructor resets every CVConfig default, not only this exponent, so later tests see the
    // stock configuration.
    explicit MaskScale(unsigned exponent) { ConfigurationStore::Defaults<CVConfig>::MASKING_SCALE_EXP.set(exponent); }
    ~MaskScale() { ConfigurationStore::Defaults<CVConfig>::reset(); }
};

// The longer image side is split into 16 cells and the shorter side uses the same cell size: 640 /
// 16 = 40 gives 480 / 40 = 12 rows, and 1280 / 16 = 80 gives 720 / 80 = 9 rows.
TEST(SDTrackingPointSelector, TheGridFollowsTheImageShape) {
    struct Case {
        int width;
        int height;
        int columns;
        int rows;
        float cell;
    };
    for (const Case c : {Case{640, 480, 16, 12, 40.0f}, Case{480, 640, 12, 16, 40.0f}, Case{1280, 720, 16, 9, 80.0f}}) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        SelectorScene scene(c.width, c.height);
        EXPECT_EQ(scene.selector.gridColumns, c.columns);
        EXPECT_EQ(scene.selector.gridRows, c.rows);
        EXPECT_EQ(scene.selector.cellWidth, c.cell);
        EXPECT_EQ(scene.selector.cellHeight, c.cell);
        EXPECT_EQ(scene.selector.overlapMap.width, c.width);
        EXPECT_EQ(scene.selector.overlapMap.height, c.height);
        // Each per-level distribution map holds one counter per grid cell, while the overlap and
        // non-max maps hold one entry per pixel.
        for (const Layer<int>& cells : scene.selector.distributionMaps) {
            EXPECT_EQ(cells.width, c.columns);
            EXPECT_EQ(cells.height, c.rows);
        }
        for (const Layer<unsigned char>& nonMax : scene.selector.nonMaxMaps) {
            EXPECT_EQ(nonMax.width, c.width);
            EXPECT_EQ(nonMax.height, c.height);
        }
    }
}

TEST(SDTrackingPointSelector, TheSameSizeKeepsTheMapsAndANewOneRebuildsThem) {
    SelectorScene scene;
    Selector::PointList points{scene.at(100.0f, 100.0f)};
    // Each overlap pass advances the stamp, here from 0 to 1.
    scene.selector.dumpOverlappingPoints(points);
    EXPECT_EQ(scene.selector.overlapStamp, 1);
    const int* overlap = scene.selector.overlapMap.data;
    const int* cells = scene.selector.distributionMaps[0].data;
    // A new focal length with the same image size keeps the buffers and the stamp, which the
    // unchanged data pointers show.
    scene.selector.setCameraModel(pinholeCamera(640, 480, 600.0f), 1.0f);
    scene.selector.createDistributionAndNonMaxMaps(0, 480);
    EXPECT_EQ(scene.selector.overlapMap.data, overlap);
    EXPECT_EQ(scene.selector.distributionMaps[0].data, cells);
    EXPECT_EQ(scene.selector.overlapStamp, 1);

    // A new width rebuilds the maps and resets the stamp. The cell is 800 / 16 = 50, and 480 / 50
    // = 9.6 is rounded up to 10 rows.
    scene.selector.setCameraModel(pinholeCamera(800, 480), 1.0f);
    EXPECT_NE(scene.selector.overlapMap.data, overlap);
    EXPECT_EQ(scene.selector.overlapMap.width, 800);
    EXPECT_EQ(scene.selector.overlapStamp, 0);
    EXPECT_EQ(scene.selector.gridRows, 10);
}

// The score is the count divided by 40 and clamped to [-1, 1]. For example, three misses give -3 /
// 40 = -0.075, and 41 inliers still give 1.0. A miss after inliers restarts the count at -1, and
// an inlier after misses restarts it at 1 and clears the regression count.
TEST(SDTrackingPointSelector, TrackingStatisticsCountFramesInARow) {
    struct Case {
        const char* name;
        std::vector<bool> inlierFrames;
        int count;
        int regression;
        double score;
    };
    const std::vector<Case> cases{
        {"40 inliers", std::vector<bool>(40, true), 40, 0, 1.0},
        {"41 inliers", std::vector<bool>(41, true), 41, 0, 1.0},
        {"three misses", {true, true, false, false, false}, -3, 3, -0.075},
        {"an inlier after misses", {false, false, false, true}, 1, 0, 0.025},
        {"misses saturate", std::vector<bool>(45, false), -45, 45, -1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SelectorScene scene;
        const auto point = scene.at(320.0f, 240.0f);
        for (const bool inlier : c.inlierFrames) {
            point->isInlier = inlier;
            // Each frame the selection is just this point, so each update counts one frame for it.
            scene.selector.selectedPoints = {point};
            // The view-angle filter is switched off so that the point, which has no normal or
            // measurements, is not rejected.
            scene.selector.updateSelection(scene.pose, Selector::SELECT_NO_VIEW_ANGLE_FILTER, false);
        }
        EXPECT_EQ(point->trackingCount, c.count);
        EXPECT_EQ(point->trackingRegressionCount, c.regression);
        EXPECT_DOUBLE_EQ(point->scoreTrackingCount, c.score);
    }
}

TEST(SDTrackingPointSelector, LevelQuotasAndCellQuotasBoundTheSelection) {
    SelectorScene scene;
    // Per level, points two to a grid cell in falling strength; level 4 is not tracked.
    const std::array<int, 5> offered{384, 100, 120, 40, 10};
    const std::array<std::size_t, 5> quotas{305, 76, 95, 24, 0};
    std::array<Selector::PointList, 5> byLevel;
    Selector::PointList candidates;
    for (int level = 0; level < 5; ++level) {
        for (int i = 0; i < offered[static_cast<std::size_t>(level)]; ++i) {
            const int cell = i / 2;
            // Cell i / 2 maps to column cell % 16 and row cell / 16, with two points at x offsets
            // 10 and 30 inside it. For example, i = 5 lands in cell 2 at (110, 20). The 384
            // level-0 points fill all 16 x 12 cells exactly.
            const auto point = scene.at(static_cast<float>((cell % 16) * 40 + 10 + 20 * (i % 2)),
                                        static_cast<float>((cell / 16) * 40 + 20), level);
            // Strength falls with i, so within a level the points rank in the order they were
            // made.
            point->scoreStrength = 1.0 - 1e-4 * i;
            // Marking the points found lets the test see which ones the selection clears.
            point->found = true;
            byLevel[static_cast<std::size_t>(level)].push_back(point);
            candidates.push_back(point);
        }
    }
    Selector::PointList out;
    scene.selector.selectByScoreAndDistribution(out, candidates, Selector::SELECT_NO_VIEW_ANGLE_FILTER, scene.pose);
    // The per-level quotas add up to 500 points.
    EXPECT_EQ(out.size(), 305u + 76u + 95u + 24u);
    for (std::size_t level = 0; level < 5; ++level) {
        SCOPED_TRACE(level);
        const Selector::PointList& points = byLevel[level];
        for (std::size_t i = 0; i < points.size(); ++i) {
            // The strongest points of each level are kept; the rest are cleared.
            EXPECT_EQ(points[i]->found, i < quotas[level]) << i;
        }
    }

    // Four points in one cell: the fourth is refused.
    SelectorScene crowded;
    Selector::PointList four;
    for (int i = 0; i < 4; ++i) {
        // The points at x 5, 15, 25 and 35 all fall in cell (0, 0) of the 40-pixel grid.
        four.push_back(crowded.at(5.0f + 10.0f * static_cast<float>(i), 5.0f));
        four.back()->scoreStrength = 1.0 - 0.1 * i;
        four.back()->found = true;
    }
    Selector::PointList taken;
    crowded.selector.selectByScoreAndDistribution(taken, four, Selector::SELECT_NO_VIEW_ANGLE_FILTER, crowded.pose);
    // The first three are kept in falling strength, so a cell holds at most three points of one
    // level.
    EXPECT_EQ(taken, (Selector::PointList{four[0], four[1], four[2]}));
    EXPECT_FALSE(four[3]->found);
}

// The expected keys fit scoreTrackingCount plus 1 for an inlier plus 0.1 for an initialised map
// point. For example, the lost point gives -0.5 + 0.1 = -0.4. Ties are broken by higher strength.
TEST(SDTrackingPointSelector, CandidatesRankByInlierTrackingAndInitialisationThenStrength) {
    SelectorScene scene;
    const auto inlier = scene.at(20.0f, 20.0f);
    inlier->isInlier = true;
    inlier->scoreStrength = 0.2;
    const auto tracked = scene.at(60.0f, 20.0f);
    tracked->scoreTrackingCount = 1.0;
    tracked->setMapPointInitialized(false);
    const auto trackedInitialised = scene.at(100.0f, 20.0f);
    trackedInitialised->scoreTrackingCount = 1.0;
    trackedInitialised->scoreStrength = 0.9;
    const auto lost = scene.at(140.0f, 20.0f);
    lost->scoreTrackingCount = -0.5;
    const auto plain = scene.at(180.0f, 20.0f);
    plain->setMapPointInitialized(false);
    plain->scoreStrength = 0.5;
    Selector::PointList candidates{lost, plain, inlier, tracked, trackedInitialised};
    Selector::PointList out;
    scene.selector.selectByScoreAndDistribution(out, candidates, Selector::SELECT_NO_VIEW_ANGLE_FILTER, scene.pose);
    // Keys 1.1 (strength 0.9), 1.1 (0.2), 1.0, 0.0, -0.4.
    EXPECT_EQ(out, (Selector::PointList{trackedInitialised, inlier, tracked, plain, lost}));
}

TEST(SDTrackingPointSelector, NonMaximumSuppressionKeepsPointsApartOnOneLevel) {
    SelectorScene scene;
    // Suppression is off by default and is switched on here.
    scene.selector.setUseNonMaxSuppression(true);
    const auto first = scene.at(100.0f, 100.0f);
    first->scoreStrength = 1.0;
    const auto within = scene.at(116.0f, 100.0f);  // radius 640 / 40 = 16: inside the square
    within->scoreStrength = 0.9;
    // This point is 17 pixels from the first, one beyond the radius, so it survives.
    const auto beyond = scene.at(100.0f, 117.0f);
    beyond->scoreStrength = 0.8;
    // Suppression works per level, so a level-1 point one pixel away is kept.
    const auto otherLevel = scene.at(101.0f, 101.0f, 1);
    otherLevel->scoreStrength = 0.7;
    Selector::PointList candidates{first, within, beyond, otherLevel};
    Selector::PointList out;
    scene.selector.selectByScoreAndDistribution(out, candidates, Selector::SELECT_NO_VIEW_ANGLE_FILTER, scene.pose);
    EXPECT_EQ(out, (Selector::PointList{first, beyond, otherLevel}));
}

TEST(SDTrackingPointSelector, CoarseAndFineQuotasLeaveRoomForThePreviousInliers) {
    struct Case {
        int a;
        int b;
        std::size_t coarse;
        std::size_t fine;
    };
    // The counts fit a coarse quota of 150 - b and a fine quota of 500 - a minus the coarse count,
    // each floored at zero and capped by the candidates. For example, 150 - 10 = 140 and 500 - 20
    // - 140 = 340. In the second case 500 exceeds the 400 fine candidates.
    for (const Case c : {Case{20, 10, 140, 340}, Case{0, 150, 0, 400}, Case{480, 0, 150, 0}}) {
        SCOPED_TRACE(testing::Message() << "a " << c.a << ", b " << c.b);
        SelectorScene scene;
        Selector::PointList candidates;
        for (int i = 0; i < 600; ++i) {
            // Every third candidate is at level 2 or 3 (200 coarse), and the rest are at level 0
            // or 1 (400 fine). The positions spread over x 1 to 600 and y 1 to 470.
            const auto point = scene.at(static_cast<float>(1 + i % 600), static_cast<float>(1 + (i * 7) % 470),
                                        i % 3 == 0 ? 2 + i % 2 : i % 2);
            // Strength rises with i and every value is distinct, so the strict ordering check
            // below is well defined.
            point->scoreStrength = static_cast<double>(i) / 600.0;
            candidates.push_back(point);
        }
        Selector::PointList out;
        scene.selector.selectByCoarseFineAndScore(out, candidates, scene.pose, Selector::SELECT_NO_VIEW_ANGLE_FILTER,
                                                  c.a, c.b);
        std::size_t coarse = 0;
        for (std::size_t i = 0; i < out.size(); ++i) {
            coarse += out[i]->sceneLevel > 1 ? 1 : 0;
            // Within each consecutive run of coarse points or of fine points, strength must fall
            // strictly.
            if (i > 0 && (out[i]->sceneLevel > 1) == (out[i - 1]->sceneLevel > 1)) {
                EXPECT_LT(out[i]->scoreStrength, out[i - 1]->scoreStrength) << i;
            }
        }
        EXPECT_EQ(coarse, c.coarse);
        EXPECT_EQ(out.size() - coarse, c.fine);
        // Coarse points first.
        for (std::size_t i = 0; i < coarse; ++i) {
            EXPECT_GT(out[i]->sceneLevel, 1) << i;
        }
    }
}

TEST(SDTrackingPointSelector, TheViewingDirectionTestTakesNormalPatchOrMeasurementCameras) {
    constexpr float kDegree = 3.14159265f / 180.0f;
    // The point at the origin seen from (0, 0, -4): the viewing direction is -z.
    const TooN::Vector<3, float> c = TooN::makeVector(0.0f, 0.0f, -4.0f);
    // The lambda gives a vector of the given length, turned the given number of degrees from -z
    // toward +x in the x-z plane.
    const auto direction = [](float degrees, float length) {
        return TooN::makeVector(length * std::sin(degrees * kDegree), 0.0f, -length * std::cos(degrees * kDegree));
    };
    struct Case {
        const char* name;
        float normalDegrees;  // < 0: no normal
        float normalLength;
        float patchDegrees;  // < 0: no patch viewpoint
        std::vector<float> measurementDegrees;
        bool accepted;
    };
    const std::vector<Case> cases{
        {"normal 69", 69.0f, 1.0f, -1.0f, {}, true},
        {"normal 71", 71.0f, 1.0f, -1.0f, {}, false},
        {"long normal 69", 69.0f, 3.0f, -1.0f, {}, true},
        {"short normal 71", 71.0f, 0.25f, -1.0f, {}, false},
        {"normal wins over a close patch", 75.0f, 1.0f, 0.0f, {0.0f}, false},
        {"patch 39", -1.0f, 0.0f, 39.0f, {}, true},
        {"patch 41", -1.0f, 0.0f, 41.0f, {0.0f}, false},
        {"one measurement within 40", -1.0f, 0.0f, -1.0f, {60.0f, 39.0f, 80.0f}, true},
        {"all measurements beyond 40", -1.0f, 0.0f, -1.0f, {41.0f, 50.0f}, false},
        {"nothing to compare with", -1.0f, 0.0f, -1.0f, {}, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SelectorScene scene;
        const auto point = scene.tracked.add(TooN::makeVector(0.0f, 0.0f, 0.0f));
        point->isInlier = true;
        point->found = true;
        point->isVisible = true;
        if (k.normalDegrees >= 0.0f) {
            point->normal = direction(k.normalDegrees, k.normalLength);
        }
        if (k.patchDegrees >= 0.0f) {
            point->usePatchViewpoint = true;
            // The patch camera sits 3 units from the point and the measurement cameras sit 2, so
            // only the angle, not the distance, decides the outcome.
            point->ownDescriptor()->cameraCentre = direction(k.patchDegrees, 3.0f);
        }
        for (const float degrees : k.measurementDegrees) {
            DescriptorWithWorldPos record;
            record.cameraCentre = direction(degrees, 2.0f);
            point->addMeasDescriptor(record);
        }
        EXPECT_EQ(scene.selector.checkMeasViewAngle(*point, c), k.accepted);
        // A rejection also clears the inlier, found and visible flags, so a rejected point drops
        // out of later stages.
        EXPECT_EQ(point->isInlier, k.accepted);
        EXPECT_EQ(point->found, k.accepted);
        EXPECT_EQ(point->isVisible, k.accepted);

        Selector::PointList list{point};
        // The filter removes rejected points from the list and keeps accepted ones.
        scene.selector.filterByMeasViewAngle(list, c);
        EXPECT_EQ(list.size(), k.accepted ? 1u : 0u);
    }
}

TEST(SDTrackingPointSelector, TheBoxCoversTheSixthSmallestToTheSixthLargestProjection) {
    struct Case {
        const char* name;
        int points;
        float factor;
        Box box;
        Spread spread;
    };
    // Points at x = 96 + 8 i, y = 48 + 8 i; f = 512 places them exactly.
    const std::vector<Case> cases{
        {"ten points", 10, 1.0f, {630, 470, -620, -460}, {1.0f, 2.0f, 3.0f, 4.0f}},
        {"twelve points", 12, 1.0f, {116, 68, 48, 48}, {136.0f, 88.0f, -8.0f, -8.0f}},
        {"twelve points, factor 2", 12, 2.0f, {106, 58, 68, 68}, {136.0f, 88.0f, -8.0f, -8.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SelectorScene scene(640, 480, 512.0f, c.factor);
        // A non-default spread box shows whether the update overwrites it.
        scene.selector.spreadBox = {1.0f, 2.0f, 3.0f, 4.0f};
        for (int i = 0; i < c.points; ++i) {
            scene.selector.selectedPoints.push_back(
                scene.at(96.0f + 8.0f * static_cast<float>(i), 48.0f + 8.0f * static_cast<float>(i)));
            ASSERT_EQ(scene.selector.selectedPoints.back()->pixProjected[0], 96.0f + 8.0f * static_cast<float>(i));
        }
        scene.selector.updateBoundingBox();
        EXPECT_EQ(scene.selector.boundingBox, c.box);
        EXPECT_EQ(scene.selector.spreadBox, c.spread);
    }
}

TEST(SDTrackingPointSelector, EachSelectedPointMarksASquareOfTheTrackingMask) {
    struct Case {
        const char* name;
        unsigned shift;
        float factor;
        int columns;
        int rows;
        // The marked square: first and one-past-last column and row.
        int left, right, top, bottom;
    };
    // A point at (100, 200): rows and columns pixel - r to pixel + r, shifted by s.
    const std::vector<Case> cases{
        {"full size", 0, 1.0f, 640, 480, 80, 121, 180, 221},
        {"halved", 1, 1.0f, 320, 240, 40, 60, 90, 110},
        {"factor 2", 0, 2.0f, 640, 480, 60, 141, 160, 241},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The scale object is created before the scene so that the exponent is already set when
        // the selector is built and used.
        const MaskScale scale(c.shift);
        SelectorScene scene(640, 480, 500.0f, c.factor);
        // The half-pixel offset puts the projection at the centre of pixel (100, 200).
        scene.selector.selectedPoints = {scene.at(100.5f, 200.5f)};
        scene.selector.updateBoundingBox();
        const Image<unsigned char>& mask = scene.selector.trackingMask;
        ASSERT_EQ(mask.width, c.columns);
        ASSERT_EQ(mask.height, c.rows);
        for (int y = 0; y < mask.height; ++y) {
            for (int x = 0; x < mask.width; ++x) {
                const bool inside = x >= c.left && x < c.right && y >= c.top && y < c.bottom;
                // Marked pixels hold 32 and all others hold 1.
                ASSERT_EQ(*mask.ptr(x, y), inside ? 32 : 1) << x << ", " << y;
            }
        }
    }
}

TEST(SDTrackingPointSelector, ASharedMaskGetsTheClippedSquaresAndTheRegionTheUnion) {
    // The shared data is a process-wide singleton, so this test resets its mask and region at the
    // end.
    SharedTrackingData& shared = SharedTrackingData::get_instance();
    shared.mask = Image<unsigned char>(320, 240, nullptr, FrameColorSpace::Grey);
    shared.region = {10, 10, 20, 20};
    Map map;
    SDTrackingPointManager manager(map);
    // This selector is built with the second argument false, unlike the scenes above, which pass
    // true.
    Selector selector(manager, false);
    selector.setCameraModel(pinholeCamera(640, 480, 512.0f), 1.0f);
    test::TrackedPoints tracked;
    const TooN::SE3<float> pose;
    // Twelve points on a diagonal from (96, 48) to (184, 136), and one far outside the shared
    // mask.
    for (int i = 0; i < 12; ++i) {
        selector.selectedPoints.push_back(tracked.add(
            pointAtPixel(selector.camera, pose, 96.0f + 8.0f * static_cast<float>(i), 48.0f + 8.0f * static_cast<float>(i), 4.0f)));
    }
    selector.selectedPoints.push_back(tracked.add(pointAtPixel(selector.camera, pose, 600.0f, 400.0f, 4.0f)));
    selector.selectedPoints.push_back(tracked.add(pointAtPixel(selector.camera, pose, 310.0f, 60.0f, 4.0f)));
    for (const auto& point : selector.selectedPoints) {
        // These points were added without the scene helper, so they are projected here.
        ASSERT_TRUE(point->projectPoint(pose, selector.camera));
    }
    selector.updateBoundingBox();
    // What lies inside the shared mask matches the tracking mask; nothing is written beyond it.
    for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 320; ++x) {
            const bool marked = *selector.trackingMask.ptr(x, y) == 32;
            // The shared mask uses the same pixel coordinates as the tracking mask but is only 320
            // x 240, so the squares are clipped to it.
            ASSERT_EQ(*shared.mask.ptr(x, y), marked ? 32 : 0) << x << ", " << y;
        }
    }
    EXPECT_EQ(*shared.mask.ptr(319, 60), 32);  // the square at x 310 clipped at the edge
    EXPECT_EQ(*selector.trackingMask.ptr(600, 400), 32);
    // The box of the 14 points: x from the 6th smallest 136 to the 6th largest 160, y from 80
    // to 104, each widened by 10 and then by the margin 10.
    EXPECT_EQ(selector.boundingBox, (Box{116, 60, 64, 64}));
    // The new region is the union of the old region and the box: x from 10 to 116 + 64 = 180
    // (width 170) and y from 10 to 60 + 64 = 124 (height 114).
    EXPECT_EQ(shared.region, (Box{10, 10, 170, 114}));
    shared.mask = Image<unsigned char>();
    // Clearing the singleton keeps this state out of other tests.
    shared.region = {};
}

TEST(SDTrackingPointSelector, OverlappingPointsLoseToTheFirstOfThem) {
    struct Case {
        const char* name;
        Spread spread;
        float dx;
        float dy;
        bool kept;
    };
    // Without spread k = 1: a point claims columns x - 1 and x, rows y - 1 and y. A spread of
    // (-400, -300) over 640 pixels gives k = 3: columns and rows x - 2 to x + 1.
    const Spread none{0.0f, 0.0f, 0.0f, 0.0f};
    const Spread wide{100.0f, 100.0f, -400.0f, -300.0f};
    const std::vector<Case> cases{
        {"same pixel", none, 0.0f, 0.0f, false},   {"left", none, -1.0f, 0.0f, false},
        {"above", none, 0.0f, -1.0f, false},       {"above left", none, -1.0f, -1.0f, false},
        {"right", none, 1.0f, 0.0f, true},         {"below", none, 0.0f, 1.0f, true},
        {"two left", none, -2.0f, 0.0f, true},     {"wide: two left", wide, -2.0f, 0.0f, false},
        {"wide: two right", wide, 2.0f, 0.0f, true}, {"wide: one below", wide, 0.0f, 1.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SelectorScene scene;
        scene.selector.spreadBox = c.spread;
        // The first point wins every overlap, so only the second point is tested.
        const auto first = scene.at(200.5f, 200.5f);
        const auto second = scene.at(200.5f + c.dx, 200.5f + c.dy);
        // Setting found lets the test see that a rejected point is also cleared.
        second->found = true;
        Selector::PointList points{first, second};
        // Each pass marks the overlap map with a fresh stamp instead of clearing it.
        scene.selector.dumpOverlappingPoints(points);
        EXPECT_EQ(points.size(), c.kept ? 2u : 1u);
        EXPECT_EQ(points.front(), first);
        EXPECT_EQ(second->found, c.kept);
        // A new call uses a new stamp: the same point is taken again.
        Selector::PointList again{second};
        scene.selector.dumpOverlappingPoints(again);
        EXPECT_EQ(again.size(), 1u);
    }
}

TEST(SDTrackingPointSelector, WithoutACameraTheSelectionAndTheBoxAreEmpty) {
    test::SceneMap scene;
    const KeyFrame keyFrame = scene.addKeyFrame(TooN::SE3<float>());
    scene.observe(keyFrame, scene.addPoint(TooN::makeVector(0.0f, 0.0f, 4.0f)));
    SDTrackingPointManager manager(scene.map);
    Selector selector(manager, true);
    // None of the option sets selects anything or builds a box or mask while no camera model is
    // set.
    for (const int options : {0, 2, 4 | 64, 16, 32}) {
        SCOPED_TRACE(options);
        selector.updateSelection(TooN::SE3<float>(), options | Selector::SELECT_FULL_MAP, false);
        EXPECT_TRUE(selector.selectedPoints.empty());
        EXPECT_EQ(selector.boundingBox, (Box{0, 0, 0, 0}));
        EXPECT_EQ(selector.trackingMask.width, 0);
    }
}

// A map of four keyframes side by side over a wall of 2,000 points, each seen by two of them.
struct WallScene : test::SceneMap {
    WallScene() {
        for (int k = 0; k < 4; ++k) {
            // The four keyframes stand 0.2 units apart along x.
            addKeyFrame(test::cameraAt(TooN::makeVector(0.2f * static_cast<float>(k), 0.0f, 0.0f)));
        }
        const CameraModel_<float> camera = pinholeCamera();
        for (int i = 0; i < 2000; ++i) {
            // The multipliers 37 and 53 scatter the points over u 5 to 634 and v 5 to 474. The
            // depth grows by 0.001 per point.
            const float u = 5.0f + static_cast<float>((i * 37) % 630);
            const float v = 5.0f + static_cast<float>((i * 53) % 470);
            const MapPoint point =
                addPoint(pointAtPixel(camera, TooN::SE3<float>(), u, v, 4.0f + 0.001f * static_cast<float>(i)), i % 4,
                         1.0f + static_cast<float>(i % 97));
            point->normal = TooN::makeVector(0.0f, 0.0f, -1.0f);
            // Each point is observed by keyframe i % 4 and the next one, so every keyframe shares
            // points with its neighbours.
            observe(keyFrames[static_cast<std::size_t>(i % 4)], point);
            observe(keyFrames[static_cast<std::size_t>((i + 1) % 4)], point);
        }
    }
};

TEST(SDTrackingPointSelector, AWarmSelectionOverAnUnchangedKeyFrameSetAllocatesNothing) {
    const WallScene scene;
    for (const int options : {32, 32 | 4 | 64, 32 | 4 | 2, 32 | 16, 32 | 4 | 16}) {
        SCOPED_TRACE(options);
        // The manager needs a non-const map, and the scene is const here.
        SDTrackingPointManager manager(const_cast<Map&>(scene.map));
        Selector selector(manager, true);
        selector.setCameraModel(pinholeCamera(), 1.0f);
        const TooN::SE3<float> pose = test::cameraAt(TooN::makeVector(0.1f, 0.0f, 0.0f));
        for (int frame = 0; frame < 4; ++frame) {
            // Only the first frame passes true for the last argument.
            selector.updateSelection(pose, options, frame == 0);
            // Half of the selected points are found again.
            for (std::size_t i = 0; i < selector.selectedPoints.size(); i += 2) {
                // Marking every other point as an inlier gives the tracking statistics a mix of
                // hits and misses.
                selector.selectedPoints[i]->isInlier = true;
            }
        }
        ASSERT_FALSE(selector.selectedPoints.empty());
        // Every visible local point with SELECT_ALL_LOCAL_POINTS, within the cap otherwise.
        if ((options & Selector::SELECT_ALL_LOCAL_POINTS) != 0) {
            // The camera moved right: the wall's left edge (u below 12.5) left the image.
            EXPECT_EQ(selector.selectedPoints.size(), 1983u);
        } else {
            EXPECT_LE(selector.selectedPoints.size(), static_cast<std::size_t>(Selector::MAX_NUM_SELECTED_POINTS));
        }
        for (const auto& point : selector.selectedPoints) {
            ASSERT_TRUE(point->isVisible);
        }
        // The counter records allocations made during its lifetime, so this fifth update must
        // reuse the buffers from the earlier frames.
        const ovrix::test::AllocationCounter allocations;
        selector.updateSelection(pose, options, false);
        EXPECT_EQ(allocations.count(), 0);
    }
}

}  // namespace
}  // namespace keldra
