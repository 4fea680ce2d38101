#pragma once

#include "engine/map/Mesh.h"

#include <TooN/TooN.h>

#include <vector>

namespace keldra::test {

inline TooN::Vector<3, float> v3(float x, float y, float z) {
    return TooN::makeVector(x, y, z);
}

// A mesh of these vertex positions and faces (vertex indexes), drawn by one sub-mesh that lists
// every face, with texture-coordinate keys equal to the vertex indexes and coordinates (x, y) for
// every vertex; its render lists built, as after reading.
inline Mesh meshOf(const std::vector<TooN::Vector<3, float>>& positions, const std::vector<std::vector<int>>& faces) {
    Mesh mesh;
    SubMeshData subMesh;
    subMesh.textureId = 0;
    for (std::size_t v = 0; v < positions.size(); ++v) {
        mesh.vertices.emplace_back();
        mesh.vertices.back().position = positions[v];
        subMesh.indivTexCoords[static_cast<int>(v)] = {positions[v][0], positions[v][1], 0.0f};
    }
    for (std::size_t f = 0; f < faces.size(); ++f) {
        mesh.faces.emplace_back();
        mesh.faces.back().vertexIndices.assign(faces[f].begin(), faces[f].end());
        mesh.faces.back().texCoordIndices.assign(faces[f].begin(), faces[f].end());
        subMesh.faceIndices.push_back(static_cast<int>(f));
    }
    mesh.subMeshes.push_back(subMesh);
    mesh.updateSubMeshRenderingData();
    return mesh;
}

// One face of `corners` corners (round the vertices of a triangle) listed `listings` times by its
// one sub-mesh: what a stored file can state in a few kilobytes. The render lists are not built,
// as they would hold corners x listings corners.
inline Mesh faceListedOverAndOver(int corners, int listings) {
    Mesh mesh;
    for (const TooN::Vector<3, float>& position : {v3(0, 0, 0), v3(0.1f, 0, 0), v3(0, 0.1f, 0)}) {
        mesh.vertices.emplace_back();
        mesh.vertices.back().position = position;
    }
    mesh.faces.emplace_back();
    SubMeshData subMesh;
    subMesh.textureId = 0;
    for (int c = 0; c < corners; ++c) {
        mesh.faces[0].vertexIndices.push_back(c % 3);
        mesh.faces[0].texCoordIndices.push_back(c % 3);
    }
    for (int key = 0; key < 3; ++key) {
        subMesh.indivTexCoords[key] = {static_cast<float>(key) / 2.0f, 0.5f, 0.0f};
    }
    subMesh.faceIndices.assign(static_cast<std::size_t>(listings), 0);
    mesh.subMeshes.push_back(subMesh);
    mesh.computeMeshScale();
    return mesh;
}

}  // namespace keldra::test
