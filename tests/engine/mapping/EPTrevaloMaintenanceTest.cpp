/*
 * Checks EPTrevalo's map upkeep. localBundleAdjustment refines only the points in runPoints
 * against fixed keyframe poses. Its first pass drops observations that fall off the image, land
 * behind the camera, are not finite or have too large a residual; its second pass decides
 * initialisation from pairs of observations with enough parallax. Several tests set
 * bundleAdjuster.iterationCount to 0 so that points stay exactly where they are put. When Ceres is
 * built in, one test matches the refinement against a Ceres point-only solve with a Cauchy loss.
 * removeUntrackedPointsAndKeyframes and handleBadPoints are checked on small maps built with
 * MapWriter.
 */
#include "engine/map/Map.h"
#include "engine/map/MapReader.h"
#include "engine/map/MapWriter.h"
#include "engine/mapping/EPTrevalo.h"
#include "tests/engine/mapping/support/ExternalPoseScene.h"
#include "tests/engine/mapping/support/MapperScene.h"
#include "tests/engine/support/DrawnVector.h"

#include <gtest/gtest.h>

#include <TooN/se3.h>
#include <TooN/so3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#if defined(OVRIX_HAVE_CERES)
#include <ceres/ceres.h>
#endif

namespace keldra {
namespace {

using test::addObserved;
using test::at;
using test::bareKeyFrame;
using test::lookAt;
using test::pointAt;
using Vec2 = TooN::Vector<2, float>;
using Vec3 = TooN::Vector<3, float>;

// Keyframes at the centres, all looking at `target`.
std::vector<KeyFrame> camerasLookingAt(const std::vector<Vec3>& centres, const Vec3& target) {
    std::vector<KeyFrame> keyFrames;
    for (const Vec3& centre : centres) {
        keyFrames.push_back(bareKeyFrame(lookAt(centre, target)));
    }
    return keyFrames;
}

std::size_t observationCount(Map& map, const MapPoint& point) {
    MapReader reader(map);
    // A point that has left the map counts as having no observations.
    return reader.get().hasMapPoint(point) ? reader.get().getMeasurements(point).size() : 0;
}

// ---------------------------------------------------------------------------------------------
// Point adjustment: the parallax pairs of the second pass

TEST(EPTrevaloAdjustment, FourWideRaysInitialiseAPointWithItsWidestAnchorPairWhateverTheAnchorOrder) {
    // The four corners of a 2 by 2 square at z = 0, each looking at the point 5 ahead.
    const std::vector<Vec3> centres = {at(1, 1, 0), at(-1, 1, 0), at(-1, -1, 0), at(1, -1, 0)};
    // Each rotation of the centres over the same keyframe objects puts another centre first in
    // the map's keyframe order, so another keyframe anchors the scan.
    for (std::size_t shift = 0; shift < centres.size(); ++shift) {
        SCOPED_TRACE(::testing::Message() << "centres rotated by " << shift);
        std::vector<Vec3> rotated = centres;
        // With shift 0 to 3, each corner is first in the map's keyframe order once.
        std::rotate(rotated.begin(), rotated.begin() + static_cast<std::ptrdiff_t>(shift), rotated.end());
        Map map;
        EPTrevalo mapper(map, nullptr, true, 1);
        const MapPoint point = pointAt(at(0, 0, 5));
        addObserved(map, point, camerasLookingAt(rotated, at(0, 0, 5)));
        // Only the points listed in runPoints are adjusted.
        mapper.runPoints = {point};

        mapper.localBundleAdjustment();

        EXPECT_TRUE(point->isInitialized);
        EXPECT_FALSE(point->bad);
        // The opposite corners: arccos(23 / 27).
        EXPECT_NEAR(point->maxParallax, 31.5863f, 1e-3f);
        // The first pass keeps all four observations of this noise-free point.
        EXPECT_EQ(observationCount(map, point), 4u);
    }
}

TEST(EPTrevaloAdjustment, ThreeObservationsNeverInitialiseAPoint) {
    Map map;
    EPTrevalo mapper(map, nullptr, true, 1);
    const MapPoint point = pointAt(at(0, 0, 5));
    // The opposite pair sees the point from (-2, 0, 5) and (2, 0, 5): cos = 21 / 29, about 43.6
    // degrees, which is well over 20.
    addObserved(map, point, camerasLookingAt({at(2, 0, 0), at(-2, 0, 0), at(0, 2, 0)}, at(0, 0, 5)));
    mapper.runPoints = {point};

    mapper.localBundleAdjustment();

    EXPECT_FALSE(point->isInitialized);
    EXPECT_FALSE(point->bad);
    EXPECT_GT(point->maxParallax, 20.0f);
}

// A camera at `centre` looking along world +x, its image x axis along world -z: a rotation of
// zeros and ones, so that its centre comes back from its pose exactly.
TooN::SE3<float> cameraAlongX(const Vec3& centre) {
    // Row 0 = (0, 0, -1) makes the image x axis world -z, row 1 keeps y, and row 2 = (1, 0, 0)
    // makes the viewing axis world +x.
    TooN::Matrix<3, 3, float> rotation = TooN::Zeros;
    rotation(0, 2) = -1.0f;
    rotation(1, 1) = 1.0f;
    rotation(2, 0) = 1.0f;
    const TooN::SO3<float> cameraFromWorld(rotation);
    // t = -R c sends the centre c to the camera origin. With entries of 0 and ±1 this is exact in
    // float.
    return TooN::SE3<float>(cameraFromWorld, -(cameraFromWorld * centre));
}

// Four cameras in a row along world y, `spacing` apart, `distance` before the point (0, 0, gap)
// along x, at world height z = 0: with the spacings below, the pairs two and three spacings
// apart see the point under 2 to 5 degrees, neighbours under less than 2. Cameras that look
// along x keep the depth and the world-z gap exact; aimed ones look at the point.
TEST(EPTrevaloAdjustment, NarrowPairsCountOnlyInTheAnchorsZoneAndOverMoreThanATenthOfBaseline) {
    struct Case {
        const char* what;
        float distance;
        float gap;
        float spacing;
        bool aimed;
        bool initialised;
    };
    // The first seven cases move one bound at a time: the gap must lie strictly between 1.4 and
    // 3.5, and the distance must be below 6.
    const Case cases[] = {
        {"in the zone", 5.6f, 2.0f, 0.15f, false, true},
        {"a gap just above 1.4", 5.6f, 1.5f, 0.15f, false, true},
        {"a gap of exactly 1.4", 5.6f, 1.4f, 0.15f, false, false},
        {"a gap just below 3.5", 5.6f, 3.4f, 0.15f, false, true},
        {"a gap of exactly 3.5", 5.6f, 3.5f, 0.15f, false, false},
        {"a depth just below 6", 5.9f, 2.0f, 0.15f, false, true},
        {"a depth of exactly 6", 6.0f, 2.0f, 0.15f, false, false},
        {"baselines above 0.1", 2.0f, 1.5f, 0.06f, true, true},
        // The pairs two spacings apart see the point under 2.06 degrees over a baseline of
        // 0.09; only the outer pair counts.
        {"baselines of 0.09 for the narrow pairs", 2.0f, 1.5f, 0.045f, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Map map;
        EPTrevalo mapper(map, nullptr, true, 1);
        const Vec3 position = at(0, 0, c.gap);
        std::vector<KeyFrame> cameras;
        for (int i = 0; i < 4; ++i) {
            // Centres lie at y = -1.5s, -0.5s, 0.5s and 1.5s. With s = 0.15, distance 5.6 and gap
            // 2, the range is sqrt(5.6² + 2²) ≈ 5.95. The outer pair, 0.45 apart, sees the point
            // under about 4.3 degrees, pairs 0.3 apart under about 2.9, and neighbours under about
            // 1.4.
            const Vec3 centre = at(-c.distance, (static_cast<float>(i) - 1.5f) * c.spacing, 0.0f);
            cameras.push_back(bareKeyFrame(c.aimed ? lookAt(centre, position) : cameraAlongX(centre)));
        }
        const MapPoint point = pointAt(position);
        addObserved(map, point, cameras);
        mapper.runPoints = {point};
        // No iteration: the point stays exactly where the case puts it.
        mapper.bundleAdjuster.iterationCount = 0;

        mapper.localBundleAdjustment();

        // ASSERT stops the case if the point moved, since the parallax expectations rely on its
        // exact position.
        ASSERT_EQ(TooN::norm_sq(point->worldPos - position), 0.0f);
        EXPECT_EQ(point->isInitialized, c.initialised);
        // Every case stays below 5 degrees, so initialisation turns only on the narrow-pair rules.
        EXPECT_LT(point->maxParallax, 5.0f);
        EXPECT_EQ(observationCount(map, point), 4u);
    }
}

// ---------------------------------------------------------------------------------------------
// Point adjustment: the first pass

TEST(EPTrevaloAdjustment, TheFirstPassKeepsObservationsInsideTheImageWithinTheResidual) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        Vec3 position;  // seen from a camera at the origin looking along +z
        Vec2 offset;    // of the measurement from the projection
        Vec2 pixel;     // where the camera sees the position (NaN: anywhere)
        bool kept;
    };
    // A NaN pixel in a case skips the check on where the projection lands.
    const Vec2 anywhere = TooN::makeVector(nan, nan);
    // At depth 1 the normalised coordinates are the positions themselves, so the edges are hit
    // exactly.
    const Case cases[] = {
        {"in the middle", at(0, 0, 5), TooN::makeVector(0.0f, 0.0f), anywhere, true},
        {"on the left edge, x = 0", at(-0.64f, 0, 1), TooN::makeVector(0.0f, 0.0f), TooN::makeVector(0.0f, 240.0f),
         true},
        {"on the right edge, x = W", at(0.64f, 0, 1), TooN::makeVector(0.0f, 0.0f), TooN::makeVector(640.0f, 240.0f),
         false},
        {"on the top edge, y = 0", at(0, -0.48f, 1), TooN::makeVector(0.0f, 0.0f), TooN::makeVector(320.0f, 0.0f),
         true},
        {"on the bottom edge, y = H", at(0, 0.48f, 1), TooN::makeVector(0.0f, 0.0f), TooN::makeVector(320.0f, 480.0f),
         false},
        {"a squared residual of exactly 5", at(0, 0, 5), TooN::makeVector(1.0f, 2.0f), anywhere, true},
        {"a squared residual above 5", at(0, 0, 5), TooN::makeVector(1.0f, 2.01f), anywhere, false},
        {"behind the camera, mirrored onto the image", at(0, 0, -5), TooN::makeVector(0.0f, 0.0f), anywhere, false},
        {"a measurement that is not finite", at(0, 0, 5), TooN::makeVector(nan, 0.0f), anywhere, false},
    };
    // The left and top edges are kept and the right and bottom edges are not, so x must lie in [0,
    // 640) and y in [0, 480). An offset of (1, 2) gives a squared residual of exactly 5 and is
    // kept; (1, 2.01) gives 5.0401 and is dropped.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Map map;
        EPTrevalo mapper(map, nullptr, true, 1);
        // No iteration: the point stays where the case puts it.
        mapper.bundleAdjuster.iterationCount = 0;
        const KeyFrame camera = bareKeyFrame(test::cameraAt(at(0, 0, 0)));
        const KeyFrame other = bareKeyFrame(test::cameraAt(at(1, 0, 0)));
        const MapPoint point = pointAt(c.position);
        const Vec3 inCamera = camera.getCamFromWorld() * c.position;
        Vec2 pixel;
        // The projection goes from normalised coordinates to pixels, and the ASSERTs confirm that
        // the edge cases land exactly on the edge.
        camera->cameraModel.projectPt(TooN::makeVector(inCamera[0] / inCamera[2], inCamera[1] / inCamera[2]), pixel);
        if (!std::isnan(c.pixel[0])) {
            ASSERT_EQ(pixel[0], c.pixel[0]);
            ASSERT_EQ(pixel[1], c.pixel[1]);
        }
        {
            // The writer has its own scope, so it is gone before the mapper reads the map.
            MapWriter writer(map);
            writer.addKeyFrame(camera);
            writer.addKeyFrame(other);
            writer.addPoints({point});
            // Only camera's measurement carries the offset; other sees the point exactly, so the
            // point always keeps a second observation to be judged against.
            writer.addMeasurements(
                {{camera, point, test::measurementAt(pixel + c.offset, 0)},
                 {other, point, test::measurementAt(test::pixelOf(other.getCamFromWorld(), c.position), 0)}});
        }
        mapper.runPoints = {point};

