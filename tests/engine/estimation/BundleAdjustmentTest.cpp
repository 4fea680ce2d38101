#include "engine/estimation/BundleOstrum.h"

#include "engine/camera/CameraModel.h"
#include "engine/map/Map.h"
#include "engine/map/MapInspector.h"
#include "engine/optimization/Minimizer.h"
#include "tests/engine/support/FinitePose.h"
#include "tests/support/RunOnOwnThread.h"

#include <gtest/gtest.h>

#if defined(OVRIX_HAVE_CERES)
#include "tests/engine/support/CeresReprojection.h"

#include <ceres/ceres.h>
#endif

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <random>
#include <set>
#include <streambuf>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace keldra {
namespace {

// A map whose recorded failures a test can read.
class FailureMap : public Map {
public:
    using Map::failures;

    std::set<std::pair<const void*, const void*>> failed() const {
        std::set<std::pair<const void*, const void*>> links;
        for (const auto& [keyframe, point] : failures) {
            links.emplace(keyframe.getSharedData().get(), point.getSharedData().get());
        }
        return links;
    }
};

std::pair<const void*, const void*> linkOf(const KeyFrame& keyframe, const MapPoint& point) {
    return {keyframe.getSharedData().get(), point.getSharedData().get()};
}

CameraModel_<float> camera640() {
    CameraModel_<float> camera;
    camera.setupCameraWithParams(640, 480, {500.0f, 500.0f, 320.0f, 240.0f}, DistortionMode::None);
    return camera;
}

KeyFrame keyFrameAt(const TooN::SE3<float>& pose) {
    KeyFrame keyframe;
    keyframe.setCameraModel(camera640());
    keyframe.setCamFromWorld(pose);
    return keyframe;
}

TooN::Vector<2, float> project(const TooN::SE3<float>& pose, const TooN::Vector<3, float>& world) {
    const TooN::Vector<3, float> c = pose * world;
    return TooN::makeVector(500.0f * c[0] / c[2] + 320.0f, 500.0f * c[1] / c[2] + 240.0f);
}

Measurement measured(const TooN::Vector<2, float>& pixel) {
    Measurement measurement;
    measurement.rootPos = pixel;
    return measurement;
}

float rotationError(const TooN::SE3<float>& a, const TooN::SE3<float>& b) {
    return static_cast<float>(TooN::norm((a.get_rotation() * b.get_rotation().inverse()).ln()));
}

float translationError(const TooN::SE3<float>& a, const TooN::SE3<float>& b) {
    return static_cast<float>(TooN::norm(a.get_translation() - b.get_translation()));
}

// Six keyframes 0.3 rad apart on an arc 6 units from 120 points within 2.5 of the origin (on the
// plane z = 0 when `planar`), each point seen by all of them with 0.5 px noise and, when
// `moveSome`, 5 % of the measurements moved 30 px; keyframes 0 and 1 are fixed at the truth, the
// others start 0.01 rad and 5 cm off, the points 5 cm off. Two further points are seen by
// keyframes 2 and 3 only, one of the two sightings moved when `moveSome`.
struct ArcMap {
    static constexpr std::size_t kKeyFrames = 6;
    static constexpr std::size_t kPoints = 120;
    static constexpr std::size_t kMovedPoints = 36;

