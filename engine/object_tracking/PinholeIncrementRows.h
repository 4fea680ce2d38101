#pragma once

#include <TooN/TooN.h>

namespace keldra {

// d(pixel) / d(delta) of the camera point xc = (x, y, z) under a pinhole camera of focal lengths
// fx, fy, for the pose increment delta = (dt, dw) applied on the left (xc <- exp(dw) xc + dt):
// the projection's derivative times (I, -[xc]x). Lens distortion is not differentiated. Needs
// z != 0.
inline void pinholeIncrementRows(const TooN::Vector<3, float>& xc, float fx, float fy, TooN::Vector<6, float>& rowX,
                                 TooN::Vector<6, float>& rowY) {
    const float iz = 1.0f / xc[2];
    const float xz = xc[0] * iz;
    const float yz = xc[1] * iz;
    rowX = TooN::makeVector(fx * iz, 0.0f, -fx * xz * iz, -fx * xz * yz, fx * (1.0f + xz * xz), -fx * yz);
    rowY = TooN::makeVector(0.0f, fy * iz, -fy * yz * iz, -fy * (1.0f + yz * yz), fy * xz * yz, fy * xz);
}

}  // namespace keldra
