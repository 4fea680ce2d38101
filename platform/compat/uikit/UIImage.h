#pragma once

// Images as the platform layer hands them to the app: here always 8-bit RGBA pixels, rows top
// down without padding, with the scale that turns pixels into points.

#include "platform/compat/coregraphics/CGGeometry.h"
#include "platform/compat/foundation/NSObject.h"

#include <cstdint>
#include <vector>

class UIImage : public virtual NSObject {
public:
    // `rgba` holds exactly width x height x 4 bytes and the scale is positive and finite;
    // otherwise std::invalid_argument.
    UIImage(int pixelWidth, int pixelHeight, std::vector<uint8_t> rgba, CGFloat scale = 1);

    // In points: the pixel size divided by the scale.
    CGSize size() const;
    CGFloat scale() const { return _scale; }
    int pixelWidth() const { return _width; }
    int pixelHeight() const { return _height; }
    const std::vector<uint8_t>& rgba() const { return _rgba; }

private:
    int _width;
    int _height;
    std::vector<uint8_t> _rgba;
    CGFloat _scale;
};
