#include "engine/foundation/RandomStream.h"
#include "engine/planes/PointPreparation.h"
#include "engine/planes/Reconstruction.h"
#include "tests/engine/planes/support/PlaneScenes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace recon {
namespace point_preparation_test {

using test::Position;

class PointPreparation : public ::testing::Test {
protected:
    void SetUp() override { Reconstruction::_config = keldra::ReconstructionConfiguration(false); }
    void TearDown() override { Reconstruction::_config = keldra::ReconstructionConfiguration(false); }

    // The neighbour forest draws from this stream, whatever drew before: one under which it
    // finds the neighbours of every octahedron point (an approximate search may miss some, and
    // spacings that come out too large move the cap).
    RandomStream _random{2};
    const RandomStream::Binding _binding{_random};
};

// Regular octahedra of edge `edge`, 1 m apart on a 4 x 4 grid: every point's third and fourth
// nearest neighbours lie exactly one edge away, so each knnDistance is the edge where the forest
// finds them (it is approximate: a missed neighbour makes a point's spacing larger).
std::vector<Position> octahedra(float edge) {
    const float a = edge / std::sqrt(2.0f);
    std::vector<Position> points;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            const float x = static_cast<float>(i);
            const float y = static_cast<float>(j);
            for (const Position& v : {Position{a, 0, 0}, Position{-a, 0, 0}, Position{0, a, 0}, Position{0, -a, 0},
                                      Position{0, 0, a}, Position{0, 0, -a}}) {
                points.push_back({x + v[0], y + v[1], 0.5f + v[2]});
            }
        }
    }
    return points;
}

TEST_F(PointPreparation, SpacingScalesTheNeighbourhoodWithTheMeanNeighbourDistance) {
    struct Case {
        float edge;
        float scale;  // at a mean spacing of exactly the edge
    };
    for (const Case c : {Case{0.01f, 1.0f}, Case{0.055f, 2.5f}, Case{0.2f, 4.0f}}) {
        SCOPED_TRACE(c.edge);
        const keldra::SerializedMapInfo snapshot = test::snapshotOf(octahedra(c.edge));
        _random.seed(1);
        PlaneDetectionContextInternal run;
        float meanSpacing = -1.0f;
        ASSERT_TRUE(preparePoints(run, snapshot, &meanSpacing));
        ASSERT_EQ(run.points.size(), 96u);
        std::size_t exact = 0;
        double sum = 0.0;
        for (const Point3dProps& p : run.points) {
            EXPECT_GE(p.knnDistance, c.edge - 1e-6f);
            exact += std::fabs(p.knnDistance - c.edge) < 1e-6f ? 1 : 0;
            sum += p.knnDistance;
        }
        EXPECT_GT(exact, 80u);
        EXPECT_EQ(meanSpacing, run.knnDistanceMean);
        EXPECT_FLOAT_EQ(meanSpacing, static_cast<float>(sum / 96.0));
        // 1 + 3 t, t rising from 0 at a spacing of 0.01 to 1 at 0.1.
        const double t = std::clamp((static_cast<double>(meanSpacing) - 0.01) / 0.09, 0.0, 1.0);
        EXPECT_NEAR(run.densityScale, 1.0 + 3.0 * t, 1e-6);
        EXPECT_NEAR(run.densityScale, c.scale, 0.1f);
        // Each point's neighbourhood: its cell's mean spacing, capped where 95 % of the points'
        // cells lie, times the scale.
        for (const auto& cell : run.pointsGrid.cells) {
            for (const int id : cell) {
                const std::size_t element = static_cast<std::size_t>(&cell - run.pointsGrid.cells.data());
                EXPECT_LE(run.points[static_cast<std::size_t>(id)].neighbourhoodDistance,
                          run.densityGrid.cells[element] * run.densityScale * (1 + 1e-5f));
                EXPECT_GE(run.points[static_cast<std::size_t>(id)].neighbourhoodDistance, c.edge * run.densityScale * (1 - 1e-5f));
            }
        }
    }
}

