#pragma once

#include "engine/map/CreationOrder.h"
#include "engine/serialization/Serializable.h"

#include <TooN/TooN.h>

#include <cstdint>
#include <vector>

class BinaryDecoder;

namespace keldra {

// The shared payload of a map point (MapPoint is the handle). Every payload starts with these
// defaults: a new point, the serializer's element template, the record a stored one is read into.
//
// Record members: "bad" (bool), "color" (4-vector), "descriptor" (bytes), "isFixed",
// "isInitialized" (bools), "maxParallax" (float), "normal" (3-vector), "orientation",
// "response", "scale" (floats), "sourceLevel" (int), "worldPos" (3-vector). Vectors are written
// as arrays of doubles and read from doubles or floats. Reading takes each member that is
// present and removes it; absent members keep their values, unknown ones stay.
class MapPointData : public Serializable {
public:
    MapPointData();

    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override;
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override;
    void writeMembers(MemberEncoder& out) const override;
    // Reads the `members` members of the stored composite open in `in` (`depth` deep) straight
    // into this new payload, as fromCompositeData reads its template filled by the stream.
    void readDirect(BinaryDecoder& in, std::uint32_t members, int depth);

    bool bad = false;
    bool isFixed = false;
    bool isInitialized = true;
    TooN::Vector<3, float> worldPos;  // map (world) coordinates
    float response = 0.0f;            // detector response of the feature the point was made from
    std::int32_t sourceLevel = 0;     // pyramid level of that feature
    TooN::Vector<3, float> normal;    // viewing normal; not kept at unit length
    TooN::Vector<4, float> color;
    float scale = 5.0f;
    float maxParallax = 0.0f;  // largest parallax seen
    // The representative binary descriptor: 32 or 64 bytes (MapPoint::updateDescriptor).
    std::vector<unsigned char> descriptor;
    float orientation = -1.0f;
    // Where handles of this point go in the map's ordered containers; never stored.
    CreationOrder creationOrder;
};

}  // namespace keldra