        mapper.localBundleAdjustment();

        ASSERT_EQ(TooN::norm_sq(point->worldPos - c.position), 0.0f);
        MapReader reader(map);
        // The drop is read from the map itself: the measurement is either still there or gone.
        EXPECT_EQ(reader.hasMeasurement(point, camera), c.kept);
        // Every case, kept or not, expects the map to report bad points after the run.
        EXPECT_TRUE(reader.hasBadPoints());
    }
}

TEST(EPTrevaloAdjustment, APointLeftWithOneObservationEndsBadOneThatLostItsSecondIsSkipped) {
    Map map;
    EPTrevalo mapper(map, nullptr, true, 1);
    const KeyFrame a = bareKeyFrame(test::cameraAt(at(0, 0, 0)));
    const KeyFrame b = bareKeyFrame(test::cameraAt(at(1, 0, 0)));
    const MapPoint single = pointAt(at(0.5f, 0, 5));
    addObserved(map, single, {a});
    // Measured by b 40 pixels below where b sees it: the first pass takes that observation away.
    const MapPoint losing = pointAt(at(0.2f, 0.1f, 5));
    // Point losing starts with two observations; the 40-pixel shift added below pushes b's
    // residual past the limit.
    addObserved(map, losing, {a, b});
    {
        MapWriter writer(map);
        Measurement off = writer.get().getMeasurement(losing, b);
        off.rootPos += TooN::makeVector(0.0f, 40.0f);
        writer.addMeasurements({{b, losing, off}});
    }
    // No iteration: the points stay where they are.
    mapper.bundleAdjuster.iterationCount = 0;
    // An unseen point has nothing left after the first pass either.
    const MapPoint unseen = pointAt(at(0, 0, 3));
    MapWriter(map).addPoints({unseen});
    // Point single is listed twice, and the expectations are the same as for a single entry.
    mapper.runPoints = {single, losing, unseen, single};

    mapper.localBundleAdjustment();

    // A point left with one observation is flagged bad.
    EXPECT_TRUE(single->bad);
    EXPECT_FALSE(single->isInitialized);
    // Point losing keeps its one remaining observation and is neither flagged bad nor initialised.
    EXPECT_FALSE(losing->bad);
    EXPECT_FALSE(losing->isInitialized);
    EXPECT_EQ(observationCount(map, losing), 1u);
    // A point with no observations is flagged bad, and its parallax stays 0.
    EXPECT_TRUE(unseen->bad);
    EXPECT_EQ(unseen->maxParallax, 0.0f);
}

