#include "engine/map/Mesh.h"
#include "engine/serialization/BinaryInputStream.h"
#include "engine/serialization/BinaryOutputStream.h"
#include "engine/serialization/SerializerCache.h"
#include "tests/engine/serialization/ByteBuilder.h"
#include "tests/engine/support/BinaryRoundTrip.h"
#include "tests/engine/support/MeshBuilder.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RunOnOwnThread.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace keldra {
namespace {

using test::compositeOf;
using test::v3;

using Composite = std::map<std::string, Variant>;
using Floats = std::vector<float>;
using Vector3 = TooN::Vector<3, float>;
using test::meshOf;

Variant floats(std::initializer_list<float> values) {
    std::vector<Variant> elements;
    for (float value : values) {
        elements.emplace_back(value);
    }
    return Variant::makeArray(std::move(elements));
}

Variant ints(std::initializer_list<int> values) {
    std::vector<Variant> elements;
    for (int value : values) {
        elements.emplace_back(value);
    }
    return Variant::makeArray(std::move(elements));
}

Variant record(Composite members) {
    return Variant::makeComposite(std::move(members));
}

Variant vertexRecord(float x, float y, float z) {
    return record({{"position", floats({x, y, z})}});
}

Variant faceRecord(std::initializer_list<int> vertexIndices, std::initializer_list<int> texCoordIndices) {
    return record({{"vertexIndices", ints(vertexIndices)}, {"texCoordIndices", ints(texCoordIndices)}, {"subMeshIdx", Variant(0)}});
}

Variant texCoord(int key, float u, float v) {
    return Variant::makeArray({Variant(key), floats({u, v, 0.0f})});
}

Mesh readMesh(Composite& stored) {
    Mesh mesh;
    SerializerCache cache;
    mesh.fromCompositeData(stored, cache);
    return mesh;
}

// Every sub-mesh's lists describe the same corners, and no normal is NaN.
void expectSoundRenderLists(const Mesh& mesh) {
    for (const SubMeshData& subMesh : mesh.subMeshes) {
        EXPECT_EQ(subMesh.renderVertices.size() % 3, 0u);
        EXPECT_EQ(subMesh.renderTexCoords.size() * 3, subMesh.renderVertices.size() * 2);
        EXPECT_TRUE(subMesh.renderNormals.empty() || subMesh.renderNormals.size() == subMesh.renderVertices.size());
        for (float n : subMesh.renderNormals) {
            ASSERT_FALSE(std::isnan(n));
        }
    }
    for (const Vertex& vertex : mesh.vertices) {
        for (int i = 0; i < 3; ++i) {
            ASSERT_FALSE(std::isnan(vertex.normal[i]));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Render lists

TEST(MeshRenderLists, OneStoredTriangle) {
    Composite stored{
        {"vertices", Variant::makeArray({vertexRecord(0, 0, 0), vertexRecord(1, 0, 0), vertexRecord(0, 1, 0.5f)})},
        {"faces", Variant::makeArray({faceRecord({0, 1, 2}, {7, 8, 9})})},
        {"subMeshes", Variant::makeArray({record({{"faceIndices", ints({0})},
                                                   {"indivTexCoords", Variant::makeArray({texCoord(7, 0.0f, 0.25f), texCoord(8, 1.0f, 0.0f),
                                                                                          texCoord(9, 0.5f, 1.0f)})},
                                                   {"textureId", Variant(2)}})})},
        {"unknown", Variant(1)}};
    const Mesh mesh = readMesh(stored);
    ASSERT_EQ(mesh.subMeshes.size(), 1u);
    const SubMeshData& subMesh = mesh.subMeshes[0];
    EXPECT_EQ(subMesh.renderVertices, (Floats{0, 0, 0, 1, 0, 0, 0, 1, 0.5f}));
    EXPECT_EQ(subMesh.renderTexCoords, (Floats{0.0f, 0.25f, 1, 0, 0.5f, 1}));
    EXPECT_TRUE(subMesh.renderNormals.empty());
    EXPECT_EQ(subMesh.textureId, 2);
    // Keys read are taken out; others stay.
    EXPECT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.count("unknown"), 1u);
}

TEST(MeshRenderLists, OnlyFacesThatCanBeDrawnAreListed) {
    // Vertices 0 to 3 at x = their index.
    struct Case {
        const char* name;
        std::vector<int> vertexIndices;
        std::vector<int> texCoordIndices;
        std::vector<int> faceIndices;  // of the sub-mesh, into the one face
        Floats xs;                     // of the corners drawn
    };
    const std::vector<Case> cases{
        {"a triangle", {0, 1, 2}, {0, 1, 2}, {0}, {0, 1, 2}},
        {"listed twice", {0, 1, 2}, {0, 1, 2}, {0, 0}, {0, 1, 2, 0, 1, 2}},
        {"4 vertex and 3 texture indexes", {0, 1, 2, 3}, {0, 1, 2}, {0}, {}},
        {"no corner", {}, {}, {0}, {}},
        {"two corners", {3, 1}, {3, 1}, {0}, {3, 1}},
        {"a vertex index of -1", {0, -1, 2}, {0, 1, 2}, {0}, {}},
        {"a vertex index past the end", {0, 1, 4}, {0, 1, 2}, {0}, {}},
        {"a face index of -1", {0, 1, 2}, {0, 1, 2}, {-1}, {}},
        {"a face index past the end", {0, 1, 2}, {0, 1, 2}, {1}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh mesh = meshOf({v3(0, 0, 0), v3(1, 0, 0), v3(2, 1, 0), v3(3, 0, 1)}, {});
        mesh.faces.emplace_back();
        mesh.faces[0].vertexIndices = c.vertexIndices;
        mesh.faces[0].texCoordIndices = c.texCoordIndices;
        mesh.subMeshes[0].faceIndices = c.faceIndices;
        mesh.updateSubMeshRenderingData();
        const SubMeshData& subMesh = mesh.subMeshes[0];
        Floats xs;
        for (std::size_t i = 0; i < subMesh.renderVertices.size(); i += 3) {
            xs.push_back(subMesh.renderVertices[i]);
        }
        EXPECT_EQ(xs, c.xs);
        mesh.computeVtxNormalsForSubMeshes();
        expectSoundRenderLists(mesh);
        EXPECT_EQ(subMesh.renderNormals.size(), subMesh.renderVertices.size());
        // A second computation replaces the normals.
        mesh.computeVtxNormalsForSubMeshes();
        EXPECT_EQ(subMesh.renderNormals.size(), subMesh.renderVertices.size());
    }
}

TEST(MeshRenderLists, ACornerWithoutTextureCoordinatesGetsZeros) {
    Mesh mesh = meshOf({v3(0, 0, 0), v3(1, 0, 0), v3(0, 1, 0)}, {{0, 1, 2}});
    mesh.subMeshes[0].indivTexCoords = {{0, {0.5f, 0.5f, 0.0f}}, {2, {1.0f, 1.0f, 0.0f}}};
    mesh.faces[0].texCoordIndices = {0, 42, 2};
    mesh.updateSubMeshRenderingData();
    EXPECT_EQ(mesh.subMeshes[0].renderTexCoords, (Floats{0.5f, 0.5f, 0, 0, 1, 1}));
    ASSERT_EQ(mesh.subMeshes[0].indivTexCoords.count(42), 1u);
    EXPECT_EQ(mesh.subMeshes[0].indivTexCoords.at(42), (std::array<float, 3>{0, 0, 0}));
}

// ---------------------------------------------------------------------------------------------
// Textures and rendering data

Texture namedTexture(const char* name) {
    Texture texture;
    texture.name = name;
    return texture;
}

TEST(MeshTextures, AnAbsentIdFallsBackToTextureZeroAddedIfNeeded) {
    Mesh both;
    both.textures = {{0, namedTexture("zero")}, {3, namedTexture("three")}};
    EXPECT_EQ(&both.getTexture(7), &both.textures.at(0));
    EXPECT_EQ(&both.getTexture(3), &both.textures.at(3));
    EXPECT_EQ(both.textures.size(), 2u);

    Mesh onlyThree;
    onlyThree.textures = {{3, namedTexture("three")}};
    const Texture& fallback = onlyThree.getTexture(7);
    EXPECT_EQ(onlyThree.textures.size(), 2u);
    EXPECT_EQ(&fallback, &onlyThree.textures.at(0));
    EXPECT_TRUE(fallback.name.empty());
    EXPECT_EQ(fallback.diffuseTexImage.width, 0);
}

TEST(MeshTextures, RenderingDataListsDrawableSubMeshesAndEachTextureOnce) {
    Mesh mesh = meshOf({v3(0, 0, 0), v3(1, 0, 0), v3(0, 1, 0)}, {{0, 1, 2}});
    const std::vector<unsigned char> pixels(4 * 4 * 4, 200);
    Texture plain = namedTexture("plain");
    plain.specularTexImage = Layer<unsigned char>(2, 2, nullptr, FrameColorSpace::Grey);
    plain.diffuseReflectivity = v3(0.1f, 0.2f, 0.3f);
    Texture painted = namedTexture("painted");
    painted.diffuseTexImage = Layer<unsigned char>(4, 4, pixels.data(), FrameColorSpace::RGBA);
    mesh.textures = {{0, painted}, {1, plain}};
    SubMeshData second = mesh.subMeshes[0];
    mesh.subMeshes[0].textureId = 1;
    second.textureId = 1;
    SubMeshData unknownTexture = second;
    unknownTexture.textureId = 9;
    SubMeshData withoutFaces = second;
    withoutFaces.faceIndices.clear();
    mesh.subMeshes.push_back(second);
    mesh.subMeshes.push_back(withoutFaces);
    mesh.subMeshes.push_back(unknownTexture);
    mesh.updateSubMeshRenderingData();

    const MeshRenderingData data = *mesh.getRenderingData();
    EXPECT_TRUE(data.hasData);
    ASSERT_EQ(data.subMeshes.size(), 3u);
    for (const SubMeshRenderingData& drawn : data.subMeshes) {
        EXPECT_EQ(drawn.vertices, mesh.subMeshes[0].renderVertices);
        EXPECT_EQ(drawn.normals, (Floats{0, 0, 1, 0, 0, 1, 0, 0, 1}));
        EXPECT_EQ(drawn.texCoords, mesh.subMeshes[0].renderTexCoords);
    }
    EXPECT_EQ(data.subMeshes[2].textureId, 9);
    ASSERT_EQ(data.textures.size(), 2u);
    const TextureData& one = data.textures.at(1);
    EXPECT_EQ(one.diffuseTexImage, nullptr);
    ASSERT_NE(one.specularTexImage, nullptr);
    EXPECT_TRUE(one.specularTexImage->sharesPixelsWith(mesh.textures.at(1).specularTexImage));
    EXPECT_EQ(one.diffuseReflectivity, v3(0.1f, 0.2f, 0.3f));
    EXPECT_EQ(one.opacity, 1.0f);
    // Id 9 is drawn with texture 0.
    const TextureData& nine = data.textures.at(9);
    ASSERT_NE(nine.diffuseTexImage, nullptr);
    EXPECT_TRUE(nine.diffuseTexImage->sharesPixelsWith(mesh.textures.at(0).diffuseTexImage));
    EXPECT_EQ(nine.specularTexImage, nullptr);
    // The normals were filled in the mesh itself, for the corners drawn.
    EXPECT_EQ(mesh.subMeshes[0].renderNormals.size(), 9u);
    EXPECT_TRUE(mesh.subMeshes[2].renderNormals.empty());
}

TEST(MeshTextures, RenderingDataAddsNoTexture) {
    Mesh mesh = meshOf({v3(0, 0, 0), v3(1, 0, 0), v3(0, 1, 0)}, {{0, 1, 2}});
    mesh.textures = {{3, namedTexture("three")}};
    mesh.subMeshes[0].textureId = 7;
    const MeshRenderingData data = *mesh.getRenderingData();
    EXPECT_EQ(mesh.textures.size(), 1u);
    ASSERT_EQ(data.textures.count(7), 1u);
    EXPECT_EQ(data.textures.at(7).diffuseTexImage, nullptr);
    EXPECT_EQ(data.textures.at(7).diffuseReflectivity, v3(0, 0, 0));

    Mesh empty;
    EXPECT_FALSE(empty.getRenderingData()->hasData);
}

// Asking again copies nothing: the data is made once and shared until the render lists change.
TEST(MeshTextures, RenderingDataIsMadeOnceUntilTheListsChange) {
    Mesh mesh = meshOf({v3(0, 0, 0), v3(1, 0, 0), v3(0, 1, 0)}, {{0, 1, 2}});
    const std::shared_ptr<const MeshRenderingData> first = mesh.getRenderingData();
    EXPECT_EQ(mesh.getRenderingData(), first);

    mesh.applyGlobalScaleToMesh(2.0);
    const std::shared_ptr<const MeshRenderingData> scaled = mesh.getRenderingData();
    EXPECT_NE(scaled, first);
    EXPECT_EQ(scaled->subMeshes[0].vertices, (Floats{0, 0, 0, 2, 0, 0, 0, 2, 0}));
    EXPECT_EQ(first->subMeshes[0].vertices, (Floats{0, 0, 0, 1, 0, 0, 0, 1, 0})) << "a kept copy stays as it was";
    mesh.updateSubMeshRenderingData();
    EXPECT_NE(mesh.getRenderingData(), scaled);
    EXPECT_EQ(mesh.getRenderingData()->subMeshes[0].normals, (Floats{0, 0, 1, 0, 0, 1, 0, 0, 1}));
}

TEST(MeshTextures, ReadersFillTheNormalsOnceWhileOthersCopyThem) {
    // A strip of triangles, so that filling takes a while.
    std::vector<Vector3> positions;
    std::vector<std::vector<int>> faces;
    for (int i = 0; i < 400; ++i) {
        positions.push_back(v3(static_cast<float>(i / 2), static_cast<float>(i % 2), 0.01f * static_cast<float>(i % 7)));
        if (i >= 2) {
            faces.push_back({i - 2, i - 1, i});
        }
    }
    Mesh mesh = meshOf(positions, faces);
    Mesh reference = mesh;
    const MeshRenderingData expected = *reference.getRenderingData();
    constexpr int kReaders = 4;
    std::vector<MeshRenderingData> seen(kReaders);
    ovrix::test::runOnOwnThread([&] {
        std::vector<std::thread> readers;
        for (int r = 0; r < kReaders; ++r) {
            readers.emplace_back([&mesh, &seen, r] { seen[static_cast<std::size_t>(r)] = *mesh.getRenderingData(); });
        }
        for (std::thread& reader : readers) {
            reader.join();
        }
    });
    for (const MeshRenderingData& data : seen) {
        ASSERT_EQ(data.subMeshes.size(), 1u);
        EXPECT_EQ(data.subMeshes[0].normals, expected.subMeshes[0].normals);
        EXPECT_EQ(data.subMeshes[0].vertices, expected.subMeshes[0].vertices);
    }
}

// ---------------------------------------------------------------------------------------------
// Records

// A mesh of every stored kind of content, with a stored scale unlike the computed one.
Mesh fullMesh() {
    Mesh mesh = meshOf({v3(0, 0, 0), v3(1, 0, 0), v3(0, 1, 0), v3(1.5f, 1, -0.25f)}, {{0, 1, 2}, {1, 3, 2}});
    mesh.faces[1].subMeshIdx = 1;
    SubMeshData second;
    second.faceIndices = {1};
    second.indivTexCoords = {{1, {0.1f, 0.2f, 0.3f}}, {2, {0.4f, 0.5f, 0.6f}}, {3, {0.7f, 0.8f, 0.9f}}};
    second.textureId = 5;
    mesh.subMeshes.push_back(second);
    const std::vector<unsigned char> pixels{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    Texture texture;
    texture.name = "wood";
    texture.diffuseTexImage = Layer<unsigned char>(2, 2, pixels.data(), FrameColorSpace::RGB);
    texture.specularTexImage = Layer<unsigned char>(3, 1, pixels.data(), FrameColorSpace::Grey);
    texture.diffuseReflectivity = v3(0.25f, 0.5f, 1.0f / 3.0f);
    mesh.textures = {{0, Texture()}, {5, texture}};
    mesh.rawLines = {{0, 1}, {}, {2, 3, 1}};
    mesh.individualPoints = {3, 0, -1};
    mesh.meshScale.xMin = -1.0f;
    mesh.meshScale.xMax = 2.5f;
    mesh.meshScale.yMin = 0.5f;
    mesh.meshScale.yMax = 0.75f;
    mesh.meshScale.zMin = -4.0f;
    mesh.meshScale.zMax = 4.0f;
    mesh.meshScale.maxCoordValue = 4.0f;
    mesh.meshScale.bSphereCenter = v3(0.1f, 0.2f, 0.3f);
    mesh.meshScale.bSphereRadius = 7.0f;
    mesh.updateSubMeshRenderingData();
    mesh.computeVtxNormalsForSubMeshes();
    return mesh;
}

TEST(MeshRecord, StoresSevenMembersAndNothingDerived) {
    const Composite stored = compositeOf(fullMesh());
    std::vector<std::string> keys;
    for (const auto& member : stored) {
        keys.push_back(member.first);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"faces", "individualPoints", "meshScale", "rawLines", "subMeshes", "textures",
                                              "vertices"}));
    const Composite& vertex = stored.at("vertices").asArray().at(0).asComposite();
    ASSERT_EQ(vertex.size(), 1u);
    ASSERT_EQ(vertex.at("position").asArray().size(), 3u);
    EXPECT_EQ(vertex.at("position").asArray()[0].getType(), Variant::Float);
    EXPECT_EQ(stored.at("faces").asArray().at(0).asComposite().size(), 3u);
    EXPECT_EQ(stored.at("subMeshes").asArray().at(0).asComposite().size(), 3u);
    EXPECT_EQ(stored.at("meshScale").getType(), Variant::Composite);
    EXPECT_EQ(stored.at("meshScale").asComposite().size(), 9u);
    const Variant& texturePair = stored.at("textures").asArray().at(1);
    ASSERT_EQ(texturePair.asArray().size(), 2u);
    EXPECT_EQ(texturePair.asArray()[0].as<int>(), 5);
    const Composite& texture = texturePair.asArray()[1].asComposite();
    EXPECT_EQ(texture.size(), 4u);
    EXPECT_EQ(texture.at("diffuseReflectivity").asArray()[0].getType(), Variant::Float);
    const Variant& coordinates = stored.at("subMeshes").asArray().at(1).asComposite().at("indivTexCoords");
    EXPECT_EQ(coordinates.asArray().at(0).asArray().at(1).asArray().at(2).as<float>(), 0.3f);
}

TEST(MeshRecord, RoundTripsThroughABinaryStream) {
    const Mesh written = fullMesh();
    Mesh read;
    ASSERT_TRUE(test::throughBinaryStream(written, read));

    ASSERT_EQ(read.vertices.size(), written.vertices.size());
    for (std::size_t v = 0; v < read.vertices.size(); ++v) {
        EXPECT_EQ(read.vertices[v].position, written.vertices[v].position);
        EXPECT_FALSE(read.vertices[v].hasNormal);
    }
    ASSERT_EQ(read.faces.size(), 2u);
    for (std::size_t f = 0; f < read.faces.size(); ++f) {
        EXPECT_EQ(read.faces[f].vertexIndices, written.faces[f].vertexIndices);
        EXPECT_EQ(read.faces[f].texCoordIndices, written.faces[f].texCoordIndices);
        EXPECT_EQ(read.faces[f].subMeshIdx, written.faces[f].subMeshIdx);
    }
    ASSERT_EQ(read.textures.size(), 2u);
    const Texture& wood = read.textures.at(5);
    EXPECT_EQ(wood.name, "wood");
    EXPECT_EQ(wood.diffuseReflectivity, written.textures.at(5).diffuseReflectivity);
    ASSERT_EQ(wood.diffuseTexImage.width, 2);
    EXPECT_EQ(wood.diffuseTexImage.channels, 3);
    EXPECT_EQ(std::vector<unsigned char>(wood.diffuseTexImage.data, wood.diffuseTexImage.data + 12),
              std::vector<unsigned char>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(wood.specularTexImage.width, 3);
    EXPECT_EQ(read.textures.at(0).diffuseTexImage.width, 0);
    EXPECT_EQ(read.rawLines, written.rawLines);
    EXPECT_EQ(read.individualPoints, written.individualPoints);

    ASSERT_EQ(read.subMeshes.size(), 2u);
    for (std::size_t s = 0; s < read.subMeshes.size(); ++s) {
        EXPECT_EQ(read.subMeshes[s].faceIndices, written.subMeshes[s].faceIndices);
        EXPECT_EQ(read.subMeshes[s].indivTexCoords, written.subMeshes[s].indivTexCoords);
        EXPECT_EQ(read.subMeshes[s].textureId, written.subMeshes[s].textureId);
        EXPECT_EQ(read.subMeshes[s].renderVertices, written.subMeshes[s].renderVertices);
        EXPECT_EQ(read.subMeshes[s].renderTexCoords, written.subMeshes[s].renderTexCoords);
        EXPECT_TRUE(read.subMeshes[s].renderNormals.empty());
        EXPECT_NE(read.subMeshes[s].getIndex(), written.subMeshes[s].getIndex());
    }
    EXPECT_NE(read.subMeshes[0].getIndex(), read.subMeshes[1].getIndex());

    const MeshScale& s = read.meshScale;
    EXPECT_EQ(std::vector<float>({s.xMin, s.xMax, s.yMin, s.yMax, s.zMin, s.zMax, s.maxCoordValue, s.bSphereRadius}),
              std::vector<float>({-1.0f, 2.5f, 0.5f, 0.75f, -4.0f, 4.0f, 4.0f, 7.0f}));
    EXPECT_EQ(s.bSphereCenter, v3(0.1f, 0.2f, 0.3f));
    EXPECT_EQ(std::vector<float>({s.xExtent, s.yExtent, s.zExtent}), std::vector<float>({3.5f, 0.25f, 8.0f}));
    EXPECT_TRUE(read.vertexFaces.empty());
}

TEST(MeshRecord, StoredElementsReadTheirDefaultsAndFirstPairsWin) {
    // The face has no vertices to draw with: no coordinates are added for its corners.
    Composite stored{
        {"faces", Variant::makeArray({faceRecord({0, 1, 2}, {5, 1, 5})})},
        {"subMeshes", Variant::makeArray({record({{"faceIndices", ints({0})},
                                                   {"indivTexCoords", Variant::makeArray({texCoord(5, 0.25f, 0.5f), texCoord(1, 1, 1),
                                                                                          texCoord(5, 0.75f, 0.0f)})}})})},
        {"textures", Variant::makeArray({Variant::makeArray({Variant(4), record(compositeOf(namedTexture("first")))}),
                                         Variant::makeArray({Variant(4), record(compositeOf(namedTexture("second")))})})}};
    Mesh mesh;
    mesh.rawLines = {{1, 2}};
    SerializerCache cache;
    mesh.fromCompositeData(stored, cache);
    ASSERT_EQ(mesh.subMeshes.size(), 1u);
    EXPECT_EQ(mesh.subMeshes[0].textureId, -1);
    EXPECT_EQ(mesh.subMeshes[0].indivTexCoords,
              (std::map<std::int32_t, std::array<float, 3>>{{1, {1, 1, 0}}, {5, {0.25f, 0.5f, 0}}}));
    ASSERT_EQ(mesh.textures.size(), 1u);
    EXPECT_EQ(mesh.textures.at(4).name, "first");
    // Absent members keep their fields.
    EXPECT_EQ(mesh.rawLines, (std::vector<std::vector<std::int32_t>>{{1, 2}}));
    EXPECT_TRUE(stored.empty());
}

// ---------------------------------------------------------------------------------------------
// Hostile meshes

// Whatever a mesh holds, every operation keeps its lists aligned and its normals free of NaN.
void exerciseAll(Mesh& mesh) {
    mesh.updateSubMeshRenderingData();
    expectSoundRenderLists(mesh);
    const MeshRenderingData data = *mesh.getRenderingData();
    expectSoundRenderLists(mesh);
    for (const SubMeshRenderingData& drawn : data.subMeshes) {
        EXPECT_EQ(drawn.normals.size(), drawn.vertices.size());
    }
    mesh.computeMeshScale();
    mesh.applyGlobalTransformationAndScaleToMesh(
        TooN::SE3<float>(TooN::SO3<float>(TooN::makeVector(0.3f, -0.2f, 1.0f)), v3(1, 2, 3)), 1.5);
    mesh.computeVtxNormalsForSubMeshes();
    expectSoundRenderLists(mesh);
    for (const Polygon& face : mesh.faces) {
        for (int i = 0; i < 3; ++i) {
            ASSERT_FALSE(std::isnan(face.normal[i]));
        }
    }
}

TEST(MeshHostile, OutOfRangeShortDegenerateAndRepeatedFaces) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Mesh mesh = meshOf({v3(0, 0, 0), v3(1, 0, 0), v3(0, 1, 0), v3(2, 2, 2), v3(inf, 0, 0), v3(nan, 1, 1)},
                       {{0, 1, 2},
                        {0, 1, 7},
                        {-3, 1, 2},
                        {0, 1},
                        {2},
                        {},
                        {0, 0, 0},
                        {1, 1, 2},
                        {0, 3, 3},
                        {0, 1, 4},
                        {5, 1, 2},
                        {0, 1, 2, 3, 4, 5},
                        {2, 1, 0, 2}});
    mesh.faces[2].texCoordIndices = {0, 1};
    mesh.subMeshes[0].faceIndices.insert(mesh.subMeshes[0].faceIndices.end(), {-1, 13, 1 << 30, 0});
    SubMeshData empty;
    empty.faceIndices = {99};
    mesh.subMeshes.push_back(empty);
    exerciseAll(mesh);
    // The sound triangle (twice in the list) and the faces of valid indexes are drawn.
    EXPECT_FALSE(mesh.subMeshes[0].renderVertices.empty());
    EXPECT_TRUE(mesh.subMeshes[1].renderVertices.empty());
}

// A stored mesh whose sub-meshes list a missing face, or more corners than four times those of
// its faces, is refused with the reason logged: each listing copies the face's corners, and a
// record of a few kilobytes could otherwise list one face of K corners K times.
TEST(MeshHostile, FaceListsBeyondWhatTheFacesHoldAreRefused) {
    struct Case {
        const char* name;
        std::vector<std::vector<int>> faceLists;  // per sub-mesh, into two triangles
        const char* refusal;                      // in the log line; null when the mesh is read
        std::size_t drawnCorners;
    };
    const Case cases[] = {
        {"each face once", {{0, 1}}, nullptr, 6},
        {"four times the faces' corners", {{0, 0, 0, 0, 1, 1, 1, 1}}, nullptr, 24},
        {"one face listed eight times", {{0, 0, 0, 0, 0, 0, 0, 0}}, nullptr, 24},
        {"one listing more", {{0, 0, 0, 0, 1, 1, 1, 1, 0}}, "more than 24 corners", 0},
        {"listings spread over sub-meshes", {{0, 0, 0}, {1, 1, 1}, {0, 1, 1}}, "more than 24 corners", 0},
        {"a face past the end", {{0, 2}}, "lists face 2 of 2", 0},
        {"a face index of -1", {{0}, {-1}}, "sub-mesh 1 lists face -1", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Variant> subMeshes;
        for (const std::vector<int>& list : c.faceLists) {
            std::vector<Variant> entries(list.begin(), list.end());
            subMeshes.push_back(record({{"faceIndices", Variant::makeArray(std::move(entries))},
                                        {"indivTexCoords", Variant::makeArray({texCoord(0, 0, 0)})}}));
        }
        Composite stored{{"vertices", Variant::makeArray({vertexRecord(0, 0, 0), vertexRecord(1, 0, 0),
                                                           vertexRecord(0, 1, 0)})},
                         {"faces", Variant::makeArray({faceRecord({0, 1, 2}, {0, 0, 0}), faceRecord({2, 1, 0}, {0, 0, 0})})},
                         {"subMeshes", Variant::makeArray(std::move(subMeshes))}};
        const ovrix::test::LogCapture log;
        Mesh mesh;
        SerializerCache cache;
        if (c.refusal == nullptr) {
            mesh.fromCompositeData(stored, cache);
            std::size_t drawn = 0;
            for (const SubMeshData& subMesh : mesh.subMeshes) {
                drawn += subMesh.renderVertices.size() / 3;
            }
            EXPECT_EQ(drawn, c.drawnCorners);
            EXPECT_TRUE(log.lines().empty());
            continue;
        }
        try {
            mesh.fromCompositeData(stored, cache);
            ADD_FAILURE() << "read";
        } catch (const std::logic_error& refused) {
            EXPECT_NE(std::string(refused.what()).find(c.refusal), std::string::npos) << refused.what();
        }
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_NE(log.lines()[0].find("mesh refused: "), std::string::npos) << log.lines()[0];
        EXPECT_NE(log.lines()[0].find(c.refusal), std::string::npos) << log.lines()[0];
    }
}

std::string storedMesh() {
    std::ostringstream out;
    BinaryOutputStream writer(out);
    writer << fullMesh();
    return out.str();
}

bool readStored(const std::string& bytes, Mesh& mesh) {
    BinaryInputStream reader(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    reader >> mesh;
    return reader.good();
}

// Through a stream, a refused mesh fails the read: one face of 4,096 corners listed 4,096
// times (16.7 million corners drawn) in about 30 KB of record costs little more than the record.
TEST(MeshHostile, AFaceOfThousandsOfCornersListedThousandsOfTimesFailsTheRead) {
    std::ostringstream out;
    BinaryOutputStream writer(out);
    writer << test::faceListedOverAndOver(4096, 4096);
    const std::string bytes = out.str();
    const ovrix::test::LogCapture log;
    const ovrix::test::AllocationCounter heap;
    Mesh mesh;
    EXPECT_FALSE(readStored(bytes, mesh));
    EXPECT_LT(heap.peakBytes(), 16ll << 20);
    EXPECT_EQ(log.lines().size(), 1u);

    // At four listings the same face is read and drawn four times.
    std::ostringstream fourTimes;
    BinaryOutputStream fourWriter(fourTimes);
    fourWriter << test::faceListedOverAndOver(4096, 4);
    Mesh read;
    ASSERT_TRUE(readStored(fourTimes.str(), read));
    EXPECT_EQ(read.subMeshes[0].renderVertices.size(), 4u * 4096u * 3u);
}

TEST(MeshHostile, EveryTruncationOfAStoredMesh) {
    const std::string bytes = storedMesh();
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        SCOPED_TRACE(length);
        // A private copy, so that reading past the prefix is caught by the sanitizer.
        const std::string prefix = bytes.substr(0, length);
        Mesh mesh;
        readStored(prefix, mesh);
        exerciseAll(mesh);
        if (HasFatalFailure()) {
            return;
        }
    }
}

TEST(MeshHostile, SeededByteFlipsOfAStoredMesh) {
    test::forEachByteFlip(storedMesh(), 4401u, 2000, [](const std::string& damaged, std::size_t at) {
        SCOPED_TRACE(at);
        Mesh mesh;
        readStored(damaged, mesh);
        exerciseAll(mesh);
    });
}

}  // namespace
}  // namespace keldra
