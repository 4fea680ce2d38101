#include "engine/map/Mesh.h"

#include "common/logging/Logger.h"
#include "engine/foundation/PointBounds.h"
#include "engine/serialization/CompositeMembers.h"
#include "engine/serialization/GeometryConverters.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string>

namespace keldra {

namespace {

using Vector3 = TooN::Vector<3, float>;
using Vector3d = TooN::Vector<3, double>;

bool inRange(std::int32_t index, std::size_t count) {
    return index >= 0 && static_cast<std::size_t>(index) < count;
}

bool allInRange(const std::vector<std::int32_t>& indexes, std::size_t count) {
    return std::all_of(indexes.begin(), indexes.end(), [count](std::int32_t index) { return inRange(index, count); });
}

bool positiveAndFinite(double value) {
    return std::isfinite(value) && value > 0.0;
}

Vector3d widened(const Vector3& v) {
    return TooN::makeVector(static_cast<double>(v[0]), static_cast<double>(v[1]), static_cast<double>(v[2]));
}

Vector3 narrowed(const Vector3d& v) {
    return TooN::makeVector(narrowedToFloat(v[0]), narrowedToFloat(v[1]), narrowedToFloat(v[2]));
}

// The unit vector along `v`; (0, 0, 0) when `v` has no finite, non-zero length.
Vector3 unitOrZero(const Vector3d& v) {
    const double length = std::sqrt(v * v);
    if (!positiveAndFinite(length)) {
        return TooN::Zeros;
    }
    return narrowed(v / length);
}

bool isZero(const Vector3& v) {
    return v[0] == 0.0f && v[1] == 0.0f && v[2] == 0.0f;
}

double angleOf(double cosine) {
    return std::acos(std::clamp(cosine, -1.0, 1.0));
}

// What one triangle gives the vertex normals: its area and the angles at its first three corners.
// A face that gives nothing has area 0.
struct Weights {
    double area = 0.0;
    std::array<std::int32_t, 3> corner{};
    std::array<double, 3> angle{};

