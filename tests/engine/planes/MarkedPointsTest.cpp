/*
 * Checks that grid-backed neighbour queries on a MarkedPoints set agree with a brute-force scan of
 * its members. Random points feed a plane-detection context, and extra points are appended outside
 * the coordinate range. Over two rounds the set is reset, filled with about a third of the points,
 * and thinned by removals. It is then queried with collectWithin, countWithin and anyWithin at
 * several radii.
 */
#include "engine/planes/MarkedPoints.h"
#include "engine/planes/VectorMath.h"
#include "tests/engine/planes/support/PlaneScenes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <vector>

namespace recon {
namespace marked_points_test {

// Neighbour counts through the grid equal those of a scan of every member, for members inside
// and outside the grid, radii below and above a cell, and members taken out again.
TEST(MarkedPoints, CountsTheSameMembersAsAScanOfTheWholeSet) {
    // A fixed seed keeps the positions and the member choice the same on every run.
    std::mt19937 random(3);
    std::uniform_real_distribution<float> coordinate(-1.0f, 1.0f);
    std::vector<test::Position> positions;
    for (int i = 0; i < 600; ++i) {
        positions.push_back({coordinate(random), coordinate(random), 0.3f * coordinate(random)});
    }
    PlaneDetectionContextInternal ctx = test::runContext(positions, 0.05f, 0.1f);
    // Points the grid does not hold, as working points beyond the cutoff cube are.
    for (int i = 0; i < 20; ++i) {
        // The new point's index equals its slot in ctx.points, so lookups by index stay
        // consistent.
        const int index = static_cast<int>(ctx.points.size());
        // x runs from 1.02 to 1.21, past the largest generated coordinate of 1.
        ctx.points.emplace_back(test::Position{1.02f + 0.01f * i, coordinate(random), 0.0f}, index, index, 5, 10.0f);
    }

    MarkedPoints members;
    for (int round = 0; round < 2; ++round) {
        // The second round reuses the same object, so it also checks that reset drops the first
        // round's members.
        members.reset(ctx.points.size(), ctx.pointsGrid);
        std::vector<bool> member(ctx.points.size(), false);
        for (std::size_t i = 0; i < ctx.points.size(); ++i) {
            if (random() % 3 == 0) {
                members.add(static_cast<int>(i), ctx.points);
                member[i] = true;
            }
        }
        // Only every seventh index that is currently a member gets removed, so remove is never
        // called on a non-member.
        for (std::size_t i = 0; i < ctx.points.size(); i += 7) {
            if (member[i]) {
                members.remove(static_cast<int>(i), ctx.points);
                member[i] = false;
            }
        }
        for (const float radius : {0.03f, 0.1f, 0.5f, 3.0f}) {
            for (std::size_t q = 0; q < ctx.points.size(); q += 5) {
                const Eigen::Vector3f p = positionOf(ctx.points[q]);
                std::vector<int> expected;
                for (std::size_t i = 0; i < ctx.points.size(); ++i) {
                    // The strict less-than and the skipped query point q mirror what the queries
                    // are expected to return.
                    if (member[i] && i != q && squaredDistance(positionOf(ctx.points[i]), p) < radius * radius) {
                        expected.push_back(static_cast<int>(i));
                    }
                }
                std::vector<int> found;
                members.collectWithin(p, radius * radius, ctx.points, static_cast<int>(q), found);
                // Grid order need not match index order, so the results are sorted before
                // comparing.
                std::sort(found.begin(), found.end());
                ASSERT_EQ(found, expected) << "radius " << radius << ", point " << q;
                // With a limit of 2 the count caps at 2: five neighbours give 2, one neighbour
                // gives 1.
                EXPECT_EQ(members.countWithin(p, radius * radius, 2, ctx.points, static_cast<int>(q)),
                          std::min<int>(2, static_cast<int>(expected.size())));
                EXPECT_EQ(members.anyWithin(p, radius * radius, ctx.points, static_cast<int>(q)), !expected.empty());
            }
        }
    }
}

}  // namespace marked_points_test
}  // namespace recon
