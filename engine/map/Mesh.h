#pragma once

#include "engine/map/MeshRenderingData.h"
#include "engine/map/MeshScale.h"
#include "engine/map/Polygon.h"
#include "engine/map/SubMeshData.h"
#include "engine/map/Texture.h"
#include "engine/map/Vertex.h"
#include "engine/serialization/Serializable.h"

#include <TooN/se3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace keldra {

// The textured polygon mesh of an object target, owned by its edge model: vertices, faces,
// textures and sub-meshes (faces drawn with one texture), moved and scaled with its map, drawn by
// the object tracker and handed out as rendering data.
//
// Meshes arrive in stored files, so indexes are checked: a face with a vertex index outside
// `vertices`, or a sub-mesh face index outside `faces`, contributes nothing to the render lists,
// the normals and the relation tables; a face of fewer than three corners gets its centre only.
// Geometry never yields NaN: degenerate triangles (a zero-length edge, zero or non-finite area)
// add nothing to the vertex normals, and a vector that cannot be normalised becomes (0, 0, 0).
//
// Every sub-mesh's renderNormals, when filled, lists exactly the corners its renderVertices lists.
//
// No lock but one: readers of a map may fill missing normals and ask for the rendering data at
// once (fillMissingNormals and getRenderingData take the mesh's own mutex for that). Everything
// else is ordered by the map's guards: changes under its writer guard.
//
// Record members, in this order: "vertices", "faces" (arrays of their records), "textures" (an
// array of [id, texture record] in id order), "rawLines" (an array of int arrays),
// "individualPoints" (an array of ints), "subMeshes" (an array of their records), "meshScale"
// (its record, in place). No derived value is stored. Reading takes each member that is present,
// replacing the field, and removes it; absent ones keep their fields. Of an id stored twice the
// first pair counts. Afterwards the extents follow from the stored bounds and the render lists
// are rebuilt, without normals.
//
// A stored mesh is refused (std::out_of_range or std::length_error, the reason logged) when its
// sub-meshes list a face it does not have, or list more corners in all than
// kListedCornersPerCorner times the corners of its faces or kMostListedCorners: the render lists
// copy a face's corners once per listing, so one face of K corners listed K times would cost
// K^2 corners. A real mesh lists each face once, or a few times where materials overlap.
class Mesh : public Serializable {
public:
    // (smaller vertex index, larger vertex index)
    using Edge = std::pair<std::int32_t, std::int32_t>;

    static constexpr std::uint64_t kListedCornersPerCorner = 4;
    static constexpr std::uint64_t kMostListedCorners = std::uint64_t{1} << 24;

    // The texture of `id`; when there is none, the texture of id 0, first added empty if needed.
    Texture& getTexture(int id);

    // Rebuilds every sub-mesh's renderVertices and renderTexCoords from its faces and empties its
    // renderNormals. A face is drawn when its index and all its vertex indexes are in range and
    // it has as many texture-coordinate indexes as corners, at least one. A corner whose texture
    // coordinates are missing gets an entry of (0, 0, 0).
    void updateSubMeshRenderingData();

    // Face centres and normals, the relation tables (appended to) and the vertex normals: each
    // the sum over its faces of area x corner angle x face normal, normalised.
    void computeAttributesAndRelations();
    // computeAttributesAndRelations, then empties the relation tables and replaces every
    // sub-mesh's renderNormals with the vertex normals of the corners it draws.
    void computeVtxNormalsForSubMeshes();
    // computeVtxNormalsForSubMeshes when some sub-mesh has fewer normals than drawn corners,
    // checked and done under the mesh's mutex: readers of the map may call it at once.
    void fillMissingNormals();
    // The rendering data: fillMissingNormals, then for each sub-mesh with faces its render lists
    // and texture id, and each texture they use once (an absent id takes texture 0, or an empty
    // texture; nothing is added to `textures`). Made once and shared until the render lists are
    // rebuilt (updateSubMeshRenderingData, computeVtxNormalsForSubMeshes, a global
    // transformation or scale), so that asking again copies nothing; a caller that changes the
    // fields by hand rebuilds the render lists after. Readers of the map may call it at once.
    std::shared_ptr<const MeshRenderingData> getRenderingData();

    // The bounds, extents, largest absolute bound, and the sphere about the box centre through
    // the farthest vertex; a mesh without vertices gets the values of a new mesh (all 0).
    void computeMeshScale();

    // Positions and face centres p become R (s p) + t, vertex and face normals the unit vector
    // along R (s n); then the mesh scale is recomputed and the render lists rebuilt, without
    // normals.
    void applyGlobalTransformationAndScaleToMesh(const TooN::SE3<float>& transform, double scale);
    void applyGlobalTransformationToMesh(const TooN::SE3<float>& transform);
    void applyGlobalScaleToMesh(double scale);

    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override;
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override;

    std::vector<Vertex> vertices;
    std::vector<Polygon> faces;
    std::map<std::int32_t, Texture> textures;
    std::vector<std::vector<std::int32_t>> rawLines;  // kept for the file
    std::vector<std::int32_t> individualPoints;       // kept for the file
    std::vector<SubMeshData> subMeshes;
    MeshScale meshScale;
    // Filled by computeAttributesAndRelations, emptied by computeVtxNormalsForSubMeshes: the faces
    // of each vertex and of each triangle edge, in the order met, and three set bits per triangle.
    std::map<std::int32_t, std::vector<std::int32_t>> vertexFaces;
    std::map<Edge, std::vector<std::int32_t>> edgeFaces;
    std::vector<bool> edgeFlags;

private:
    // Each mesh's own: a copy gets a new one.
    struct OwnMutex {
        OwnMutex() = default;
        OwnMutex(const OwnMutex&) {}
        OwnMutex& operator=(const OwnMutex&) { return *this; }
        std::mutex mutex;
    };

    // The face of `faceIndex` when the render lists draw it, otherwise null.
    const Polygon* drawnFace(std::int32_t faceIndex) const;
    bool normalsMissing() const;
    // Refuses face lists that name a missing face or list more corners than the bound.
    void checkFaceLists() const;

    OwnMutex _normalsMutex;
    // Made by getRenderingData under _normalsMutex, dropped when the render lists change.
    std::shared_ptr<const MeshRenderingData> _renderingData;
};

}  // namespace keldra
