#pragma once

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <cstdint>

namespace keldra {

// One candidate decomposition of a plane homography H ~ R + t n^T / d into a motion and a plane.
// The primed values live in the frame that diagonalises H (H = U diag(sigma) V^T): the motion is
// R = s U R' V^T and t = U t' / d, with s = det(U) det(V).
class HomographyHelper {
public:
    TooN::Vector<3, float> translationPrime = TooN::Zeros;
    TooN::Matrix<3, 3, float> rotationPrime = TooN::Zeros;
    // The plane's unit normal in the first camera frame.
    TooN::Vector<3, float> normal = TooN::Zeros;
    // The plane's signed distance parameter, in the scale of H.
    double distance = 0.0;
    // Ranking key of the selection passes; smaller is better.
    std::int32_t score = 0;
    // The motion: a point X of the first frame lands at R X + t in the second.
    TooN::SE3<float> pose;
};

}  // namespace keldra
