/*
 * Builds a rotation from the angle's cosine and sine, with no translation.
 */
#include "platform/compat/coregraphics/CGAffineTransform.h"

#include <cmath>

CGAffineTransform CGAffineTransformMakeRotation(CGFloat angle) {
    const CGFloat cosine = std::cos(angle);
    const CGFloat sine = std::sin(angle);
    return CGAffineTransform{cosine, sine, -sine, cosine, 0, 0};
}
