#pragma once

// A position in the world that a session keeps track of.

#include "platform/compat/foundation/NSObject.h"
#include "platform/compat/simd/simd.h"

class ARAnchor : public virtual NSObject {
public:
    explicit ARAnchor(const simd_float4x4& transform) : _transform(transform) {}

    simd_float4x4 transform() const { return _transform; }

private:
    const simd_float4x4 _transform;
};
