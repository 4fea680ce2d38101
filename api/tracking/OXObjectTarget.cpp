/*
 * Holds an object target's name and bounding-box scales alongside the matrices kept by OXTarget;
 * copy rebuilds a target from these values.
 */
#include "api/tracking/OXObjectTarget.h"

#include <utility>

OXObjectTarget::OXObjectTarget(std::string name, double xScale, double yScale, double zScale,
                               const float* projection, const float* modelView, const float* modelViewProjection)
    : OXTarget(projection, modelView, modelViewProjection),
      _name(std::move(name)),
      _internalXScale(xScale),
      _internalYScale(yScale),
      _internalZScale(zScale) {}

std::shared_ptr<OXTarget> OXObjectTarget::copy() const {
    // The copy is built with null matrix pointers and then passed to copyMatricesTo with this
    // target's matrices.
    auto copy = std::make_shared<OXObjectTarget>(_name, _internalXScale, _internalYScale, _internalZScale, nullptr,
                                                 nullptr, nullptr);
    copyMatricesTo(*copy);
    return copy;
}
