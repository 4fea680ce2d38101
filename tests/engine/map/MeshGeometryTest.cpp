#include "engine/map/Mesh.h"
#include "tests/engine/support/MeshBuilder.h"

#include <gtest/gtest.h>

#include <TooN/so3.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace keldra {
namespace {

using test::v3;

using Vector3 = TooN::Vector<3, float>;
using test::meshOf;
using Edges = std::map<Mesh::Edge, std::vector<std::int32_t>>;

void expectNear(const Vector3& actual, const Vector3& expected, float tolerance = 1e-6f) {
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "component " << i;
    }
}

// ---------------------------------------------------------------------------------------------
// Attributes, relations and normals

TEST(MeshGeometry, AUnitTriangle) {
    Mesh mesh = meshOf({v3(0, 0, 0), v3(1, 0, 0), v3(0, 1, 0)}, {{0, 1, 2}});
    mesh.computeAttributesAndRelations();
    expectNear(mesh.faces[0].center, v3(1.0f / 3.0f, 1.0f / 3.0f, 0.0f));
    expectNear(mesh.faces[0].normal, v3(0, 0, 1));
    for (const Vertex& vertex : mesh.vertices) {
        expectNear(vertex.normal, v3(0, 0, 1));
        EXPECT_TRUE(vertex.hasNormal);
    }
    EXPECT_EQ(mesh.edgeFaces, (Edges{{{0, 1}, {0}}, {{1, 2}, {0}}, {{0, 2}, {0}}}));
    EXPECT_EQ(mesh.edgeFlags, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(mesh.vertexFaces, (std::map<std::int32_t, std::vector<std::int32_t>>{{0, {0}}, {1, {0}}, {2, {0}}}));

    // The tables are appended to until the sub-mesh normals are made, which empties them.
    mesh.computeAttributesAndRelations();
    EXPECT_EQ(mesh.edgeFlags.size(), 6u);
    EXPECT_EQ(mesh.edgeFaces.at({0, 1}), (std::vector<std::int32_t>{0, 0}));
    mesh.computeVtxNormalsForSubMeshes();
    EXPECT_TRUE(mesh.edgeFaces.empty());
    EXPECT_TRUE(mesh.edgeFlags.empty());
    EXPECT_TRUE(mesh.vertexFaces.empty());
    EXPECT_EQ(mesh.subMeshes[0].renderNormals, (std::vector<float>{0, 0, 1, 0, 0, 1, 0, 0, 1}));
}

TEST(MeshGeometry, EdgesAreKeyedBySortedVertexIndexes) {
    struct Case {
        const char* name;
        std::vector<std::vector<int>> faces;
        Edges edges;
        std::size_t flags;
    };
    const std::vector<Case> cases{
        {"shared edge (1, 2)",
         {{0, 1, 2}, {1, 3, 2}},
         {{{0, 1}, {0}}, {{0, 2}, {0}}, {{1, 2}, {0, 1}}, {{1, 3}, {1}}, {{2, 3}, {1}}},
         6},
        {"(5, 2, 9)", {{5, 2, 9}}, {{{2, 5}, {0}}, {{5, 9}, {0}}, {{2, 9}, {0}}}, 3},
        {"a quadrilateral has none", {{0, 1, 2, 3}}, {}, 0},
    };
    std::vector<Vector3> positions;
    for (int i = 0; i < 10; ++i) {
        positions.push_back(v3(static_cast<float>(i % 3), static_cast<float>(i * i % 7), static_cast<float>(i / 4)));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh mesh = meshOf(positions, c.faces);
        mesh.computeAttributesAndRelations();
        EXPECT_EQ(mesh.edgeFaces, c.edges);
        EXPECT_EQ(mesh.edgeFlags, std::vector<bool>(c.flags, true));
    }
}

TEST(MeshGeometry, VertexNormalsWeighFacesByAreaAndCornerAngle) {
    // Face 0 lies in z = 0 (area 1/2), face 1 in x = 0 (area 1); both have a right angle at
    // vertex 0, so there the area alone tells them apart. At vertex 2 the angles differ too.
    Mesh mesh = meshOf({v3(0, 0, 0), v3(1, 0, 0), v3(0, 1, 0), v3(0, 0, 2)}, {{0, 1, 2}, {0, 2, 3}});
    mesh.computeAttributesAndRelations();
    expectNear(mesh.faces[1].normal, v3(1, 0, 0));
    expectNear(mesh.vertices[0].normal, v3(2.0f, 0.0f, 1.0f) / std::sqrt(5.0f));
    const double atVertex2Of0 = 0.5 * M_PI / 4.0;
    const double atVertex2Of1 = 1.0 * std::acos(1.0 / std::sqrt(5.0));
    const double length = std::hypot(atVertex2Of0, atVertex2Of1);
    expectNear(mesh.vertices[2].normal,
               v3(static_cast<float>(atVertex2Of1 / length), 0.0f, static_cast<float>(atVertex2Of0 / length)));
    expectNear(mesh.vertices[3].normal, v3(1, 0, 0));
    expectNear(mesh.vertices[1].normal, v3(0, 0, 1));
}

TEST(MeshGeometry, AQuadrilateralCentresOnAllCornersAndTurnsOnlyItsFirstThree) {
    Mesh mesh = meshOf({v3(0, 0, 0), v3(2, 0, 0), v3(2, 2, 0), v3(0, 2, 0)}, {{0, 1, 2, 3}});
    mesh.computeVtxNormalsForSubMeshes();
    expectNear(mesh.faces[0].center, v3(1, 1, 0));
    for (int v = 0; v < 3; ++v) {
        expectNear(mesh.vertices[static_cast<std::size_t>(v)].normal, v3(0, 0, 1));
    }
    EXPECT_FALSE(mesh.vertices[3].hasNormal);
    expectNear(mesh.vertices[3].normal, v3(0, 0, 0), 0.0f);
    // Its normal list stays aligned with its vertex list: a zero normal for the fourth corner.
    EXPECT_EQ(mesh.subMeshes[0].renderNormals, (std::vector<float>{0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0}));
}

TEST(MeshGeometry, DegenerateTrianglesTurnNoNormal) {
    struct Case {
        const char* name;
        std::vector<Vector3> positions;
        std::vector<int> face;
    };
    const std::vector<Case> cases{
        {"collinear corners", {v3(0, 0, 0), v3(1, 1, 1), v3(2, 2, 2)}, {0, 1, 2}},
        {"a zero-length edge", {v3(0, 0, 0), v3(0, 0, 0), v3(0, 1, 0)}, {0, 1, 2}},
        {"a repeated vertex", {v3(0, 0, 0), v3(1, 0, 0), v3(0, 1, 0)}, {0, 0, 2}},
        {"all corners equal", {v3(3, 3, 3), v3(3, 3, 3), v3(3, 3, 3)}, {0, 1, 2}},
        {"an infinite corner", {v3(0, 0, 0), v3(std::numeric_limits<float>::infinity(), 0, 0), v3(0, 1, 0)}, {0, 1, 2}},
        {"a NaN corner", {v3(0, 0, 0), v3(std::numeric_limits<float>::quiet_NaN(), 0, 0), v3(0, 1, 0)}, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Beside the degenerate face, one that is sound turns the vertices they share.
        std::vector<Vector3> positions = c.positions;
        positions.push_back(v3(0, 0, 5));
        Mesh mesh = meshOf(positions, {c.face, {0, 3, 2}});
        mesh.computeVtxNormalsForSubMeshes();
        for (const Vertex& vertex : mesh.vertices) {
            for (int i = 0; i < 3; ++i) {
                EXPECT_TRUE(std::isfinite(vertex.normal[i]));
            }
        }
        for (float n : mesh.subMeshes[0].renderNormals) {
            EXPECT_TRUE(std::isfinite(n));
        }
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(std::isfinite(mesh.faces[0].normal[i]));
        }
        // Only the sound face turns vertex 0 (both normals are zero where it is degenerate too).
        expectNear(mesh.vertices[0].normal, mesh.faces[1].normal);
        EXPECT_EQ(mesh.subMeshes[0].renderNormals.size(), mesh.subMeshes[0].renderVertices.size());
    }
}

// ---------------------------------------------------------------------------------------------
// Mesh scale

TEST(MeshScaleOfAMesh, BoundsExtentsAndBoundingSphere) {
    Mesh mesh = meshOf({v3(-2, 1, 0), v3(4, 3, 1)}, {});
    mesh.computeMeshScale();
    const MeshScale& s = mesh.meshScale;
    EXPECT_EQ(std::vector<float>({s.xMin, s.xMax, s.yMin, s.yMax, s.zMin, s.zMax}),
              std::vector<float>({-2, 4, 1, 3, 0, 1}));
    EXPECT_EQ(std::vector<float>({s.xExtent, s.yExtent, s.zExtent}), std::vector<float>({6, 2, 1}));
    EXPECT_EQ(s.maxCoordValue, 4.0f);
    expectNear(s.bSphereCenter, v3(1, 2, 0.5f), 0.0f);
    EXPECT_FLOAT_EQ(s.bSphereRadius, std::sqrt(10.25f));

    // The largest bound may be a minimum.
    Mesh negative = meshOf({v3(-9, 1, 0), v3(4, 3, 1), v3(0, 0, 0)}, {});
    negative.computeMeshScale();
    EXPECT_EQ(negative.meshScale.maxCoordValue, 9.0f);
}

TEST(MeshScaleOfAMesh, AMeshWithoutVerticesGetsTheScaleOfANewMesh) {
    Mesh mesh = meshOf({v3(-2, 1, 0), v3(4, 3, 1)}, {});
    mesh.computeMeshScale();
    mesh.vertices.clear();
    mesh.computeMeshScale();
    const MeshScale& s = mesh.meshScale;
    EXPECT_EQ(std::vector<float>({s.xMin, s.xMax, s.yMin, s.yMax, s.zMin, s.zMax, s.maxCoordValue, s.bSphereRadius,
                                  s.xExtent, s.yExtent, s.zExtent}),
              std::vector<float>(11, 0.0f));
    expectNear(s.bSphereCenter, v3(0, 0, 0), 0.0f);
}

// ---------------------------------------------------------------------------------------------
// Global moves

// Two triangles of a tilted roof, with normals computed and drawn.
Mesh roof() {
    Mesh mesh = meshOf({v3(0, 0, 0), v3(2, 0, 0), v3(0, 2, 1), v3(2, 2, 1)}, {{0, 1, 2}, {1, 3, 2}});
    mesh.computeVtxNormalsForSubMeshes();
    mesh.computeMeshScale();
    return mesh;
}

TEST(MeshGlobalMoves, ScalingMovesPositionsCentresAndBoundsAndKeepsNormals) {
    const Mesh before = roof();
    Mesh mesh = before;
    mesh.applyGlobalScaleToMesh(2.0);
    for (std::size_t v = 0; v < mesh.vertices.size(); ++v) {
        expectNear(mesh.vertices[v].position, before.vertices[v].position * 2.0f, 0.0f);
        expectNear(mesh.vertices[v].normal, before.vertices[v].normal);
        EXPECT_TRUE(mesh.vertices[v].hasNormal);
    }
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        expectNear(mesh.faces[f].center, before.faces[f].center * 2.0f, 0.0f);
        expectNear(mesh.faces[f].normal, before.faces[f].normal);
    }
    EXPECT_EQ(mesh.meshScale.xMax, 2.0f * before.meshScale.xMax);
    EXPECT_EQ(mesh.meshScale.zMax, 2.0f * before.meshScale.zMax);
    EXPECT_FLOAT_EQ(mesh.meshScale.bSphereRadius, 2.0f * before.meshScale.bSphereRadius);
    EXPECT_EQ(mesh.meshScale.maxCoordValue, 4.0f);
    // The render lists follow the vertices; the normals wait for the next request.
    EXPECT_EQ(mesh.subMeshes[0].renderVertices.size(), 18u);
    EXPECT_EQ(mesh.subMeshes[0].renderVertices[3], 4.0f);
    EXPECT_TRUE(mesh.subMeshes[0].renderNormals.empty());
}