    explicit ArcMap(bool moveSome = true, bool planar = false) {
        std::mt19937 random(49);
        std::normal_distribution<float> gauss(0.0f, 1.0f);
        std::uniform_real_distribution<float> spread(-2.5f, 2.5f);
        std::uniform_real_distribution<float> turn(0.0f, 6.2831853f);
        // Numbers are drawn one statement each, last component first: drawn as a call's
        // arguments, their order (and so the scene) would be each compiler's choice.
        const auto direction = [&] {
            const float z = gauss(random);
            const float y = gauss(random);
            const float x = gauss(random);
            const TooN::Vector<3, float> v = TooN::makeVector(x, y, z);
            return v / TooN::norm(v);
        };
        for (std::size_t k = 0; k < kKeyFrames; ++k) {
            const float angle = -0.75f + 0.3f * static_cast<float>(k);
            const TooN::SO3<float> R = TooN::SO3<float>::exp(TooN::makeVector(0.0f, -angle, 0.0f));
            truePoses.emplace_back(R, TooN::makeVector(0.0f, 0.0f, 6.0f));
            TooN::SE3<float> start = truePoses.back();
            if (k >= 2) {
                const TooN::Vector<3, float> shift = direction();
                const TooN::Vector<3, float> tilt = direction();
                start = TooN::SE3<float>(TooN::SO3<float>::exp(0.01f * tilt) * start.get_rotation(),
                                         start.get_translation() + 0.05f * shift);
            }
            keyframes.push_back(keyFrameAt(start));
            keyframes.back().setFixed(k < 2);
            map.addKeyFrame(keyframes.back());
        }
        std::vector<Map::Observation> observations;
        const auto addPoint = [&](const std::vector<std::size_t>& seenBy, std::size_t moved) {
            const float z = planar ? 0.0f : spread(random);
            const float y = spread(random);
            const float x = spread(random);
            truePoints.push_back(TooN::makeVector(x, y, z));
            MapPoint point;
            point.setWorldPos(truePoints.back() + 0.05f * direction());
            for (std::size_t k : seenBy) {
                TooN::Vector<2, float> pixel = project(truePoses[k], truePoints.back());
                const float dy = gauss(random);
                const float dx = gauss(random);
                pixel += TooN::makeVector(0.5f * dx, 0.5f * dy);
                if (moveSome && k == moved) {
                    const float angle = turn(random);
                    pixel += 30.0f * TooN::makeVector(std::cos(angle), std::sin(angle));
                    movedLinks.insert(linkOf(keyframes[k], point));
                }
                observations.emplace_back(keyframes[k], point, measured(pixel));
            }
            points.push_back(point);
        };
        // 36 of the 720 sightings moved, at most one per point, so every point keeps five good ones.
        std::vector<bool> hasMoved(kPoints, false);
        std::vector<std::size_t> order(kPoints);
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::shuffle(order.begin(), order.end(), random);
        for (std::size_t i = 0; i < kMovedPoints; ++i) {
            hasMoved[order[i]] = true;
        }
        for (std::size_t j = 0; j < kPoints; ++j) {
            addPoint({0, 1, 2, 3, 4, 5}, hasMoved[j] ? j % kKeyFrames : kKeyFrames);
        }
        for (int extra = 0; extra < 2; ++extra) {
            addPoint({2, 3}, 3);
        }
        map.addMeasurements(observations);
        map.addPoints(points);
        points[7]->isFixed = true;
    }

    FailureMap map;
    std::vector<KeyFrame> keyframes;
    std::vector<MapPoint> points;
    std::vector<TooN::SE3<float>> truePoses;
    std::vector<TooN::Vector<3, float>> truePoints;
    std::set<std::pair<const void*, const void*>> movedLinks;
};

TEST(BundleAdjustment, GlobalAdjustmentFitsTheGoodMeasurementsAndFailsTheMovedOnes) {
    ArcMap arc;
    ASSERT_EQ(arc.movedLinks.size(), ArcMap::kMovedPoints + 2);
    const TooN::SE3<float> fixedBefore[2] = {arc.keyframes[0].getCamFromWorld(), arc.keyframes[1].getCamFromWorld()};
    const TooN::Vector<3, float> fixedPointBefore = arc.points[7].getWorldPos();

    BundleOstrum adjuster;
    adjuster.estimatorType = EstimatorType::Huber;
    adjuster.lossSigma = 2.0;
    EXPECT_TRUE(adjuster.bundleAdjustAll(arc.map));
    EXPECT_GT(adjuster.summary.iterations, 0);
    EXPECT_LT(adjuster.summary.finalCost, adjuster.summary.initialCost);

    for (std::size_t k = 0; k < 2; ++k) {
        const TooN::SE3<float> after = arc.keyframes[k].getCamFromWorld();
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(after.get_translation()[i], fixedBefore[k].get_translation()[i]);
            for (int j = 0; j < 3; ++j) {
                EXPECT_EQ(after.get_rotation().get_matrix()(i, j), fixedBefore[k].get_rotation().get_matrix()(i, j));
            }
        }
    }
    for (std::size_t k = 2; k < ArcMap::kKeyFrames; ++k) {
        SCOPED_TRACE(k);
        // Not the adjuster's error: the optimum of this draw itself (Ceres ends at the same poses,
        // see the comparison below) lies up to 3.1e-3 rad from the truth at the keyframe farthest
        // from the fixed pair, where the moved sightings' Huber pull adds to the noise.
        EXPECT_LT(rotationError(arc.keyframes[k].getCamFromWorld(), arc.truePoses[k]), 4e-3f);
        EXPECT_LT(translationError(arc.keyframes[k].getCamFromWorld(), arc.truePoses[k]), 2e-2f);
    }