TEST(EPTrevaloAdjustment, AnEmptyRunChangesNothing) {
    Map map;
    EPTrevalo mapper(map, nullptr, true, 1);
    const MapPoint point = pointAt(at(0, 0, 5));
    addObserved(map, point, {bareKeyFrame(test::cameraAt(at(0, 0, 0)))});
    // The counter is read before the run so the check below can show the map was not written.
    const int counter = MapReader(map).get().getUpdateCounter();

    mapper.localBundleAdjustment();

    EXPECT_FALSE(point->bad);
    // With no points to adjust, the map's update counter and its bad-point state both stay as they
    // were.
    EXPECT_EQ(MapReader(map).get().getUpdateCounter(), counter);
    EXPECT_FALSE(MapReader(map).hasBadPoints());
}

#if defined(OVRIX_HAVE_CERES)

// One observation of a point by a held pose: predicted minus measured pixel.
struct HeldPoseReprojection {
    // The fixed pose as a row-major rotation and a translation, plus the measured pixel (u, v).
    double rotation[9];
    double translation[3];
    double u;
    double v;

    template <typename T>
    bool operator()(const T* point, T* residuals) const {
        T p[3];
        for (int r = 0; r < 3; ++r) {
            p[r] = T(translation[r]);
            for (int c = 0; c < 3; ++c) {
                p[r] += T(rotation[3 * r + c]) * point[c];
            }
        }
        residuals[0] = T(test::kMapperFocal) * p[0] / p[2] + T(320.0) - T(u);
        residuals[1] = T(test::kMapperFocal) * p[1] / p[2] + T(240.0) - T(v);
        return true;
    }
};