TEST_F(PointPreparation, OutlyingSpacingsAreCappedAndTinyOnesRaised) {
    std::vector<Position> points = octahedra(0.05f);
    for (int i = 0; i < 8; ++i) {
        points.push_back({0.5f + 0.4f * static_cast<float>(i % 4), 0.5f + 2.0f * static_cast<float>(i / 4), 0.9f});
    }
    PlaneDetectionContextInternal run;
    ASSERT_TRUE(preparePoints(run, test::snapshotOf(points), nullptr));
    // 96 of 104 spacings fall into the first of 30 bins of width max(0.5 x box, 2) / 29: the cap
    // is that width.
    const float cap = std::max(0.5f * run.boxExtentMax, 2.0f) / 29.0f;
    for (const Point3dProps& p : run.points) {
        if (p.position[2] == 0.9f) {
            EXPECT_FLOAT_EQ(p.knnDistance, cap);
        } else {
            EXPECT_GE(p.knnDistance, 0.05f - 1e-6f);
            EXPECT_LE(p.knnDistance, cap);
        }
    }

    // Five points within 3 mm (clustering off): raised to the clustering distance.
    Reconstruction::_config.horizontalPointDist = 0.35;
    std::vector<Position> tight = octahedra(0.05f);
    for (int i = 0; i < 5; ++i) {
        tight.push_back({2.5f + 0.0006f * static_cast<float>(i), 2.5f, 0.5f});
    }
    PlaneDetectionContextInternal raised;
    ASSERT_TRUE(preparePoints(raised, test::snapshotOf(tight), nullptr));
    ASSERT_EQ(raised.points.size(), 101u);
    for (std::size_t i = 96; i < 101; ++i) {
        EXPECT_FLOAT_EQ(raised.points[i].knnDistance, 0.005f);
    }
}