    // The good measurements of the six-view points are at the noise.
    double squares = 0.0;
    std::size_t good = 0;
    for (std::size_t j = 0; j < ArcMap::kPoints; ++j) {
        for (const KeyFrame& keyframe : arc.keyframes) {
            if (arc.movedLinks.count(linkOf(keyframe, arc.points[j])) != 0) {
                continue;
            }
            const TooN::Vector<2, float> r = MapInspector::calculateResidual(
                arc.points[j], keyframe, arc.map.getMeasurement(arc.points[j], keyframe));
            squares += static_cast<double>(r * r);
            ++good;
        }
    }
    EXPECT_LT(std::sqrt(squares / static_cast<double>(good)), 0.5 * std::sqrt(2.0) * 1.2);

    // Exactly the moved sightings of the six-view points fail; none of those points is bad.
    std::set<std::pair<const void*, const void*>> sixViewFailures;
    for (const auto& link : arc.map.failed()) {
        for (std::size_t j = 0; j < ArcMap::kPoints; ++j) {
            if (link.second == arc.points[j].getSharedData().get()) {
                sixViewFailures.insert(link);
            }
        }
    }
    // The fixed point is adjusted but never examined.
    std::set<std::pair<const void*, const void*>> sixViewMoved;
    for (const auto& link : arc.movedLinks) {
        for (std::size_t j = 0; j < ArcMap::kPoints; ++j) {
            if (j != 7 && link.second == arc.points[j].getSharedData().get()) {
                sixViewMoved.insert(link);
            }
        }
    }
    EXPECT_EQ(sixViewFailures, sixViewMoved);
    for (std::size_t j = 0; j < ArcMap::kPoints; ++j) {
        EXPECT_FALSE(arc.points[j]->bad) << j;
    }
    // A two-view point with one good sighting left is bad.
    EXPECT_TRUE(arc.points[ArcMap::kPoints]->bad);
    EXPECT_TRUE(arc.points[ArcMap::kPoints + 1]->bad);
    EXPECT_TRUE(arc.map.hasBadPoints());

    // A fixed point is still adjusted in a global adjustment.
    EXPECT_GT(TooN::norm(arc.points[7].getWorldPos() - fixedPointBefore), 0.0f);
    EXPECT_LT(TooN::norm(arc.points[7].getWorldPos() - arc.truePoints[7]),
              TooN::norm(fixedPointBefore - arc.truePoints[7]));
}

#if defined(OVRIX_HAVE_CERES)
// The global adjustment of a map in double precision by Ceres: the same reprojection residuals
// over poses (translation, angle-axis) and points, fixed keyframes held, every point free.
class CeresAdjustment {
public:
    // `huberSigma` 0: plain squares.
    CeresAdjustment(const Map& map, double huberSigma) {
        poses.resize(map.getKeyFrames().size());
        points.resize(map.getPoints().size());
        readFrom(map);
        for (std::size_t j = 0; j < points.size(); ++j) {
            const MapPoint& point = map.getPoints()[j];
            for (const auto& [keyframe, measurement] : map.getMeasurements(point)) {
                std::size_t k = 0;
                while (map.getKeyFrames()[k].getSharedData() != keyframe.getSharedData()) {
                    ++k;
                }
                auto* cost = new ceres::AutoDiffCostFunction<test::CeresReprojection, 2, 6, 3>(
                    new test::CeresReprojection{measurement.rootPos[0], measurement.rootPos[1]});
                problem.AddResidualBlock(cost, huberSigma > 0.0 ? new ceres::HuberLoss(huberSigma) : nullptr,
                                         poses[k].data(), points[j].data());
            }
        }
        for (std::size_t k = 0; k < poses.size(); ++k) {
            if (map.getKeyFrames()[k].isFixed()) {
                problem.SetParameterBlockConstant(poses[k].data());
            }
        }
    }

