#pragma once

#include "engine/geometry/EfficientPnP.h"

#include <TooN/TooN.h>

#include <array>
#include <memory>
#include <vector>

namespace keldra {

struct CalibrationData;

// The computation behind CalibrationCalculcator, one eye per call.
//
// The eye is modelled as a pinhole camera whose image is the eye's screen (the "virtual
// camera", its focal length from the diagonal field of view, its principal point the screen
// centre). In each step the target's corners and centre, shifted one unit along the target's
// z axis, are taken to appear on the corners and centre of the rectangle drawn on the screen;
// the two steps give ten correspondences. EPnP gives a first pose, a least-squares refinement
// of the pose follows, then one of the intrinsics that moves the projection centre while the
// screen plane stays where it is; the eye's pose takes that move and the projection is built
// from the refined intrinsics.
//
// 4 x 4 matrices are doubles stored column by column. Records are read row by row.
class CalibrationCalculcatorInternal {
public:
    using CameraMatrix = TooN::Matrix<3, 3, double>;
    using Matrix4 = EfficientPnP::PoseMatrix;

    // The settings of CalibrationCalculcator.
    CalibrationCalculcatorInternal(float fieldOfView, int width, int height, int targetSize);
    virtual ~CalibrationCalculcatorInternal();

    // As CalibrationCalculcator::calculateEye.
    bool calculateEye(const std::unique_ptr<CalibrationData>& first, const std::unique_ptr<CalibrationData>& second,
                      std::array<float, 16>& eyePose, std::array<float, 16>& projection) const;

    // One EPnP over all correspondences (entry i of the two lists belongs together), no
    // sampling: the pose in EPnP's layout, whose stored values are the rows of R, each followed
    // by 0, then t and 1, so that as a matrix its rotation block is R transposed.
    static void solveEPnP(const CameraMatrix& cameraMatrix, const std::vector<EfficientPnP::Point3>& worldPoints,
                          const std::vector<EfficientPnP::Point2>& screenPoints, Matrix4& pose);

    // The off-axis projection of a screen of `width` x `height` pixels seen from a pinhole with
    // principal point (centerX, centerY) and focal length `focal`, near plane 0.05 and far plane
    // 5000: depth runs from -1 to +1 for points in front of the eye (positive z), and the
    // projected y points up where screen y points down. Writes seven entries; the others are
    // left as they are (the caller passes zeros).
    static void calculateProjection(double width, double height, double centerX, double centerY, double focal,
                                    Matrix4& projection);

private:
    // Whether the screen and field of view can make a virtual camera.
    bool settingsUsable() const;
    // The height in pixels of the rectangle shown in a step: the recorded one, else the
    // calculator's target size, else 189.
    double rectangleHeight(const CalibrationData& step) const;

    float _fieldOfView;
    int _width;
    int _height;
    int _targetSize;
};

}  // namespace keldra
