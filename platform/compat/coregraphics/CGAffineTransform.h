#pragma once

// Affine transforms of the plane: x' = a·x + c·y + tx, y' = b·x + d·y + ty.

#include "platform/compat/coregraphics/CGGeometry.h"

struct CGAffineTransform {
    CGFloat a = 1;
    CGFloat b = 0;
    CGFloat c = 0;
    CGFloat d = 1;
    CGFloat tx = 0;
    CGFloat ty = 0;
};

// A rotation by `angle` radians, counterclockwise in a coordinate system whose y axis points up.
CGAffineTransform CGAffineTransformMakeRotation(CGFloat angle);
