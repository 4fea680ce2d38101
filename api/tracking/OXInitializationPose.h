#pragma once

// Where an initializing instant tracker would start tracking, as the app receives it: its
// matrices (OXTarget). A new object every frame; the tracker keeps none of them.

#include "api/tracking/OXTarget.h"

#include <memory>

class OXInitializationPose : public OXTarget {
public:
    // initWithProjectionMatrix:modelViewMatrix:modelViewProjectionMatrix: (each may be NULL).
    OXInitializationPose(const float* projection, const float* modelView, const float* modelViewProjection)
        : OXTarget(projection, modelView, modelViewProjection) {}

    std::shared_ptr<OXTarget> copy() const override;
};
