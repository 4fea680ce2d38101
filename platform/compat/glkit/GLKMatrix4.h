#pragma once

// GLKit's 4 x 4 matrix: 16 floats in column-major order (element row r, column c is m[r + 4c]),
// a plain value.

struct GLKMatrix4 {
    float m[16];
};