TEST(EPTrevaloAdjustment, PointsEndWhereACeresPointOnlyRefinementWithCauchyFivePutsThem) {
    Map map;
    EPTrevalo mapper(map, nullptr, true, 1);
    // The fixed seed and a 0.5-pixel noise make the observations the same on every run.
    std::mt19937 random(5);
    std::normal_distribution<float> noise(0.0f, 0.5f);
    std::uniform_real_distribution<float> lateral(-1.0f, 1.0f);
    std::vector<KeyFrame> keyFrames;
    for (int k = 0; k < 6; ++k) {
        // Six cameras from x = -2 to 2 in steps of 0.8, alternating between y = 0 and y = 0.3, all
        // aimed at (0, 0, 5).
        keyFrames.push_back(bareKeyFrame(
            lookAt(at(0.8f * static_cast<float>(k) - 2.0f, 0.3f * static_cast<float>(k % 2), 0), at(0, 0, 5))));
    }
    std::vector<MapPoint> points;
    std::vector<Map::Observation> links;
    for (int p = 0; p < 20; ++p) {
        // True positions lie within ±1 in x, ±0.7 in y and 4 to 6 in depth.
        const Vec3 truth = test::drawnVector({lateral(random), 0.7f * lateral(random), 5.0f + lateral(random)});
        // The starting positions are off by up to 5 cm sideways and 10 cm in depth.
        const Vec3 start = test::drawnVector({0.05f * lateral(random), 0.05f * lateral(random), 0.1f * lateral(random)});
        points.push_back(pointAt(truth + start));
        for (const KeyFrame& keyFrame : keyFrames) {
            Measurement m;
            m.rootPos =
                test::pixelOf(keyFrame.getCamFromWorld(), truth) + test::drawnVector({noise(random), noise(random)});
            // Every tenth point has an outlier in its first keyframe, where Cauchy's weight counts.
            if (p % 10 == 0 && keyFrame.getSharedData() == keyFrames[0].getSharedData()) {
                // The outlier is (4, -3), 5 pixels long, which is the scale of the Cauchy loss.
                // Points 0 and 10 get it.
                m.rootPos += TooN::makeVector(4.0f, -3.0f);
            }
            links.emplace_back(keyFrame, points.back(), m);
        }
    }
    {
        MapWriter writer(map);
        for (const KeyFrame& keyFrame : keyFrames) {
            writer.addKeyFrame(keyFrame);
        }
        writer.addPoints(points);
        writer.addMeasurements(links);
    }

    // Ceres, from the same start, on the same observations: with Cauchy's loss at 5, and with
    // plain squares to show that the loss makes a difference here.
    const auto solveWithCeres = [&points, &links](bool cauchy) {
        // Each solve starts from the same positions the mapper will start from.
        std::vector<std::array<double, 3>> solved;
        for (const MapPoint& point : points) {
            solved.push_back({point->worldPos[0], point->worldPos[1], point->worldPos[2]});
        }
        ceres::Problem problem;
        for (const Map::Observation& link : links) {
            // The point index is found by shared data, so each link feeds the parameters of its
            // own point.
            const auto index =
                static_cast<std::size_t>(std::find_if(points.begin(), points.end(),
                                                      [&link](const MapPoint& p) {
                                                          return p.getSharedData() == std::get<1>(link).getSharedData();
                                                      }) -
                                         points.begin());
            auto* term = new HeldPoseReprojection();
            const TooN::SE3<float>& pose = std::get<0>(link).getCamFromWorld();
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 3; ++c) {
                    term->rotation[3 * r + c] = pose.get_rotation().get_matrix()(r, c);
                }
                term->translation[r] = pose.get_translation()[r];
            }
            term->u = std::get<2>(link).rootPos[0];
            term->v = std::get<2>(link).rootPos[1];
            // Each residual has 2 values over 3 point parameters. By Ceres's default ownership,
            // the problem deletes the cost and loss functions, which is why raw new is used.
            problem.AddResidualBlock(new ceres::AutoDiffCostFunction<HeldPoseReprojection, 2, 3>(term),
                                     cauchy ? new ceres::CauchyLoss(5.0) : nullptr, solved[index].data());
        }
        ceres::Solver::Options options;
        // Tight tolerances and one thread let Ceres converge fully and repeat exactly, so its
        // result can serve as the reference.
        options.linear_solver_type = ceres::DENSE_SCHUR;
        options.max_num_iterations = 100;
        options.function_tolerance = 1e-14;
        options.gradient_tolerance = 1e-16;
        options.parameter_tolerance = 1e-14;
        options.num_threads = 1;
        ceres::Solver::Summary summary;
        ceres::Solve(options, &problem, &summary);
        EXPECT_TRUE(summary.IsSolutionUsable());
        return solved;
    };
    const std::vector<std::array<double, 3>> expected = solveWithCeres(true);
    const std::vector<std::array<double, 3>> squares = solveWithCeres(false);
    double lossEffect = 0.0;
    for (std::size_t p = 0; p < points.size(); ++p) {
        for (std::size_t axis = 0; axis < 3; ++axis) {
            lossEffect = std::max(lossEffect, std::fabs(expected[p][axis] - squares[p][axis]));
        }
    }
    // The loss must move some coordinate by more than 1e-3. Otherwise matching within 1e-4 below
    // could not tell the Cauchy loss from plain squares.
    ASSERT_GT(lossEffect, 1e-3);

    // Poses are copied before the run so the check at the end shows that only points moved.
    std::vector<TooN::SE3<float>> poses;
    for (const KeyFrame& keyFrame : keyFrames) {
        poses.push_back(keyFrame.getCamFromWorld());
    }
    mapper.runPoints = points;
    mapper.localBundleAdjustment();

    for (std::size_t p = 0; p < points.size(); ++p) {
        SCOPED_TRACE(::testing::Message() << "point " << p);
        for (int axis = 0; axis < 3; ++axis) {
            // Every coordinate must match Ceres's Cauchy solution within 1e-4.
            EXPECT_NEAR(points[p]->worldPos[axis], expected[p][static_cast<std::size_t>(axis)], 1e-4);
        }
    }
    for (std::size_t k = 0; k < keyFrames.size(); ++k) {
        EXPECT_TRUE(test::samePose(keyFrames[k].getCamFromWorld(), poses[k]));
    }
}

