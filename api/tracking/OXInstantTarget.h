#pragma once

// The map an instant tracker tracks, as the app receives it: its matrices (OXTarget), updated
// every tracked frame. One object from the start of tracking to its stop.

#include "api/tracking/OXTarget.h"

#include <memory>

class OXInstantTarget : public OXTarget {
public:
    // initWithProjectionMatrix:modelViewMatrix:modelViewProjectionMatrix: (each may be NULL).
    OXInstantTarget(const float* projection, const float* modelView, const float* modelViewProjection)
        : OXTarget(projection, modelView, modelViewProjection) {}

    std::shared_ptr<OXTarget> copy() const override;
};
