#pragma once

namespace keldra {

template <typename T>
class CameraModel_;

// The reprojection both pose terms share: a world point X seen by a camera at the pose (R, t),
// its image predicted through the lens and compared with a measured pixel (u, v):
//   p = R X + t, (xn, yn) = (p.x / p.z, p.y / p.z), (xd, yd) = lens distortion of (xn, yn),
//   r0 = (fx xd + cx - u) sx,  r1 = (fy yd + cy - v) sy.
// R is read from `rotation` (kept in step with the pose block by PseudoSE3Parameterization); the
// block's angle-axis values are not read. Derivatives are taken by the translation, by a rotation
// increment applied from the left (R <- exp([d]x) R, which is how the pose's update rule applies
// a step) and by the point.
//
// Every pointer refers to the caller's storage, which must outlive the evaluation.
struct PoseReprojection {
    const CameraModel_<float>* camera;
    const float* scale;           // (sx, sy)
    const float* measurement;     // (u, v), pixels
    const float* principalPoint;  // (cx, cy)
    const float* focalLength;     // (fx, fy)
    const float* rotation;        // R, 9 floats, row-major

    // `pose`: translation then angle-axis (6 floats); `point`: X (3 floats). `residuals` (2
    // floats) may be null. `poseRows` and `pointRows` are each two row pointers (residual 0, 1)
    // receiving 6 and 3 derivatives; a null array, or a null first pointer, skips the block.
    // False, with nothing written, while any pointer of the set-up is null.
    bool evaluate(const float* pose, const float* point, float* residuals, float* const* poseRows,
                  float* const* pointRows) const;
};

}  // namespace keldra
