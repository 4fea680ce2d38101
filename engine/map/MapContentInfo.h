#pragma once

#include "engine/serialization/Serializable.h"

#include <TooN/TooN.h>

#include <cstdint>
#include <string>
#include <vector>

namespace keldra {

// The stored summary of one map. A map collection keeps one per map, so that the summaries of
// a collection file can be read without reading its maps.
//
// Composite members: "mapName", "mapVersion", "nbOfKeyframes", "nbOfPoints", "nbOfEdges" (32-bit
// ints), "physicalSize" (double), "thumbnail" (bytes), "points" and "pointNormals" (arrays of
// 3-vectors), "useUnifiedCoordSystem" (bool). Reading takes each member that is present and
// removes it from the composite; an absent member leaves its field as it was, and a point list
// that is read is emptied before its elements are appended.
class MapContentInfo : public Serializable {
public:
    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override;
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override;

    std::string mapName;
    std::int32_t mapVersion = 0;  // the map's format version times ten
    std::int32_t nbOfKeyframes = 0;
    std::int32_t nbOfPoints = 0;
    std::int32_t nbOfEdges = 0;  // edges of the map's edge model, 0 without one
    double physicalSize = -1.0;
    std::vector<unsigned char> thumbnail;
    std::vector<TooN::Vector<3, float>> points;  // world position of every map point, in point order
    std::vector<TooN::Vector<3, float>> pointNormals;
    // True when the points are already in the engine's unified coordinate system.
    bool useUnifiedCoordSystem = false;
};

}  // namespace keldra