#endif

// ---------------------------------------------------------------------------------------------
// Removal

TEST(EPTrevaloRemoval, PointsWithFewerThanTwoObservationsOrTooManySearchesGoWithTheirObservations) {
    struct Case {
        const char* what;
        int observers;
        int sourceLevel;
        bool initialised;
        bool removed;
    };
    // Here sourceLevel carries the search count. With two observations, a point goes only when it
    // is past 100 searches and not initialised. With one observation, it goes either way.
    const Case cases[] = {
        {"two observations, 100 searches", 2, 100, false, false},
        {"two observations, 101 searches", 2, 101, false, true},
        {"two observations, 101 searches, initialised", 2, 101, true, false},
        {"one observation", 1, 0, false, true},
        {"one observation, initialised", 1, 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Map map;
        EPTrevalo mapper(map, nullptr, true, 1);
        const KeyFrame a = bareKeyFrame(test::cameraAt(at(0, 0, 0)));
        const KeyFrame b = bareKeyFrame(test::cameraAt(at(1, 0, 0)));
        const MapPoint point = pointAt(at(0.5f, 0, 5));
        point.initialize(c.sourceLevel, 0.0f);
        point->isInitialized = c.initialised;
        const std::vector<KeyFrame> observers =
            c.observers == 2 ? std::vector<KeyFrame>{a, b} : std::vector<KeyFrame>{a};
        addObserved(map, point, observers);
        // A second point keeps both keyframes observed.
        addObserved(map, pointAt(at(0.4f, 0, 5)), {a, b});

        // The helper point seen by a and b always stays, so the map's point count tells whether
        // the tested point went.
        mapper.removeUntrackedPointsAndKeyframes(1);

        MapReader reader(map);
        const std::vector<MapPoint>& left = reader.getPoints();
        const bool listed = std::any_of(left.begin(), left.end(), [&point](const MapPoint& p) {
            return p.getSharedData() == point.getSharedData();
        });
        EXPECT_EQ(listed, !c.removed);
        EXPECT_EQ(point->bad, c.removed);
        EXPECT_EQ(reader.hasMeasurement(point, a), !c.removed);
        // The helper point always survives, so the count is 1 after a removal and 2 otherwise.
        EXPECT_EQ(left.size(), c.removed ? 1u : 2u);
    }
}

TEST(EPTrevaloRemoval, KeyframesPastTheNewestThirtyPerCameraGoOnlyWhenTheyHoldNoObservation) {
    Map map;
    EPTrevalo mapper(map, nullptr, true, 1);
    std::vector<KeyFrame> keyFrames;
    // Sixty-two keyframes 1 cm apart, all with the same default camera id.
    for (int k = 0; k < 62; ++k) {
        keyFrames.push_back(bareKeyFrame(test::cameraAt(at(0.01f * static_cast<float>(k), 0, 0))));
    }
    {
        MapWriter writer(map);
        for (const KeyFrame& keyFrame : keyFrames) {
            writer.addKeyFrame(keyFrame);
        }
    }
    // The oldest holds an observation (its point is seen twice), the second oldest none; of the
    // newest 60, the last but one holds none either.
    addObserved(map, pointAt(at(0, 0, 5)), {keyFrames[0], keyFrames[61]});

    // Only keyframe 1 goes. Keyframe 0 holds an observation, and keyframe 60 holds none but is
    // among the newest.
    mapper.removeUntrackedPointsAndKeyframes(2);

    MapReader reader(map);
    const std::vector<KeyFrame>& left = reader.getKeyFrames();
    ASSERT_EQ(left.size(), 61u);
    // The oldest stays first, and every later entry is shifted by one because keyframe 1 is gone.
    EXPECT_EQ(left[0].getSharedData(), keyFrames[0].getSharedData());
    for (std::size_t k = 1; k < left.size(); ++k) {
        EXPECT_EQ(left[k].getSharedData(), keyFrames[k + 1].getSharedData());
    }
}

TEST(EPTrevaloRemoval, BadPointHandlingRemovesOnlyFlaggedBadPointsAndThenRebuildsTheForest) {
    struct Case {
        const char* what;
        bool flagRaised;
        bool oneBad;
        std::size_t pointsLeft;
        bool forestBuilt;
    };
    // The bad point goes only when the flag is raised and a point is actually flagged bad.
    const Case cases[] = {
        {"no flag", false, true, 2, false},
        {"a flag without bad points", true, false, 2, false},
        {"a flag and a bad point", true, true, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Map map;
        EPTrevalo mapper(map, nullptr, true, 1);
        const KeyFrame a = bareKeyFrame(test::cameraAt(at(0, 0, 0)));
        const KeyFrame b = bareKeyFrame(test::cameraAt(at(1, 0, 0)));
        const MapPoint good = pointAt(at(0.5f, 0, 5));
        // Descriptor 7 marks the good point, so the forest can be probed for it afterwards.
        good->descriptor = test::descriptorOf(7);
        const MapPoint bad = pointAt(at(0.4f, 0, 5));
        bad->bad = c.oneBad;
        addObserved(map, good, {a, b});
        addObserved(map, bad, {a, b});
        if (c.flagRaised) {
            MapReader(map).raiseBadPointFlag();
        }

        mapper.handleBadPoints();

        EXPECT_EQ(MapReader(map).getPoints().size(), c.pointsLeft);
        // test::forestFinds reports whether descriptor 7 can be found. It is expected only when
        // points were removed, which shows the forest is rebuilt only then.
        EXPECT_EQ(test::forestFinds(map, 7), c.forestBuilt);
    }
}

}  // namespace
}  // namespace keldra
