#pragma once

#include "engine/foundation/InterestPoint.h"

#include <vector>

namespace keldra {

// An interest point with its descriptor bytes, the unit of descriptor matching. The
// serialized form is the interest point's: the descriptor and the flag are not stored.
class FeaturePoint : public InterestPoint {
public:
    // Default interest-point fields and a zero descriptor of `descriptorLength` bytes.
    explicit FeaturePoint(int descriptorLength);
    // The same, with the pixel position, level, size, angle, response and class id of `point`
    // (the normalised position and the further responses keep their defaults).
    FeaturePoint(int descriptorLength, const InterestPoint& point);

    // Becomes what FeaturePoint(descriptorLength, point) makes, keeping the descriptor's storage.
    void assign(int descriptorLength, const InterestPoint& point);

    int descriptorLength = 0;
    std::vector<unsigned char> descriptor;
    bool isExcluded = false;  // the spatial matcher does not offer such a point as a candidate

private:
    // The fields of `point` the constructors take.
    void takePosition(const InterestPoint& point);
};

}  // namespace keldra