    // Takes the map's current poses and points as the blocks' values.
    void readFrom(const Map& map) {
        for (std::size_t k = 0; k < poses.size(); ++k) {
            const TooN::SE3<float>& pose = map.getKeyFrames()[k].getCamFromWorld();
            const TooN::Vector<3, float> w = pose.get_rotation().ln();
            for (int i = 0; i < 3; ++i) {
                poses[k][static_cast<std::size_t>(i)] = pose.get_translation()[i];
                poses[k][static_cast<std::size_t>(3 + i)] = w[i];
            }
        }
        for (std::size_t j = 0; j < points.size(); ++j) {
            const TooN::Vector<3, float> X = map.getPoints()[j].getWorldPos();
            for (int i = 0; i < 3; ++i) {
                points[j][static_cast<std::size_t>(i)] = X[i];
            }
        }
    }

    // Half the sum of the losses of the squared residuals, at the blocks' current values.
    double cost() {
        double value = 0.0;
        problem.Evaluate(ceres::Problem::EvaluateOptions(), &value, nullptr, nullptr, nullptr);
        return value;
    }

    // Solves to convergence from the blocks' values; the final cost.
    double solve() {
        ceres::Solver::Summary summary;
        ceres::Solve(test::convergedCeresOptions(ceres::DENSE_SCHUR), &problem, &summary);
        return summary.final_cost;
    }

    TooN::SE3<float> pose(std::size_t k) const {
        const auto& p = poses[k];
        return TooN::SE3<float>(TooN::SO3<float>::exp(TooN::makeVector(float(p[3]), float(p[4]), float(p[5]))),
                                TooN::makeVector(float(p[0]), float(p[1]), float(p[2])));
    }

    std::vector<std::array<double, 6>> poses;
    std::vector<std::array<double, 3>> points;
    ceres::Problem problem;
};

TEST(BundleAdjustment, GlobalAdjustmentEndsAtTheOptimumCeresFinds) {
    struct Case {
        const char* name;
        EstimatorType loss;
        bool moveSome;
        bool planar;
    };
    for (const Case& c : {Case{"plain squares", EstimatorType::NoLoss, false, false},
                          Case{"plain squares, outliers", EstimatorType::NoLoss, true, false},
                          Case{"Huber, outliers", EstimatorType::Huber, true, false},
                          Case{"planar scene, plain squares, outliers", EstimatorType::NoLoss, true, true},
                          Case{"planar scene, Huber, outliers", EstimatorType::Huber, true, true}}) {
        SCOPED_TRACE(c.name);
        ArcMap arc(c.moveSome, c.planar);
        const double sigma = c.loss == EstimatorType::Huber ? 2.0 : 0.0;
        CeresAdjustment oracle(arc.map, sigma);
        const double startCost = oracle.cost();
        const double optimum = oracle.solve();
        ASSERT_LT(optimum, 0.5 * startCost);

        BundleOstrum adjuster;
        adjuster.estimatorType = c.loss;
        adjuster.lossSigma = sigma;
        adjuster.bundleAdjustAll(arc.map);
        EXPECT_NEAR(CeresAdjustment(arc.map, sigma).cost(), optimum, 0.01 * optimum);
        // The free poses agree with Ceres's far below their distance from the truth; the planar
        // scene's flat valley lets poses whose costs agree to 1e-6 differ by about 1e-4 rad.
        for (std::size_t k = 2; k < ArcMap::kKeyFrames; ++k) {
            EXPECT_LT(rotationError(arc.keyframes[k].getCamFromWorld(), oracle.pose(k)), 5e-4f) << k;
            EXPECT_LT(translationError(arc.keyframes[k].getCamFromWorld(), oracle.pose(k)), 1e-3f) << k;
        }
    }
}

