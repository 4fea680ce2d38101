// An object target's textured mesh at 100,000 triangles (a 250 x 200 grid of quads over a wavy
// surface, in four sub-meshes): the vertex normals and per-sub-mesh normal lists that the first
// request for rendering data computes, a global transformation as a map move applies it (which
// also rebuilds the render lists and the mesh scale), and reading the mesh's record from a binary
// stream as loading an object target does.
#include "bench/support/AllocationCounter.h"
#include "engine/map/Mesh.h"
#include "engine/serialization/BinaryInputStream.h"
#include "engine/serialization/BinaryOutputStream.h"

#include <benchmark/benchmark.h>

#include <TooN/so3.h>

#include <array>
#include <cmath>
#include <sstream>
#include <string>

namespace {

using keldra::Mesh;

constexpr int kColumns = 250;
constexpr int kRows = 200;
constexpr int kSubMeshes = 4;

Mesh makeMesh() {
    Mesh mesh;
    mesh.subMeshes.resize(kSubMeshes);
    for (int y = 0; y <= kRows; ++y) {
        for (int x = 0; x <= kColumns; ++x) {
            mesh.vertices.emplace_back();
            mesh.vertices.back().position =
                TooN::makeVector(0.01f * static_cast<float>(x), 0.01f * static_cast<float>(y),
                                 0.05f * std::sin(0.1f * static_cast<float>(x)) * std::cos(0.07f * static_cast<float>(y)));
        }
    }
    const auto vertex = [](int x, int y) { return y * (kColumns + 1) + x; };
    for (int y = 0; y < kRows; ++y) {
        keldra::SubMeshData& subMesh = mesh.subMeshes[static_cast<std::size_t>(y * kSubMeshes / kRows)];
        subMesh.textureId = y * kSubMeshes / kRows;
        for (int x = 0; x < kColumns; ++x) {
            for (const auto& corners : {std::array<int, 3>{vertex(x, y), vertex(x + 1, y), vertex(x, y + 1)},
                                        std::array<int, 3>{vertex(x + 1, y), vertex(x + 1, y + 1), vertex(x, y + 1)}}) {
                subMesh.faceIndices.push_back(static_cast<int>(mesh.faces.size()));
                mesh.faces.emplace_back();
                mesh.faces.back().vertexIndices.assign(corners.begin(), corners.end());
                mesh.faces.back().texCoordIndices.assign(corners.begin(), corners.end());
                for (int v : corners) {
                    subMesh.indivTexCoords[v] = {static_cast<float>(v % (kColumns + 1)) / kColumns,
                                                 static_cast<float>(v / (kColumns + 1)) / kRows, 0.0f};
                }
            }
        }
    }
    mesh.updateSubMeshRenderingData();
    mesh.computeMeshScale();
    return mesh;
}

const Mesh& grid() {
    static const Mesh mesh = makeMesh();
    return mesh;
}

void BM_VertexNormals(benchmark::State& state) {
    Mesh mesh = grid();
    mesh.computeVtxNormalsForSubMeshes();
    ovrix::bench::AllocationsPerIteration allocations(state);
    for (auto _ : state) {
        mesh.computeVtxNormalsForSubMeshes();
        benchmark::DoNotOptimize(mesh.subMeshes[0].renderNormals.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(mesh.faces.size()));
}
BENCHMARK(BM_VertexNormals)->Unit(benchmark::kMillisecond);

void BM_GlobalTransformation(benchmark::State& state) {
    Mesh mesh = grid();
    mesh.computeVtxNormalsForSubMeshes();
    const TooN::SE3<float> move(TooN::SO3<float>(TooN::makeVector(0.1f, -0.2f, 0.3f)), TooN::makeVector(0.5f, 0.0f, -1.0f));
    // Forth and back, so that the mesh stays where it was.
    const TooN::SE3<float> moves[2] = {move, move.inverse()};
    int next = 0;
    ovrix::bench::AllocationsPerIteration allocations(state);
    for (auto _ : state) {
        mesh.applyGlobalTransformationToMesh(moves[next]);
        next = 1 - next;
        benchmark::DoNotOptimize(mesh.vertices.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(mesh.faces.size()));
}
BENCHMARK(BM_GlobalTransformation)->Unit(benchmark::kMillisecond);

void BM_ReadRecord(benchmark::State& state) {
    std::ostringstream out;
    BinaryOutputStream writer(out);
    writer << grid();
    const std::string stored = out.str();
    ovrix::bench::AllocationsPerIteration allocations(state);
    for (auto _ : state) {
        Mesh mesh;
        BinaryInputStream reader(reinterpret_cast<const unsigned char*>(stored.data()), stored.size());
        reader >> mesh;
        if (!reader.good() || mesh.faces.size() != grid().faces.size()) {
            state.SkipWithError("the mesh did not read back");
            break;
        }
    }
    state.counters["bytes"] = static_cast<double>(stored.size());
}
BENCHMARK(BM_ReadRecord)->Unit(benchmark::kMillisecond);

}  // namespace
