#pragma once

// The device's attitude in a motion sample, as a rotation matrix, and the reference frames a
// motion manager can measure it against (bits of one mask).

#include "platform/compat/foundation/NSObjCRuntime.h"
#include "platform/compat/foundation/NSObject.h"

using CMAttitudeReferenceFrame = NSUInteger;

enum : CMAttitudeReferenceFrame {
    CMAttitudeReferenceFrameXArbitraryZVertical = 1 << 0,
    CMAttitudeReferenceFrameXArbitraryCorrectedZVertical = 1 << 1,
    CMAttitudeReferenceFrameXMagneticNorthZVertical = 1 << 2,
    CMAttitudeReferenceFrameXTrueNorthZVertical = 1 << 3,
};

struct CMRotationMatrix {
    double m11 = 1, m12 = 0, m13 = 0;
    double m21 = 0, m22 = 1, m23 = 0;
    double m31 = 0, m32 = 0, m33 = 1;
};

class CMAttitude : public virtual NSObject {
public:
    explicit CMAttitude(const CMRotationMatrix& rotationMatrix) : _rotationMatrix(rotationMatrix) {}

    CMRotationMatrix rotationMatrix() const { return _rotationMatrix; }

private:
    const CMRotationMatrix _rotationMatrix;
};
