#pragma once

#include "engine/serialization/Serializable.h"

#include <TooN/se3.h>

#include <cstddef>
#include <memory>

namespace keldra {

class Mesh;

// The 3-D edge model of an object target, shared by handle (std::shared_ptr) between its map and
// the object tracker. Object tracking implements it; a map only asks for what is declared here:
// it counts the model's edge tracking points, hands out the rendering data of its mesh, and moves
// and scales the model together with its keyframes and points.
class EdgeModel : public Serializable {
public:
    // The textured mesh of the object; null when the model has none.
    virtual std::shared_ptr<Mesh> getMesh() const = 0;
    // The number of edge tracking points the model holds.
    virtual std::size_t getNbOfEdgeTrackingPts() const = 0;
    // The world moved so that points p become `transform` p (and its mesh with it).
    virtual void applyGlobalTransformationToEdgeModel(const TooN::SE3<float>& transform) = 0;
    // The world is scaled about its origin.
    virtual void applyGlobalScaleToEdgeModel(double scale) = 0;
};

}  // namespace keldra
