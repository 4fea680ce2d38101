#pragma once

#include <array>
#include <memory>

namespace keldra {

struct CalibrationData;

// Calibrates one eye of a stereoscopic display from the two calibration steps recorded for it:
// in each step the user lined up a tracked target with a rectangle drawn centred on that eye's
// screen. Gives the eye's pose relative to the tracking camera and an off-axis projection for
// rendering to its screen. The work is done by a fresh CalibrationCalculcatorInternal per call;
// this class only keeps the display's settings.
class CalibrationCalculcator {
public:
    // `fieldOfView`: the eye's diagonal field of view in degrees; `width`, `height`: its screen
    // in pixels; `targetSize`: the rectangle height used for a step that recorded none (below 1:
    // 189 pixels).
    CalibrationCalculcator(float fieldOfView, int width, int height, int targetSize);
    virtual ~CalibrationCalculcator();

    // Writes the eye's pose (a 4 x 4 matrix taking tracking-camera points to the eye) and its
    // projection, each as 16 floats column by column, and returns true. Settings or records that
    // cannot give a calibration (a missing record, a screen side below 1, a field of view outside
    // (0, 180) degrees, a target matrix with a non-finite entry, or a result that is not finite)
    // return false and leave both outputs untouched.
    bool calculateEye(const std::unique_ptr<CalibrationData>& first, const std::unique_ptr<CalibrationData>& second,
                      std::array<float, 16>& eyePose, std::array<float, 16>& projection) const;

private:
    float _fieldOfView;
    int _width;
    int _height;
    int _targetSize;
};

}  // namespace keldra