TEST(BundleAdjustment, HuberAdjustmentStopsByTheCostChangeWhereCeresUnderTheSameRuleStops) {
    // The default fifty iterations end the arc scene's run before the function tolerance is met:
    // the one point then still off the optimum (seen by two keyframes, one sighting moved) slides
    // along its good sighting's ray, lowering the cost by about 2e-5 of it per step. Ceres, which
    // also leaves Huber's negative curvature out, needs as many steps under the same tolerances.
    for (const bool planar : {false, true}) {
        SCOPED_TRACE(planar ? "planar scene" : "arc scene");
        ArcMap arc(true, planar);
        constexpr double kSigma = 2.0;
        CeresAdjustment oracle(arc.map, kSigma);
        ceres::Solver::Options sameRule = test::convergedCeresOptions(ceres::DENSE_SCHUR);
        const Options ours;
        sameRule.function_tolerance = ours.functionTolerance;
        sameRule.parameter_tolerance = ours.parameterTolerance;
        sameRule.gradient_tolerance = ours.gradientTolerance;
        ceres::Solver::Summary ceresSummary;
        ceres::Solve(sameRule, &oracle.problem, &ceresSummary);
        ASSERT_EQ(ceresSummary.termination_type, ceres::CONVERGENCE);
        const double optimum = oracle.solve();
        const int ceresSteps = static_cast<int>(ceresSummary.iterations.size()) - 1;

        BundleOstrum adjuster;
        adjuster.estimatorType = EstimatorType::Huber;
        adjuster.lossSigma = kSigma;
        adjuster.iterationCount = 100;
        adjuster.bundleAdjustAll(arc.map);
        EXPECT_EQ(adjuster.summary.termination, Summary::kFunctionTolerance);
        EXPECT_NEAR(adjuster.summary.iterations, ceresSteps, 3);
        EXPECT_NEAR(CeresAdjustment(arc.map, kSigma).cost(), optimum, 1e-4 * optimum);
    }
}
#else
TEST(BundleAdjustment, GlobalAdjustmentEndsAtTheOptimumCeresFinds) { GTEST_SKIP() << "Ceres is not installed"; }
#endif

// Two keyframes at the origin and one unit to the side; a point two units ahead of the first,
// seen by each at its projection offset by the case's pixels (NaN offsets: no measurement).
struct ThresholdCase {
    const char* name;
    TooN::Vector<3, float> point;
    float offsetFirst;
    float offsetSecond;  // NaN: the second keyframe does not see the point
    bool firstFails;
    bool secondFails;
    bool badAfterRemoveOutliers;
    bool badAfterGivenPoints;
};

class Thresholds : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(Thresholds, MeasurementsFailAboveTheThresholdAndPointsWithoutTwoGoodOnesAreBad) {
    const ThresholdCase& c = GetParam();
    for (const bool givenPoints : {false, true}) {
        SCOPED_TRACE(givenPoints ? "removeOutliersGivenPoints" : "removeOutliers");
        FailureMap map;
        const KeyFrame first = keyFrameAt(TooN::SE3<float>());
        const KeyFrame second = keyFrameAt(TooN::SE3<float>(TooN::SO3<float>(), TooN::makeVector(-1.0f, 0.0f, 0.0f)));
        map.addKeyFrame(first);
        map.addKeyFrame(second);
        MapPoint point;
        point.setWorldPos(c.point);
        const TooN::Vector<3, float> visible = TooN::makeVector(0.0f, 0.0f, 2.0f);
        std::vector<Map::Observation> observations{
            {first, point, measured(project(first.getCamFromWorld(), visible) + TooN::makeVector(c.offsetFirst, 0.0f))}};
        if (!std::isnan(c.offsetSecond)) {
            observations.emplace_back(
                second, point, measured(project(second.getCamFromWorld(), visible) + TooN::makeVector(0.0f, c.offsetSecond)));
        }
        map.addMeasurements(observations);
        map.addPoints({point});

        BundleOstrum adjuster;
        const bool changed = givenPoints ? adjuster.removeOutliersGivenPoints({first, second}, {point}, map)
                                         : adjuster.removeOutliers(map);
        const bool bad = givenPoints ? c.badAfterGivenPoints : c.badAfterRemoveOutliers;
        EXPECT_EQ(point->bad, bad);
        EXPECT_EQ(map.failed().count(linkOf(first, point)) != 0, c.firstFails);
        EXPECT_EQ(map.failed().count(linkOf(second, point)) != 0, c.secondFails);
        EXPECT_EQ(changed, bad || c.firstFails || c.secondFails);
        EXPECT_EQ(map.hasBadPoints(), bad);
    }
}

const float kUnseen = std::nanf("");
const TooN::Vector<3, float> kAhead = TooN::makeVector(0.0f, 0.0f, 2.0f);

