#pragma once

#include "engine/serialization/Serializable.h"

#include <TooN/TooN.h>

namespace keldra {

// The extent of a textured object mesh: per-axis minimum and maximum with their differences (the
// extents), the largest coordinate value and a bounding sphere, all 0 in a new record. The mesh
// computes the values; this record only holds them and stores all but the extents.
//
// Record members: "xMin", "xMax", "yMin", "yMax", "zMin", "zMax", "maxCoordValue" (floats),
// "bSphereCenter" (an array of three doubles, read back narrowed to floats), "bSphereRadius"
// (float). Reading takes each member that is present and removes it; absent ones keep their
// values, and a value of another kind (an element of another kind in "bSphereCenter") reads as 0.
class MeshScale : public Serializable {
public:
    MeshScale();

    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override;
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override;

    float xMin = 0.0f;
    float xMax = 0.0f;
    float yMin = 0.0f;
    float yMax = 0.0f;
    float zMin = 0.0f;
    float zMax = 0.0f;
    float maxCoordValue = 0.0f;  // the largest coordinate value of any vertex
    TooN::Vector<3, float> bSphereCenter;
    float bSphereRadius = 0.0f;
    // Maximum less minimum per axis; not stored.
    float xExtent = 0.0f;
    float yExtent = 0.0f;
    float zExtent = 0.0f;
};

}  // namespace keldra
