#pragma once

#include "engine/camera/CameraModel.h"
#include "engine/foundation/Layer.h"
#include "engine/map/EdgeModel.h"
#include "engine/map/Mesh.h"
#include "engine/tracking_point/EdgeTrackingPoint.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace keldra::test {

// 640 x 480, f = 500 at the centre; its horizontal field of view in degrees as `angle`.
inline CameraModel_<float> renderCamera(int width = 640, int height = 480) {
    CameraModel_<float> camera;
    camera.setupCameraWithParams(width, height,
                                 {500.0f, 500.0f, static_cast<float>(width / 2), static_cast<float>(height / 2)},
                                 DistortionMode::None);
    camera.angle = static_cast<float>(2.0 * std::atan(static_cast<double>(width / 2) / 500.0) * 180.0 / M_PI);
    return camera;
}

// The camera at `eye`, looking at the origin (camera from model), image y roughly along -up.
inline TooN::SE3<float> lookAtOrigin(const TooN::Vector<3, float>& eye,
                                     const TooN::Vector<3, float>& up = TooN::makeVector(0.0f, 0.0f, 1.0f)) {
    const TooN::Vector<3, float> forward = -eye / TooN::norm(eye);
    TooN::Vector<3, float> right = forward ^ up;
    right /= TooN::norm(right);
    const TooN::Vector<3, float> down = forward ^ right;
    TooN::Matrix<3, 3, float> r;
    r[0] = right;
    r[1] = down;
    r[2] = forward;
    const TooN::SO3<float> rotation(r);
    return TooN::SE3<float>(rotation, -(rotation * eye));
}

// A mesh of triangles, one sub-mesh per group, all of texture `textureId`; `corners` lists x, y,
// z and u, v per corner, three corners a triangle.
struct CornerMesh {
    std::shared_ptr<Mesh> mesh = std::make_shared<Mesh>();

    void addGroup(const std::vector<std::array<float, 5>>& corners, std::int32_t textureId) {
        SubMeshData subMesh;
        subMesh.textureId = textureId;
        for (std::size_t c = 0; c < corners.size(); c += 3) {
            Polygon face;
            for (std::size_t k = 0; k < 3; ++k) {
                const std::array<float, 5>& corner = corners[c + k];
                Vertex vertex;
                vertex.position = TooN::makeVector(corner[0], corner[1], corner[2]);
                face.vertexIndices.push_back(static_cast<std::int32_t>(mesh->vertices.size()));
                mesh->vertices.push_back(vertex);
                const auto key = static_cast<std::int32_t>(subMesh.indivTexCoords.size());
                subMesh.indivTexCoords[key] = {corner[3], corner[4], 0.0f};
                face.texCoordIndices.push_back(key);
            }
            subMesh.faceIndices.push_back(static_cast<std::int32_t>(mesh->faces.size()));
            mesh->faces.push_back(face);
        }
        mesh->subMeshes.push_back(subMesh);
    }

    std::shared_ptr<Mesh> finish() {
        mesh->updateSubMeshRenderingData();
        mesh->computeMeshScale();
        return mesh;
    }
};

// The two triangles of a quad a, b, c, d (in order round it), texture corners (0, 0), (1, 0),
// (1, 1), (0, 1).
inline void addQuad(std::vector<std::array<float, 5>>& corners, const TooN::Vector<3, float>& a,
                    const TooN::Vector<3, float>& b, const TooN::Vector<3, float>& c,
                    const TooN::Vector<3, float>& d) {
    const auto at = [](const TooN::Vector<3, float>& p, float u, float v) {
        return std::array<float, 5>{p[0], p[1], p[2], u, v};
    };
    corners.push_back(at(a, 0, 0));
    corners.push_back(at(b, 1, 0));
    corners.push_back(at(c, 1, 1));
    corners.push_back(at(a, 0, 0));
    corners.push_back(at(c, 1, 1));
    corners.push_back(at(d, 0, 1));
}

// An axis-aligned box about the origin, half sizes `half`, its six faces of texture 0.
inline std::vector<std::array<float, 5>> boxCorners(const TooN::Vector<3, float>& half) {
    std::vector<std::array<float, 5>> corners;
    const auto p = [&](float x, float y, float z) { return TooN::makeVector(x * half[0], y * half[1], z * half[2]); };
    addQuad(corners, p(1, -1, -1), p(1, 1, -1), p(1, 1, 1), p(1, -1, 1));      // +x
    addQuad(corners, p(-1, 1, -1), p(-1, -1, -1), p(-1, -1, 1), p(-1, 1, 1));  // -x
    addQuad(corners, p(1, 1, -1), p(-1, 1, -1), p(-1, 1, 1), p(1, 1, 1));      // +y
    addQuad(corners, p(-1, -1, -1), p(1, -1, -1), p(1, -1, 1), p(-1, -1, 1));  // -y
    addQuad(corners, p(-1, -1, 1), p(1, -1, 1), p(1, 1, 1), p(-1, 1, 1));      // +z
    addQuad(corners, p(-1, 1, -1), p(1, 1, -1), p(1, -1, -1), p(-1, -1, -1));  // -z
    return corners;
}