    // The angle at vertex `v`; of a vertex listed twice, the later corner's.
    double angleAt(std::int32_t v) const {
        for (int k = 2; k >= 0; --k) {
            if (corner[static_cast<std::size_t>(k)] == v) {
                return angle[static_cast<std::size_t>(k)];
            }
        }
        return 0.0;
    }
};

template <typename Record, typename Visitor>
void visitMeshMembers(Record& mesh, const Visitor& visit) {
    visit("vertices", mesh.vertices);
    visit("faces", mesh.faces);
    visit("textures", mesh.textures);
    visit("rawLines", mesh.rawLines);
    visit("individualPoints", mesh.individualPoints);
    visit("subMeshes", mesh.subMeshes);
    visit("meshScale", mesh.meshScale);
}

}  // namespace

Texture& Mesh::getTexture(int id) {
    const auto found = textures.find(id);
    return found != textures.end() ? found->second : textures[0];
}

const Polygon* Mesh::drawnFace(std::int32_t faceIndex) const {
    if (!inRange(faceIndex, faces.size())) {
        return nullptr;
    }
    const Polygon& face = faces[static_cast<std::size_t>(faceIndex)];
    const std::size_t corners = face.vertexIndices.size();
    if (corners == 0 || corners != face.texCoordIndices.size() || !allInRange(face.vertexIndices, vertices.size())) {
        return nullptr;
    }
    return &face;
}

void Mesh::updateSubMeshRenderingData() {
    _renderingData.reset();
    for (SubMeshData& subMesh : subMeshes) {
        subMesh.renderVertices.clear();
        subMesh.renderNormals.clear();
        subMesh.renderTexCoords.clear();
        for (std::int32_t faceIndex : subMesh.faceIndices) {
            const Polygon* face = drawnFace(faceIndex);
            if (face == nullptr) {
                continue;
            }
            for (std::size_t i = 0; i < face->vertexIndices.size(); ++i) {
                const Vector3& position = vertices[static_cast<std::size_t>(face->vertexIndices[i])].position;
                subMesh.renderVertices.insert(subMesh.renderVertices.end(), {position[0], position[1], position[2]});
                const std::array<float, 3>& uv = subMesh.indivTexCoords.try_emplace(face->texCoordIndices[i]).first->second;
                subMesh.renderTexCoords.insert(subMesh.renderTexCoords.end(), {uv[0], uv[1]});
            }
        }
    }
}

void Mesh::computeAttributesAndRelations() {
    std::vector<Weights> weights(faces.size());
    for (std::size_t f = 0; f < faces.size(); ++f) {
        Polygon& face = faces[f];
        const std::vector<std::int32_t>& corners = face.vertexIndices;
        if (corners.empty() || !allInRange(corners, vertices.size())) {
            continue;
        }
        const auto position = [this, &corners](std::size_t i) -> const Vector3& {
            return vertices[static_cast<std::size_t>(corners[i])].position;
        };
        Vector3 sum = TooN::Zeros;
        for (std::size_t i = 0; i < corners.size(); ++i) {
            sum += position(i);
        }
        face.center = sum / static_cast<float>(corners.size());
        if (corners.size() < 3) {
            continue;
        }

        const Vector3 e01 = position(1) - position(0);
        const Vector3 e12 = position(2) - position(1);
        const Vector3 e02 = position(2) - position(0);
        const float a = TooN::norm(e01);
        const float b = TooN::norm(e12);
        const float c = TooN::norm(e02);
        face.normal = unitOrZero(widened(e01 ^ e02));

        const double s = (static_cast<double>(a) + b + c) / 2.0;
        const double area = std::sqrt(s * (s - a) * (s - b) * (s - c));
        if (positiveAndFinite(a) && positiveAndFinite(b) && positiveAndFinite(c) && positiveAndFinite(area)) {
            Weights& w = weights[f];
            w.area = area;
            w.corner = {corners[0], corners[1], corners[2]};
            w.angle = {angleOf(static_cast<double>(e01 * e02) / (static_cast<double>(a) * c)),
                       angleOf(-static_cast<double>(e01 * e12) / (static_cast<double>(a) * b)),
                       angleOf(static_cast<double>(e12 * e02) / (static_cast<double>(b) * c))};
        }

        const auto faceIndex = static_cast<std::int32_t>(f);
        for (std::int32_t v : corners) {
            vertexFaces[v].push_back(faceIndex);
        }
        if (corners.size() == 3) {
            std::array<std::int32_t, 3> sorted{corners[0], corners[1], corners[2]};
            std::sort(sorted.begin(), sorted.end());
            edgeFaces[{sorted[0], sorted[1]}].push_back(faceIndex);
            edgeFaces[{sorted[1], sorted[2]}].push_back(faceIndex);
            edgeFaces[{sorted[0], sorted[2]}].push_back(faceIndex);
            edgeFlags.insert(edgeFlags.end(), {true, true, true});
        }
    }

    for (std::size_t v = 0; v < vertices.size(); ++v) {
        const auto index = static_cast<std::int32_t>(v);
        Vector3 sum = TooN::Zeros;
        for (std::int32_t f : vertexFaces[index]) {
            // Entries of an earlier call may name faces that are gone.
            if (!inRange(f, weights.size())) {
                continue;
            }
            const Weights& w = weights[static_cast<std::size_t>(f)];
            const double weight = w.area * w.angleAt(index);
            if (weight != 0.0) {
                sum = narrowed(widened(sum) + weight * widened(faces[static_cast<std::size_t>(f)].normal));
            }
        }
        Vertex& vertex = vertices[v];
        vertex.normal = unitOrZero(widened(sum));
        vertex.hasNormal = !isZero(vertex.normal);
    }
}

void Mesh::computeVtxNormalsForSubMeshes() {
    computeAttributesAndRelations();
    vertexFaces.clear();
    edgeFaces.clear();
    edgeFlags.clear();
    _renderingData.reset();
    for (SubMeshData& subMesh : subMeshes) {
        subMesh.renderNormals.clear();
        subMesh.renderNormals.reserve(subMesh.renderVertices.size());
        for (std::int32_t faceIndex : subMesh.faceIndices) {
            const Polygon* face = drawnFace(faceIndex);
            if (face == nullptr) {
                continue;
            }
            for (std::int32_t v : face->vertexIndices) {
                const Vector3& normal = vertices[static_cast<std::size_t>(v)].normal;
                subMesh.renderNormals.insert(subMesh.renderNormals.end(), {normal[0], normal[1], normal[2]});
            }
        }
    }
}

bool Mesh::normalsMissing() const {
    return std::any_of(subMeshes.begin(), subMeshes.end(), [](const SubMeshData& subMesh) {
        return subMesh.renderNormals.size() != subMesh.renderVertices.size();
    });
}

void Mesh::fillMissingNormals() {
    const std::lock_guard<std::mutex> lock(_normalsMutex.mutex);
    if (normalsMissing()) {
        computeVtxNormalsForSubMeshes();
    }
}

std::shared_ptr<const MeshRenderingData> Mesh::getRenderingData() {
    const std::lock_guard<std::mutex> lock(_normalsMutex.mutex);
    if (normalsMissing()) {
        computeVtxNormalsForSubMeshes();
    }
    if (_renderingData) {
        return _renderingData;
    }
    static const Texture kNoTexture;
    auto data = std::make_shared<MeshRenderingData>();
    for (const SubMeshData& subMesh : subMeshes) {
        if (subMesh.faceIndices.empty()) {
            continue;
        }
        data->subMeshes.push_back(
            {subMesh.renderVertices, subMesh.renderNormals, subMesh.renderTexCoords, subMesh.textureId});
        if (data->textures.count(subMesh.textureId) == 0) {
            auto texture = textures.find(subMesh.textureId);
            if (texture == textures.end()) {
                texture = textures.find(0);
            }
            data->textures.emplace(subMesh.textureId,
                                   TextureData(texture != textures.end() ? texture->second : kNoTexture));
        }
    }
    data->hasData = !data->subMeshes.empty();
    _renderingData = std::move(data);
    return _renderingData;
}

void Mesh::computeMeshScale() {
    MeshScale scale;
    if (vertices.empty()) {
        meshScale = scale;
        return;
    }
    const PointBounds bounds =
        PointBounds::of(vertices, [](const Vertex& vertex) -> const Vector3& { return vertex.position; });
    scale.xMin = bounds.min[0];
    scale.xMax = bounds.max[0];
    scale.yMin = bounds.min[1];
    scale.yMax = bounds.max[1];
    scale.zMin = bounds.min[2];
    scale.zMax = bounds.max[2];
    scale.xExtent = scale.xMax - scale.xMin;
    scale.yExtent = scale.yMax - scale.yMin;
    scale.zExtent = scale.zMax - scale.zMin;
    scale.maxCoordValue = bounds.maxCoordValue;
    scale.bSphereCenter = bounds.centre;
    scale.bSphereRadius = bounds.radius;
    meshScale = scale;
}

void Mesh::applyGlobalTransformationAndScaleToMesh(const TooN::SE3<float>& transform, double scale) {
    TooN::Matrix<3, 3, double> rotation;
    const TooN::Matrix<3, 3, float>& r = transform.get_rotation().get_matrix();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            rotation[i][j] = r[i][j];
        }
    }
    const Vector3d translation = widened(transform.get_translation());
    const auto moved = [&](const Vector3& p) { return narrowed(rotation * (scale * widened(p)) + translation); };
    const auto turned = [&](const Vector3& n) { return unitOrZero(rotation * (scale * widened(n))); };
    for (Vertex& vertex : vertices) {
        vertex.position = moved(vertex.position);
        vertex.normal = turned(vertex.normal);
        vertex.hasNormal = vertex.hasNormal && !isZero(vertex.normal);
    }
    for (Polygon& face : faces) {
        face.center = moved(face.center);
        face.normal = turned(face.normal);
    }
    computeMeshScale();
    updateSubMeshRenderingData();
}

