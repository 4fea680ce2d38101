#pragma once

// An object target as the app receives it: the object's name and the extent of its bounding box
// along x, y and z, fixed when the object tracker recognized it, with the matrices of OXTarget.
// It keeps nothing of the SDK's target, so it answers the same after the target was lost.

#include "api/tracking/OXTarget.h"

#include <memory>
#include <string>

class OXObjectTarget : public OXTarget {
public:
    // initWithName:xScale:yScale:zScale:projectionMatrix:modelViewMatrix:modelViewProjectionMatrix:
    OXObjectTarget(std::string name, double xScale, double yScale, double zScale, const float* projection,
                   const float* modelView, const float* modelViewProjection);

    const std::string& name() const { return _name; }
    double xScale() const { return _internalXScale; }
    double yScale() const { return _internalYScale; }
    double zScale() const { return _internalZScale; }

    // The matrices, the name and the scales.
    std::shared_ptr<OXTarget> copy() const override;

private:
    const std::string _name;
    const double _internalXScale;
    const double _internalYScale;
    const double _internalZScale;
};
