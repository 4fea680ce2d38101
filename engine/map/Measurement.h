#pragma once

#include "engine/serialization/Serializable.h"

#include <TooN/TooN.h>

#include <cstdint>
#include <vector>

class BinaryDecoder;

namespace keldra {

// One sighting of a map point in a keyframe, held by value in the map's observation graph.
//
// Record members: "desc" (bytes), "level" (int), "orientation" (float), "rootPos" (2-vector,
// written as doubles, read from doubles or floats). Reading takes each member that is present
// and removes it; absent members keep their values, unknown ones stay.
class Measurement : public Serializable {
public:
    Measurement();

    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override;
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override;
    void writeMembers(MemberEncoder& out) const override;
    // Reads the stored composite at `in`, `depth` deep, straight into this new measurement, as
    // fromCompositeData reads its template filled by the stream.
    void readDirect(BinaryDecoder& in, int depth);

    std::int32_t level = 0;  // pyramid level the point was seen at
    // Where it was seen, in level-0 pixels of the keyframe: the reprojection residual of the
    // sighting is this less the point's projection through the keyframe's pose and camera.
    TooN::Vector<2, float> rootPos;
    std::vector<unsigned char> desc;  // descriptor of the feature seen
    float orientation = 0.0f;         // orientation of the feature seen
};

}  // namespace keldra