INSTANTIATE_TEST_SUITE_P(
    BundleAdjustment, Thresholds,
    ::testing::Values(ThresholdCase{"ThreePixelsPass", kAhead, 3.0f, 0.0f, false, false, false, false},
                      ThresholdCase{"JustAboveFails", kAhead, 3.01f, 0.0f, true, false, true, true},
                      ThresholdCase{"BothFail", kAhead, 4.0f, -4.0f, true, true, true, true},
                      ThresholdCase{"OnePassingMeasurement", kAhead, 0.0f, kUnseen, false, false, false, true},
                      ThresholdCase{"OneFailingMeasurement", kAhead, 5.0f, kUnseen, true, false, true, true},
                      ThresholdCase{"BehindTheCameras", TooN::makeVector(0.0f, 0.0f, -2.0f), 0.0f, 0.0f, true, true, true,
                                    true},
                      ThresholdCase{"AtTheFirstCentre", TooN::makeVector(0.0f, 0.0f, 0.0f), 0.0f, 0.0f, true, true, true,
                                    true}),
    [](const ::testing::TestParamInfo<ThresholdCase>& info) { return std::string(info.param.name); });

TEST(BundleAdjustment, APointWithoutMeasurementsIsBadAndAFixedOneIsLeftAlone) {
    FailureMap map;
    MapPoint unseen;
    MapPoint fixedUnseen;
    fixedUnseen->isFixed = true;
    map.addPoints({unseen, fixedUnseen});
    BundleOstrum adjuster;
    EXPECT_TRUE(adjuster.bundleAdjustAll(map));
    EXPECT_EQ(adjuster.summary.iterations, 0);
    EXPECT_TRUE(unseen->bad);
    EXPECT_FALSE(fixedUnseen->bad);

    // The given-points removal examines fixed points too, unless initialised ones are held.
    MapPoint initialised;
    map.addPoints({initialised});
    EXPECT_TRUE(adjuster.removeOutliersGivenPoints({}, {fixedUnseen}, map));
    EXPECT_TRUE(fixedUnseen->bad);
    adjuster.fixInitializedPoints = true;
    EXPECT_FALSE(adjuster.removeOutliersGivenPoints({}, {initialised}, map));
    EXPECT_FALSE(adjuster.removeOutliers(map));
    EXPECT_FALSE(initialised->bad);
}

bool samePose(const TooN::SE3<float>& a, const TooN::SE3<float>& b) {
    return TooN::norm(a.ln() - b.ln()) == 0.0f;
}

// A window of keyframes 3 to 5 and the first 20 points of the arc.
struct Window {
    std::set<KeyFrame> keyframes;
    std::set<MapPoint> points;
    std::vector<TooN::SE3<float>> posesBefore;
    std::vector<TooN::Vector<3, float>> pointsBefore;

    explicit Window(const ArcMap& arc) {
        keyframes.insert(arc.keyframes.begin() + 3, arc.keyframes.end());
        points.insert(arc.points.begin(), arc.points.begin() + 20);
        for (const KeyFrame& keyframe : arc.keyframes) {
            posesBefore.push_back(keyframe.getCamFromWorld());
        }
        for (const MapPoint& point : arc.points) {
            pointsBefore.push_back(point.getWorldPos());
        }
    }
};