void Mesh::applyGlobalTransformationToMesh(const TooN::SE3<float>& transform) {
    applyGlobalTransformationAndScaleToMesh(transform, 1.0);
}

void Mesh::applyGlobalScaleToMesh(double scale) {
    applyGlobalTransformationAndScaleToMesh(TooN::SE3<float>(), scale);
}

void Mesh::toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const {
    visitMeshMembers(*this, MemberWriter{composite, cache});
}

void Mesh::checkFaceLists() const {
    using ovrix::common_code::CategoryTag;
    using ovrix::common_code::Logger;
    using ovrix::common_code::LoggerLevelTag;
    const auto refuse = [](const std::string& reason) {
        Logger::log(LoggerLevelTag::Warning, CategoryTag::DataType, "mesh refused: %s", reason.c_str());
        return reason;
    };
    std::uint64_t corners = 0;
    for (const Polygon& face : faces) {
        corners += face.vertexIndices.size();
    }
    const std::uint64_t most = std::min(kListedCornersPerCorner * corners, kMostListedCorners);
    std::uint64_t listed = 0;
    for (std::size_t s = 0; s < subMeshes.size(); ++s) {
        for (const std::int32_t faceIndex : subMeshes[s].faceIndices) {
            if (!inRange(faceIndex, faces.size())) {
                throw std::out_of_range(refuse("sub-mesh " + std::to_string(s) + " lists face " +
                                               std::to_string(faceIndex) + " of " + std::to_string(faces.size())));
            }
            listed += faces[static_cast<std::size_t>(faceIndex)].vertexIndices.size();
            if (listed > most) {
                throw std::length_error(refuse("the sub-meshes list more than " + std::to_string(most) +
                                               " corners, for faces of " + std::to_string(corners) + " corners"));
            }
        }
    }
}

void Mesh::fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) {
    visitMeshMembers(*this, MemberReader{composite, cache});
    checkFaceLists();
    meshScale.xExtent = meshScale.xMax - meshScale.xMin;
    meshScale.yExtent = meshScale.yMax - meshScale.yMin;
    meshScale.zExtent = meshScale.zMax - meshScale.zMin;
    updateSubMeshRenderingData();
}

}  // namespace keldra
