#pragma once

// The feature points the session found in a frame, in world coordinates.

#include "platform/compat/foundation/NSObject.h"
#include "platform/compat/simd/simd.h"

#include <cstddef>
#include <vector>

class ARPointCloud : public virtual NSObject {
public:
    explicit ARPointCloud(std::vector<simd_float3> points) : _points(std::move(points)) {}

    std::size_t count() const { return _points.size(); }
    const simd_float3* points() const { return _points.data(); }

private:
    const std::vector<simd_float3> _points;
};
