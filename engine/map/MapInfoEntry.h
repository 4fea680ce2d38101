#pragma once

#include <TooN/TooN.h>

#include <cstdint>
#include <string>
#include <vector>

namespace keldra {

class MapContentInfo;

// The summary of one map as handed to callers (through MapCollectionInfo). A plain record;
// copies are deep.
struct MapInfoEntry {
    // The entry of a stored summary: the fields copied, hasEdges and hasThumbnail derived, and
    // the points brought into the engine's unified coordinate system, (x, y, z) becoming
    // (-x, z, y), unless the summary says they already are. The normals are copied as stored.
    static MapInfoEntry fromContentInfo(const MapContentInfo& summary);

    std::string mapName;
    std::int32_t mapVersion = 0;
    std::int32_t nbOfKeyframes = 0;
    std::int32_t nbOfPoints = 0;
    bool hasEdges = false;
    std::int32_t nbOfEdges = 0;
    double physicalSize = -1.0;
    bool hasThumbnail = false;
    std::vector<unsigned char> thumbnail;
    std::vector<TooN::Vector<3, float>> points;
    std::vector<TooN::Vector<3, float>> pointNormals;
};

}  // namespace keldra
