#pragma once

// A range of frame rates a capture format supports.

#include "platform/compat/foundation/NSObject.h"

using Float64 = double;

class AVFrameRateRange : public virtual NSObject {
public:
    explicit AVFrameRateRange(Float64 maxFrameRate) : _maxFrameRate(maxFrameRate) {}

    Float64 maxFrameRate() const { return _maxFrameRate; }

private:
    const Float64 _maxFrameRate;
};