TEST(BundleAdjustment, LocalAdjustmentMovesOnlyTheWindow) {
    struct Case {
        const char* name;
        bool givenKeyframesOnly;
        bool skipOutlierRemoval;
        bool fixInitializedAndPoses;
    };
    for (const Case& c : {Case{"anchored", false, false, false}, Case{"givenKeyframesOnly", true, false, false},
                          Case{"skipOutlierRemoval", false, true, false}, Case{"onlyUninitialised", false, false, true}}) {
        SCOPED_TRACE(c.name);
        ArcMap arc;
        arc.points[1]->isInitialized = false;
        const Window window(arc);
        BundleOstrum adjuster;
        adjuster.estimatorType = EstimatorType::Huber;
        adjuster.lossSigma = 2.0;
        adjuster.fixInitializedPoints = c.fixInitializedAndPoses;
        adjuster.fixAllPoses = c.fixInitializedAndPoses;
        const bool result =
            adjuster.bundleAdjustRecent(window.keyframes, window.points, arc.map, false, c.givenKeyframesOnly, c.skipOutlierRemoval);
        EXPECT_GT(adjuster.summary.iterations, 0);
        if (c.skipOutlierRemoval) {
            EXPECT_FALSE(result);
            EXPECT_TRUE(arc.map.failed().empty());
        }
        // Keyframes outside the window are never written, anchoring or not.
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_TRUE(samePose(arc.keyframes[k].getCamFromWorld(), window.posesBefore[k])) << k;
        }
        // Held poses are written back through the rotation's logarithm and exponential.
        for (std::size_t k = 3; k < ArcMap::kKeyFrames; ++k) {
            const float change = TooN::norm(arc.keyframes[k].getCamFromWorld().ln() - window.posesBefore[k].ln());
            if (c.fixInitializedAndPoses) {
                EXPECT_LT(change, 1e-5f) << k;
            } else {
                EXPECT_GT(change, 1e-4f) << k;
            }
        }
        for (std::size_t j = 0; j < arc.points.size(); ++j) {
            const bool moved = TooN::norm(arc.points[j].getWorldPos() - window.pointsBefore[j]) > 0.0f;
            // Point 7 is fixed: held while fixInitializedPoints is clear.
            const bool expected = j < 20 && (c.fixInitializedAndPoses ? j == 1 : j != 7);
            EXPECT_EQ(moved, expected) << j;
        }
        if (c.givenKeyframesOnly || c.fixInitializedAndPoses) {
            continue;
        }
        // Anchored by the fixed keyframes outside it, the window comes back towards the truth.
        for (std::size_t k = 3; k < ArcMap::kKeyFrames; ++k) {
            EXPECT_LT(translationError(arc.keyframes[k].getCamFromWorld(), arc.truePoses[k]),
                      translationError(window.posesBefore[k], arc.truePoses[k]))
                << k;
        }
    }
}

// The adjuster keeps its problem, block records and table nodes from run to run: after a global
// and a local adjustment of another map, a local adjustment ends exactly where a new adjuster's
// ends.
TEST(BundleAdjustment, AnAdjustmentAfterOthersEndsExactlyWhereANewAdjustersEnds) {
    const auto configured = [](BundleOstrum& adjuster) {
        adjuster.estimatorType = EstimatorType::Huber;
        adjuster.lossSigma = 2.0;
    };
    BundleOstrum used;
    configured(used);
    {
        ArcMap other(true, true);
        used.bundleAdjustAll(other.map);
        std::set<MapPoint> some(other.points.begin() + 30, other.points.end());
        const std::set<KeyFrame> all(other.keyframes.begin(), other.keyframes.end());
        used.bundleAdjustRecent(all, some, other.map, true, false, false);
    }
    ArcMap again;
    ArcMap fresh;
    BundleOstrum adjuster;
    configured(adjuster);
    const Window againWindow(again);
    const Window freshWindow(fresh);
    const bool usedResult =
        used.bundleAdjustRecent(againWindow.keyframes, againWindow.points, again.map, false, false, false);
    const bool freshResult =
        adjuster.bundleAdjustRecent(freshWindow.keyframes, freshWindow.points, fresh.map, false, false, false);

    EXPECT_EQ(usedResult, freshResult);
    EXPECT_EQ(used.summary.iterations, adjuster.summary.iterations);
    EXPECT_EQ(used.summary.finalCost, adjuster.summary.finalCost);
    for (std::size_t k = 0; k < ArcMap::kKeyFrames; ++k) {
        EXPECT_TRUE(samePose(again.keyframes[k].getCamFromWorld(), fresh.keyframes[k].getCamFromWorld())) << k;
    }
    for (std::size_t j = 0; j < again.points.size(); ++j) {
        const TooN::Vector<3, float> a = again.points[j].getWorldPos();
        const TooN::Vector<3, float> b = fresh.points[j].getWorldPos();
        EXPECT_TRUE(a[0] == b[0] && a[1] == b[1] && a[2] == b[2]) << j;
        EXPECT_EQ(again.points[j]->bad, fresh.points[j]->bad) << j;
    }
    EXPECT_EQ(again.map.failed().size(), fresh.map.failed().size());
}

TEST(BundleAdjustment, AHeldPointSeenOnlyFromFixedKeyFramesGivesNoTerm) {
    ArcMap arc;
    for (const KeyFrame& keyframe : arc.keyframes) {
        keyframe.setFixed(true);
    }
    arc.points[0]->isFixed = true;
    const std::set<KeyFrame> window(arc.keyframes.begin(), arc.keyframes.end());
    BundleOstrum adjuster;
    adjuster.squaredErrorThreshold = 1e6;
    EXPECT_FALSE(adjuster.bundleAdjustRecent(window, {arc.points[0]}, arc.map, true, true, false));
    EXPECT_EQ(adjuster.summary.iterations, 0);
    EXPECT_EQ(adjuster.minimizer.get(), nullptr);
}