// A regular prism of `sides` about the z axis, radius `radius`, from z = -half to half: side
// quads and the two caps as fans, all of texture 0.
inline std::vector<std::array<float, 5>> prismCorners(int sides, float radius, float half) {
    std::vector<std::array<float, 5>> corners;
    const auto rim = [&](int k, float z) {
        const double angle = 2.0 * M_PI * static_cast<double>(k) / static_cast<double>(sides);
        return TooN::makeVector(radius * static_cast<float>(std::cos(angle)), radius * static_cast<float>(std::sin(angle)), z);
    };
    for (int k = 0; k < sides; ++k) {
        addQuad(corners, rim(k, -half), rim(k + 1, -half), rim(k + 1, half), rim(k, half));
        for (const float z : {-half, half}) {
            for (const TooN::Vector<3, float>& p : {TooN::makeVector(0.0f, 0.0f, z), rim(k, z), rim(k + 1, z)}) {
                corners.push_back({p[0], p[1], p[2], 0.5f, 0.5f});
            }
        }
    }
    return corners;
}

// `subMeshes` one-triangle sub-meshes side by side across a 0.2 m square, all drawn with texture
// 0, a grey gradient of side x side texels: each names id 0, or, with `missingIds`, an id of its
// own that the mesh lacks (such sub-meshes draw texture 0).
inline std::shared_ptr<Mesh> meshSharingOneTexture(int side, int subMeshes, bool missingIds) {
    CornerMesh builder;
    const float step = 0.2f / static_cast<float>(subMeshes);
    for (int s = 0; s < subMeshes; ++s) {
        const float x = -0.1f + step * static_cast<float>(s);
        builder.addGroup({{x, -0.1f, 0.0f, 0.0f, 0.0f}, {x + step, -0.1f, 0.0f, 1.0f, 0.0f}, {x, 0.1f, 0.0f, 0.0f, 1.0f}},
                         missingIds ? s + 1 : 0);
    }
    std::shared_ptr<Mesh> mesh = builder.finish();
    std::vector<unsigned char> pixels(static_cast<std::size_t>(side) * static_cast<std::size_t>(side));
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<unsigned char>(i % static_cast<std::size_t>(side) * 255 / static_cast<std::size_t>(side));
    }
    mesh->textures[0].diffuseTexImage = Layer<unsigned char>(side, side, pixels.data(), FrameColorSpace::Grey);
    return mesh;
}

// A flat-coloured texture 0 of grey `level`.
inline void setFlatTexture(Mesh& mesh, float level) {
    mesh.getTexture(0).diffuseReflectivity = TooN::makeVector(level, level, level);
}

inline std::shared_ptr<EdgeTrackingPoint> renderPoint(const TooN::Vector<3, float>& position,
                                                      const TooN::Vector<3, float>& direction, float score = 0.0f) {
    auto point = std::make_shared<EdgeTrackingPoint>();
    point->worldPos = position;
    point->worldLineDirection = direction;
    point->score = score;
    return point;
}

// The cube's twelve edges as their midpoints and directions: the first three meet at the
// corner (+, +, +), the next three at (-, -, -), the last six join the two.
inline std::vector<std::pair<TooN::Vector<3, float>, TooN::Vector<3, float>>> cubeEdges(float half) {
    const float h = half;
    return {
        {TooN::makeVector(0.0f, h, h), TooN::makeVector(1.0f, 0.0f, 0.0f)},
        {TooN::makeVector(h, 0.0f, h), TooN::makeVector(0.0f, 1.0f, 0.0f)},
        {TooN::makeVector(h, h, 0.0f), TooN::makeVector(0.0f, 0.0f, 1.0f)},
        {TooN::makeVector(0.0f, -h, -h), TooN::makeVector(1.0f, 0.0f, 0.0f)},
        {TooN::makeVector(-h, 0.0f, -h), TooN::makeVector(0.0f, 1.0f, 0.0f)},
        {TooN::makeVector(-h, -h, 0.0f), TooN::makeVector(0.0f, 0.0f, 1.0f)},
        {TooN::makeVector(0.0f, h, -h), TooN::makeVector(1.0f, 0.0f, 0.0f)},
        {TooN::makeVector(0.0f, -h, h), TooN::makeVector(1.0f, 0.0f, 0.0f)},
        {TooN::makeVector(h, 0.0f, -h), TooN::makeVector(0.0f, 1.0f, 0.0f)},
        {TooN::makeVector(-h, 0.0f, h), TooN::makeVector(0.0f, 1.0f, 0.0f)},
        {TooN::makeVector(h, -h, 0.0f), TooN::makeVector(0.0f, 0.0f, 1.0f)},
        {TooN::makeVector(-h, h, 0.0f), TooN::makeVector(0.0f, 0.0f, 1.0f)},
    };
}

}  // namespace keldra::test
