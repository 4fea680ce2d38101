#pragma once

namespace keldra {

// Projects a camera-frame point with the single-focal K of (k0, k1, k2), forming the full
// product K c so that a non-finite coordinate reaches both image coordinates. The intrinsics are
// either of the point's type or plain numbers of its scalar type.
template <typename K, typename T>
void projectWithIntrinsics(const K& k0, const K& k1, const K& k2, const T* c, T* pixel) {
    const K zero(0);
    const K one(1);
    const T h0 = k0 * c[0] + zero * c[1] + k1 * c[2];
    const T h1 = zero * c[0] + k0 * c[1] + k2 * c[2];
    const T h2 = zero * c[0] + zero * c[1] + one * c[2];
    pixel[0] = h0 / h2;
    pixel[1] = h1 / h2;
}

}  // namespace keldra