TEST(MeshGlobalMoves, ATranslationKeepsNormalsAndARotationTurnsThem) {
    const Mesh before = roof();
    const TooN::SO3<float> quarterTurnZ(TooN::makeVector(0.0f, 0.0f, static_cast<float>(M_PI / 2)));
    struct Case {
        const char* name;
        TooN::SE3<float> transform;
    };
    const std::vector<Case> cases{
        {"translation", TooN::SE3<float>(TooN::SO3<float>(), v3(1, -2, 0.5f))},
        {"rotation and translation", TooN::SE3<float>(quarterTurnZ, v3(0, 0, 3))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh mesh = before;
        mesh.applyGlobalTransformationToMesh(c.transform);
        const TooN::Matrix<3, 3, float> r = c.transform.get_rotation().get_matrix();
        for (std::size_t v = 0; v < mesh.vertices.size(); ++v) {
            expectNear(mesh.vertices[v].position, c.transform * before.vertices[v].position, 1e-5f);
            expectNear(mesh.vertices[v].normal, r * before.vertices[v].normal);
        }
        for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
            expectNear(mesh.faces[f].center, c.transform * before.faces[f].center, 1e-5f);
            expectNear(mesh.faces[f].normal, r * before.faces[f].normal);
        }
        EXPECT_TRUE(mesh.subMeshes[0].renderNormals.empty());
        // The normals recomputed from the moved vertices agree with the moved ones.
        Mesh recomputed = mesh;
        recomputed.computeVtxNormalsForSubMeshes();
        for (std::size_t v = 0; v < mesh.vertices.size(); ++v) {
            expectNear(recomputed.vertices[v].normal, mesh.vertices[v].normal, 1e-5f);
        }
    }
}

TEST(MeshGlobalMoves, AScaleOfZeroLeavesNoNormalAndNoNaN) {
    Mesh mesh = roof();
    mesh.applyGlobalScaleToMesh(0.0);
    for (const Vertex& vertex : mesh.vertices) {
        expectNear(vertex.position, v3(0, 0, 0), 0.0f);
        expectNear(vertex.normal, v3(0, 0, 0), 0.0f);
        EXPECT_FALSE(vertex.hasNormal);
    }
    for (const Polygon& face : mesh.faces) {
        expectNear(face.normal, v3(0, 0, 0), 0.0f);
    }
    EXPECT_EQ(mesh.meshScale.bSphereRadius, 0.0f);
    mesh.computeVtxNormalsForSubMeshes();
    for (float n : mesh.subMeshes[0].renderNormals) {
        EXPECT_EQ(n, 0.0f);
    }
}

}  // namespace
}  // namespace keldra
