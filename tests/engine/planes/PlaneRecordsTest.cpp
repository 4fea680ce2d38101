/*
 * Unit tests for the plane records and the small containers used in detection. They cover a
 * working plane's default field values, how its tested-id lists behave under copying versus
 * moving, and the freeing of linked hypothesis chains hanging off a Plane. They also cover the
 * camera and gravity kept by a detection context, and how a CellGrid maps positions to cell
 * indices.
 */
#include "engine/planes/CellGrid.h"
#include "engine/planes/PlaneDetectionContext.h"
#include "engine/planes/PlaneProps.h"
#include "engine/planes/Reconstruction.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace recon {
namespace plane_records_test {

// True only when all three components are NaN, the value every uncomputed vector starts with.
bool allNan(const Eigen::Vector3f& v) {
    return std::isnan(v.x()) && std::isnan(v.y()) && std::isnan(v.z());
}

TEST(PlaneRecords, ADefaultWorkingPlaneHasNothingComputedYet) {
    const PlaneProps plane;
    EXPECT_EQ(plane.confidence, 0.0);
    EXPECT_EQ(plane.persistentId, -1);
    EXPECT_EQ(plane.id, -1);
    EXPECT_FALSE(plane.reported);
    EXPECT_FALSE(plane.confidenceBonus);
    // The three flags start true, while every vector, thickness and distance statistic starts as
    // NaN, the confidence as 0 and both ids as -1.
    EXPECT_TRUE(plane.normalChanged);
    EXPECT_TRUE(plane.grown);
    EXPECT_TRUE(plane.thicknessOutdated);
    for (const Eigen::Vector3f* v :
         {&plane.center, &plane.normal, &plane.hullCenter, &plane.xAxis, &plane.yAxis, &plane.axesNormal}) {
        EXPECT_TRUE(allNan(*v));
    }
    EXPECT_TRUE(std::isnan(plane.inlierDistMax));
    for (const float value : {plane.keyframesMean, plane.parallaxMean, plane.extensionRatio, plane.extensionMax,
                              plane.extensionWidth, plane.knnDistanceMean, plane.knnDistanceMax,
                              plane.knnDistanceMin}) {
        EXPECT_TRUE(std::isnan(value));
    }
    EXPECT_FALSE(plane.halfSpacePoint.has_value());
    EXPECT_TRUE(plane.pointIds.empty());
}

PlaneProps testedPlane(int persistentId) {
    PlaneProps plane;
    plane.persistentId = persistentId;
    plane.confidence = 0.5 + persistentId;
    plane.pointIds = {persistentId, persistentId + 1};
    plane.center = Eigen::Vector3f(1.0f, 2.0f, 3.0f);
    plane.halfSpacePoint = std::array<float, 3>{0.0f, 0.0f, 1.0f};
    plane.mergeTestedIds = {persistentId + 10};
    plane.intersectionTestedIds = {persistentId + 20};
    return plane;
}

TEST(PlaneRecords, CopiesLeaveTheTestedIdListsBehindWhileRelocationsKeepThem) {
    const PlaneProps source = testedPlane(1);

    // Copy construction keeps the ids, points, centre and half-space but starts with empty
    // merge-tested and intersection-tested lists.
    const PlaneProps copy(source);
    EXPECT_EQ(copy.persistentId, 1);
    EXPECT_EQ(copy.pointIds, source.pointIds);
    EXPECT_EQ(copy.center, source.center);
    EXPECT_TRUE(copy.halfSpacePoint.has_value());
    EXPECT_TRUE(copy.mergeTestedIds.empty());
    EXPECT_TRUE(copy.intersectionTestedIds.empty());

    PlaneProps target = testedPlane(5);
    // Copy assignment takes the source's other fields but leaves the target's own lists, 15 and
    // 25, in place.
    target = source;
    EXPECT_EQ(target.persistentId, 1);
    EXPECT_EQ(target.confidence, 1.5);
    EXPECT_EQ(target.mergeTestedIds, std::vector<int>{15});
    EXPECT_EQ(target.intersectionTestedIds, std::vector<int>{25});

    // A list that grows or closes a gap moves its planes whole.
    std::vector<PlaneProps> planes;
    // Twenty pushes make the vector grow, which relocates the stored planes.
    for (int i = 0; i < 20; ++i) {
        planes.push_back(testedPlane(i));
    }
    // Erasing index 3 shifts every later plane down one place, so from there on index i holds the
    // record first made for i + 1.
    planes.erase(planes.begin() + 3);
    for (std::size_t i = 0; i < planes.size(); ++i) {
        // The lists follow their planes through growth and erasure, so relocation moves them,
        // unlike a copy.
        const int expected = static_cast<int>(i < 3 ? i : i + 1);
        EXPECT_EQ(planes[i].persistentId, expected);
        EXPECT_EQ(planes[i].mergeTestedIds, std::vector<int>{expected + 10});
        EXPECT_EQ(planes[i].intersectionTestedIds, std::vector<int>{expected + 20});
    }
}

// Under AddressSanitizer a node freed twice or not at all fails the test.
TEST(PlaneRecords, PlanesWithHypothesisChainsAreFreedNodeByNodeOnce) {
    {
        PlaneDetectionContext ctx;
        for (int i = 0; i < 4; ++i) {
            Plane plane;
            plane.id = i;
            Plane* tail = &plane;
            // Chain lengths cycle 1, 2, 3, 1 for planes 0 to 3, and each node is allocated with
            // new.
            for (int k = 0; k < i % 3 + 1; ++k) {
                tail->next = new Plane();
                tail->next->pointIds = {k, k + 1};
                tail = tail->next;
            }
            // The local plane and its copy in the context both exist until the iteration ends, and
            // the test still expects each node to be freed once.
            ctx.planes.push_back(plane);
        }
        // A plane with no chain is also stored, so freeing must cope with a plane that has no next
        // node.
        ctx.planes.push_back(Plane());
    }

    std::vector<Plane> planes(2);
    planes[0].next = new Plane();
    planes[0].next->next = new Plane();
    // deletePlanes frees the two nodes chained to planes[0] and empties the vector.
    Reconstruction::deletePlanes(planes);
    EXPECT_TRUE(planes.empty());
    // A second call on the now empty vector has nothing left to free.
    Reconstruction::deletePlanes(planes);
}

TEST(PlaneRecords, TheContextKeepsTheLastCameraAndGravity) {
    PlaneDetectionContext ctx;
    EXPECT_FALSE(ctx.gravity.has_value());
    ctx.setGravity({0.0f, 0.0f, -1.0f});
    // Each setGravity call replaces the previous value.
    ctx.setGravity({0.0f, -1.0f, 0.0f});
    ASSERT_TRUE(ctx.gravity.has_value());
    EXPECT_EQ(*ctx.gravity, (std::array<float, 3>{0.0f, -1.0f, 0.0f}));
    ctx.unsetGravity();
    EXPECT_FALSE(ctx.gravity.has_value());

    ctx.setCamera({1.0f, 2.0f, 3.0f}, {0.0f, 0.0f, 1.0f});
    // setCamera likewise keeps only the latest position and direction.
    ctx.setCamera({4.0f, 5.0f, 6.0f}, {1.0f, 0.0f, 0.0f});
    EXPECT_EQ(*ctx.cameraPosition, (std::array<float, 3>{4.0f, 5.0f, 6.0f}));
    EXPECT_EQ(*ctx.cameraDirection, (std::array<float, 3>{1.0f, 0.0f, 0.0f}));

    ctx.planes.resize(3);
    // clear empties the planes but leaves the camera in place.
    ctx.clear();
    EXPECT_TRUE(ctx.planes.empty());
    EXPECT_TRUE(ctx.cameraPosition.has_value());
}

TEST(PlaneRecords, ACellGridPlacesPositionsAndRefusesThoseOutsideIt) {
    CellGrid<int> grid;
    std::size_t element = 0;
    const float inside[3] = {0.5f, 0.5f, 0.5f};
    // Before create there are no cells, so every lookup fails.
    EXPECT_FALSE(grid.cellOf(inside, element));  // no cells yet

    grid.create({0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}, 30);
    // For this unit box, scale is res - 1, and there are res cubed cells.
    EXPECT_EQ(grid.scale, 29.0f);
    EXPECT_EQ(grid.res, 30);
    EXPECT_EQ(grid.resSquared, 900);
    EXPECT_EQ(grid.cellCount, 27000u);
    EXPECT_EQ(grid.cells.size(), 27000u);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::array<float, 3> position;
        bool hasCell;
        std::size_t element;
    };
    // An index is x + 30y + 900z over per-axis cell numbers. (0.5, 0.5, 0.5) gives 14 on each
    // axis, so 14 + 420 + 12600 = 13034, and (1, 0, 0) gives x = 29.
    const Case cases[] = {
        {{0.5f, 0.5f, 0.5f}, true, 13034},
        {{1.0f, 1.0f, 1.0f}, true, 26999},
        {{0.0f, 0.0f, 0.0f}, true, 0},
        {{1.0f, 0.0f, 0.0f}, true, 29},
        {{nan, 0.5f, 0.5f}, false, 0},
        {{0.5f, 0.5f, std::numeric_limits<float>::infinity()}, false, 0},
        {{1e30f, 0.5f, 0.5f}, false, 0},
        {{-1e30f, 0.5f, 0.5f}, false, 0},
        {{1.04f, 0.5f, 0.5f}, false, 0},
    };
    // NaN, infinite and huge coordinates are refused, as is 1.04, which scales to 30.16 and lies
    // past the last index, 29.
    for (const Case& c : cases) {
        // A sentinel value that is left unchecked whenever the position is refused.
        element = 12345;
        EXPECT_EQ(grid.cellOf(c.position.data(), element), c.hasCell)
            << c.position[0] << " " << c.position[1] << " " << c.position[2];
        if (c.hasCell) {
            EXPECT_EQ(element, c.element);
        }
    }
}

}  // namespace plane_records_test
}  // namespace recon