TEST_F(PointPreparation, NearDuplicatesBecomeOnePointCarryingBoth) {
    struct Case {
        const char* name;
        float duplicateParallax;
        bool clustering;
        std::size_t points;
        bool duplicateSurvives;
    };
    const Case cases[] = {
        {"larger parallax survives", 20.0f, true, 96, true},
        {"equal parallax: the first visited", 10.0f, true, 96, false},
        {"metric distances do not cluster", 20.0f, false, 97, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reconstruction::_config = keldra::ReconstructionConfiguration(false);
        if (!c.clustering) {
            Reconstruction::_config.horizontalPointDist = 0.35;
        }
        std::vector<Position> points = octahedra(0.05f);
        const Position vertex = points[0];
        points.push_back({vertex[0] + 0.003f, vertex[1], vertex[2]});
        keldra::SerializedMapInfo snapshot = test::snapshotOf(points);
        snapshot.maxParallax.back() = c.duplicateParallax;
        PlaneDetectionContextInternal run;
        ASSERT_TRUE(preparePoints(run, snapshot, nullptr));
        ASSERT_EQ(run.points.size(), c.points);
        if (!c.clustering) {
            continue;
        }
        std::size_t carriers = 0;
        for (std::size_t i = 0; i < run.points.size(); ++i) {
            const Point3dProps& p = run.points[i];
            EXPECT_EQ(p.index, static_cast<int>(i));
            if (p.mapPointIndices.size() == 2) {
                ++carriers;
                EXPECT_EQ(p.parallax, c.duplicateSurvives ? 20.0f : 10.0f);
                EXPECT_EQ(p.position[0], c.duplicateSurvives ? vertex[0] + 0.003f : vertex[0]);
                std::vector<int> indices = p.mapPointIndices;
                std::sort(indices.begin(), indices.end());
                EXPECT_EQ(indices, (std::vector<int>{0, 96}));
            }
        }
        EXPECT_EQ(carriers, 1u);
        // Every point sits in the grid cell list under its new index.
        std::size_t listed = 0;
        for (const auto& cell : run.pointsGrid.cells) {
            listed += cell.size();
        }
        EXPECT_EQ(listed, run.points.size());
    }
}

TEST_F(PointPreparation, ThePointPassFiltersCountsAndRegistersPoints) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Twelve points: measurement counts and parallaxes chosen against the minima 2 and 3.
    keldra::SerializedMapInfo snapshot;
    snapshot.mapPoints = {{0, 0, 0}, {1, 0, 0},   {0, 1, 0},   {1, 1, 0},   {0.5f, 0.5f, 0}, {2, 0, 0},
                          {0, 2, 0}, {nan, 0, 0}, {0, inf, 0}, {3, 3, 0.5f}, {1.5f, 1, 0},   {500, 0, 0}};
    snapshot.nMeasurements = {5, 1, 2, 5, 5, 0, 3, 5, 5, 5, 5, 5};
    snapshot.maxParallax = {10, 10, 2.9f, -1, nan, 10, 10, 10, 10, 3, 4, 10};
    PlaneDetectionStats stats;
    stats.cntPointsInitialized = 99;
    PlaneDetectionContextInternal run;
    run.stats = &stats;
    Reconstruction::_config.nPointsValidMin = 1;
    // Bins of 1 m: the last of 70 takes the point at 500 m, and the cube reaches to 71 m.
    Reconstruction::_config.binSize = 1.0f;
    ASSERT_TRUE(preparePoints(run, snapshot, nullptr));
    // Kept: counts >= 2 and parallax >= 3 (a parallax that is not a number is not refused), a
    // finite position inside the cutoff cube (500 lies beyond it): 0, 4, 6, 9, 10.
    std::vector<int> kept;
    for (const Point3dProps& p : run.points) {
        kept.push_back(p.mapPointIndices[0]);
    }
    EXPECT_EQ(kept.size(), 5u);
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<int>{0, 4, 6, 9, 10}));
    EXPECT_EQ(stats.cntPointsTotal, 12);
    EXPECT_EQ(stats.cntPointsValid, 5);
    EXPECT_EQ(stats.cntPointsValidMeasurements, 10);  // all but the counts 1, 0
    EXPECT_EQ(stats.cntPointsValidParallax, 9);       // 10 x 7, 3, 4 (not 2.9, -1, nan)
    EXPECT_EQ(stats.cntPointsInitialized, 10);       // all but -1 and nan
    EXPECT_EQ(stats.cntPointsValidInBB, 9);          // finite and inside the cube
    EXPECT_LT(run.boxMax[0], 500.0f);

    // Without the grid filter (as with metric distances, where no points are merged) the far
    // point is a working point too, outside the grid.
    Reconstruction::_config.filterPointsByGrid = false;
    Reconstruction::_config.horizontalPointDist = 0.35;
    Reconstruction::_config.verticalPointDist = 0.1;
    PlaneDetectionContextInternal unfiltered;
    ASSERT_TRUE(preparePoints(unfiltered, snapshot, nullptr));
    ASSERT_EQ(unfiltered.points.size(), 6u);
    const Point3dProps& far = unfiltered.points.back();
    EXPECT_EQ(far.mapPointIndices[0], 11);
    EXPECT_EQ(far.neighbourhoodDistance, 0.0f);
    EXPECT_EQ(far.knnDistance, 0.005f);  // no spacing of its own: the floor
    std::size_t element = 0;
    EXPECT_FALSE(unfiltered.pointsGrid.cellOf(far.position.data(), element) &&
                 std::count(unfiltered.pointsGrid.cells[element].begin(), unfiltered.pointsGrid.cells[element].end(),
                            far.index) > 0);
}

TEST_F(PointPreparation, ListsOfAnotherLengthFilterNothingAndGiveTheMinima) {
    keldra::SerializedMapInfo snapshot = test::snapshotOf(octahedra(0.05f));
    snapshot.maxParallax.assign(10, 0.0f);
    snapshot.nMeasurements.assign(200, 0);
    PlaneDetectionContextInternal run;
    ASSERT_TRUE(preparePoints(run, snapshot, nullptr));
    ASSERT_EQ(run.points.size(), 96u);
    for (const Point3dProps& p : run.points) {
        EXPECT_EQ(p.nKeyframes, 2);
        EXPECT_EQ(p.parallax, 3.0f);
    }
}

}  // namespace point_preparation_test
}  // namespace recon