// While alive, takes what is written to standard output and hands each complete line that
// starts with '#' (the minimiser's step lines when `verbose` is set) to `onStep`.
class StepLineTap : public std::streambuf {
public:
    explicit StepLineTap(std::function<void(const std::string&)> onStep)
        : onStep_(std::move(onStep)), previous_(std::cout.rdbuf(this)) {}
    StepLineTap(const StepLineTap&) = delete;
    StepLineTap& operator=(const StepLineTap&) = delete;
    ~StepLineTap() override { std::cout.rdbuf(previous_); }

protected:
    int_type overflow(int_type c) override {
        if (c == '\n') {
            if (!line_.empty() && line_[0] == '#') {
                onStep_(line_);
            }
            line_.clear();
        } else if (c != traits_type::eof()) {
            line_.push_back(static_cast<char>(c));
        }
        return traits_type::not_eof(c);
    }

private:
    std::function<void(const std::string&)> onStep_;
    std::streambuf* previous_;
    std::string line_;
};

TEST(BundleAdjustment, AnAbortMidSolveEndsItAfterTheCurrentIteration) {
    ArcMap arc;
    BundleOstrum adjuster;
    adjuster.estimatorType = EstimatorType::Huber;
    adjuster.lossSigma = 2.0;
    adjuster.options.verbose = true;
    const TooN::SE3<float> before = arc.keyframes[5].getCamFromWorld();
    int abortedAt = -1;
    {
        // The request comes during the step line of the third iteration that made a step.
        int steps = 0;
        const StepLineTap tap([&](const std::string& line) {
            if (++steps == 3) {
                abortedAt = std::atoi(line.c_str() + 1);
                adjuster.abortBundleAdjust();
            }
        });
        adjuster.bundleAdjustAll(arc.map);
    }
    ASSERT_GE(abortedAt, 3);
    EXPECT_EQ(adjuster.summary.iterations, abortedAt);
    EXPECT_EQ(adjuster.summary.termination, Summary::kNoTestMet);
    // What the run reached is written back: the free keyframes are on their way to the truth.
    EXPECT_LT(adjuster.summary.finalCost, adjuster.summary.initialCost);
    EXPECT_LT(rotationError(arc.keyframes[5].getCamFromWorld(), arc.truePoses[5]), rotationError(before, arc.truePoses[5]));
    // The request ended with that run: the next one runs to its end.
    ArcMap again(false);
    adjuster.estimatorType = EstimatorType::NoLoss;
    adjuster.options.verbose = false;
    adjuster.bundleAdjustAll(again.map);
    EXPECT_NE(adjuster.summary.termination, Summary::kNoTestMet);
}

TEST(BundleAdjustment, AdjustmentsWhileAnotherThreadKeepsAbortingAreClean) {
    ovrix::test::runOnOwnThread([] {
        BundleOstrum adjuster;
        std::atomic<bool> done{false};
        std::thread aborting([&] {
            while (!done.load()) {
                adjuster.abortBundleAdjust();
                std::this_thread::yield();
            }
        });
        ArcMap arc(false);
        const std::set<KeyFrame> window(arc.keyframes.begin() + 3, arc.keyframes.end());
        const std::set<MapPoint> points(arc.points.begin(), arc.points.end());
        for (int i = 0; i < 10; ++i) {
            adjuster.bundleAdjustAll(arc.map);
            adjuster.bundleAdjustRecent(window, points, arc.map, i % 2 == 0, false, false);
            for (const KeyFrame& keyframe : arc.keyframes) {
                EXPECT_TRUE(test::isFinite(keyframe.getCamFromWorld()));
            }
        }
        done.store(true);
        aborting.join();

        // Without aborts the same adjuster runs to the end and reaches the truth.
        adjuster.bundleAdjustAll(arc.map);
        EXPECT_NE(adjuster.summary.termination, Summary::kNoTestMet);
        for (std::size_t k = 2; k < ArcMap::kKeyFrames; ++k) {
            EXPECT_LT(rotationError(arc.keyframes[k].getCamFromWorld(), arc.truePoses[k]), 2e-3f) << k;
        }
    });
}

}  // namespace
}  // namespace keldra
